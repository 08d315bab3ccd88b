/*
 * Records each updater operation under a mutex and answers it with the hook a test has set, or
 * with a default: no update found, the bytes "package", a passing signature check and a passing
 * installation. build_updater hands out a FakeCheck that keeps a reference to its FakeUpdater, so
 * its checks land in the same log and use on_check. The FakeUpdater must therefore outlive every
 * updater it builds.
 */
#include "platform/testing/fake_updater.hpp"

namespace zano::testing {

namespace {

class FakeCheck : public platform::Updater {
public:
    explicit FakeCheck(FakeUpdater& owner) : owner_(owner) {}
    // Logs the call before consulting on_check, so a check appears in calls() even when the hook
    // fails; without a hook it reports no update.
    std::expected<std::optional<platform::Update>, std::string> check_for_update() override {
        owner_.record("check_for_update");
        if (owner_.on_check) return owner_.on_check();
        return std::optional<platform::Update>{};
    }

private:
    FakeUpdater& owner_;
};

}  // namespace

void FakeUpdater::record(std::string op, std::string detail) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(op), std::move(detail)});
}

std::vector<FakeUpdater::Call> FakeUpdater::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeUpdater::ops() const {
    std::vector<std::string> names;
    // calls() returns a copy taken under the lock, so the names are read from that snapshot
    // without holding the mutex.
    for (const auto& call : calls()) names.push_back(call.op);
    return names;
}

std::vector<platform::UpdaterOptions> FakeUpdater::built() const {
    std::lock_guard lock(mutex_);
    return built_;
}

platform::UpdateMethod FakeUpdater::update_method() {
    record("update_method");
    return method.load();
}

std::expected<std::unique_ptr<platform::Updater>, std::string> FakeUpdater::build_updater(
    platform::UpdaterOptions options) {
    record("build_updater", options.endpoints.empty() ? std::string() : options.endpoints.front());
    {
        // The options are stored before on_build runs, so built() also lists the builds that the
        // hook refuses.
        std::lock_guard lock(mutex_);
        built_.push_back(options);
    }
    if (on_build)
        if (auto built = on_build(options); !built) return std::unexpected(built.error());
    return std::make_unique<FakeCheck>(*this);
}

std::expected<std::string, std::string> FakeUpdater::download_update(const platform::Update& update) {
    record("download_update", update.version);
    if (on_download) return on_download(update);
    return std::string("package");
}

std::expected<void, std::string> FakeUpdater::verify_update_signature(std::string_view package,
                                                                      std::string_view signature,
                                                                      std::string_view public_key) {
    record("verify_update_signature", std::string(signature));
    if (on_verify) return on_verify(package, signature, public_key);
    return {};
}

std::expected<void, std::string> FakeUpdater::install_update(const platform::Update& update, std::string_view package) {
    record("install_update", update.version);
    if (on_install) return on_install(update, package);
    return {};
}

}  // namespace zano::testing
