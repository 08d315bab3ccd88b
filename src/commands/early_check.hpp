// The check of the active server that starts with the application, while the local page is
// still loading: the page's first check of the active server takes its result instead of
// probing the server a second time, so the platform opens sooner after launch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "probe/probe.hpp"
#include "url/url.hpp"

namespace zano::commands {

class EarlyCheck : public std::enable_shared_from_this<EarlyCheck> {
public:
    // A check that ended longer ago than this says too little about the server now.
    static constexpr std::chrono::seconds kFreshFor{10};

    // Probes `address` (a parsed canonical server address) with `prober` as a task of `app`,
    // with the active check's time-out; the prober's clock also dates the result. The task
    // keeps this check alive, which a shared pointer must own. Any thread.
    void start(platform::App& app, const url::Url& address, probe::Prober prober);

    // The result of the check of `address` when one was started for it: waited for while it is
    // still under way (its own time-out bounds the wait), given when it ended at most
    // `kFreshFor` ago. Given once: a later call finds nothing. Blocks, so never on the main
    // thread.
    std::optional<probe::ServerDiagnostic> take(const url::Url& address);

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    probe::Prober prober_;
    std::string address_;  // the canonical address under check; empty when there is none
    bool running_ = false;
    std::optional<probe::ServerDiagnostic> result_;
    std::chrono::steady_clock::time_point ended_at_;
};

// Starts the early check of `active` (the stored active server's text) with the probe::Prober
// managed by `app` (the real probe when none is) and keeps it in `app`'s managed state for the
// check command; nothing when no valid server is active.
void start_early_check(platform::App& app, std::string_view active);

}  // namespace zano::commands
