#include "update/update.hpp"

#include <chrono>

namespace zano::update {

void delayed_update_check(platform::App& app) {
    app.sleep_for(std::chrono::seconds(8));
    start_update_check(app, CheckMode::Silent);
}

// The update endpoint, the banner and the signed installation are not part of this build
// yet: a check finds nothing and there is never a pending update to install.
void start_update_check(platform::App&, CheckMode) {}

void start_update_install(platform::App&) {}

}  // namespace zano::update
