/*
 * Runs one probe of the active server as a background task and hands its result once to the first
 * asker for the same canonical address. start records the prober and address under the mutex and
 * spawns the probe. take waits on the condition variable until the task clears running_, then
 * returns the result only while it is fresh by the prober's clock. start_early_check builds the
 * check and registers it as app state.
 */
#include "commands/early_check.hpp"

#include <utility>

#include "settings/settings.hpp"

namespace zano::commands {

void EarlyCheck::start(platform::App& app, const url::Url& address, probe::Prober prober) {
    {
        std::lock_guard lock(mutex_);
        prober_ = std::move(prober);
        address_ = settings::canonical_text(address);
        running_ = true;
        result_.reset();
    }
    // No lock is held while the server is probed.
    app.spawn_task([self = shared_from_this(), address] {
        // The prober is copied under the lock and the lock released, so take calls never wait
        // behind the probe itself.
        std::unique_lock lock(self->mutex_);
        const probe::Prober prober = self->prober_;
        lock.unlock();
        probe::ServerDiagnostic diagnostic = prober(address, probe::kActiveCheckTimeout);
        const auto ended_at = prober.clock();
        lock.lock();
        self->result_ = std::move(diagnostic);
        self->ended_at_ = ended_at;
        self->running_ = false;
        self->ended_.notify_all();
    });
}

std::optional<probe::ServerDiagnostic> EarlyCheck::take(const url::Url& address) {
    std::unique_lock lock(mutex_);
    // No check, or a check of another address, returns at once without waiting.
    if (address_.empty() || address_ != settings::canonical_text(address)) return std::nullopt;
    ended_.wait(lock, [this] { return !running_; });
    // Clearing the address makes every later take return nothing.
    address_.clear();
    std::optional<probe::ServerDiagnostic> taken = std::exchange(result_, std::nullopt);
    // A result that ended 12 seconds ago, above kFreshFor's 10, is dropped.
    if (taken && prober_.clock() - ended_at_ > kFreshFor) return std::nullopt;
    return taken;
}

void start_early_check(platform::App& app, std::string_view active) {
    auto address = settings::active_server_address(active);
    if (!address) return;
    auto check = std::make_shared<EarlyCheck>();
    app.manage_state(check);
    auto registered = app.lookup_state<probe::Prober>();
    check->start(app, *address, registered ? *registered : probe::Prober{});
}

}  // namespace zano::commands
