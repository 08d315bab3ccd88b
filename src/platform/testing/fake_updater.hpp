// The test double of the updater facility: every operation is recorded and answers what the
// test scripts (by default: builds, finds no update, downloads "package", verifies, installs).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/updater.hpp"

namespace zano::testing {

class FakeUpdater : public platform::UpdaterFacility {
public:
    using CheckResult = std::expected<std::optional<platform::Update>, std::string>;

    // ---- what each operation answers; set before the operations run ---------------------
    std::function<std::expected<void, std::string>(const platform::UpdaterOptions&)> on_build;
    std::function<CheckResult()> on_check;
    std::function<std::expected<std::string, std::string>(const platform::Update&)> on_download;
    std::function<std::expected<void, std::string>(std::string_view package, std::string_view signature,
                                                   std::string_view public_key)>
        on_verify;
    std::function<std::expected<void, std::string>(const platform::Update&, std::string_view package)> on_install;
    // How this copy takes a new version; by default it replaces itself.
    std::atomic<platform::UpdateMethod> method{platform::UpdateMethod::Replace};

    // ---- what happened ------------------------------------------------------------------
    struct Call {
        std::string op;      // "update_method", "build_updater", "check_for_update", …
        std::string detail;  // build: the first endpoint; download/install: the version
    };
    std::vector<Call> calls() const;
    std::vector<std::string> ops() const;
    std::vector<platform::UpdaterOptions> built() const;

    // ---- platform::UpdaterFacility -------------------------------------------------------
    platform::UpdateMethod update_method() override;
    std::expected<std::unique_ptr<platform::Updater>, std::string> build_updater(platform::UpdaterOptions options) override;
    std::expected<std::string, std::string> download_update(const platform::Update& update) override;
    std::expected<void, std::string> verify_update_signature(std::string_view package, std::string_view signature,
                                                             std::string_view public_key) override;
    std::expected<void, std::string> install_update(const platform::Update& update, std::string_view package) override;

    void record(std::string op, std::string detail = {});

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<platform::UpdaterOptions> built_;
};

}  // namespace zano::testing
