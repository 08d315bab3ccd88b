// The pending-update slot: the update found by the last check that found one.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace zano::update {

struct PendingUpdate {
    std::string version;
    std::string notes;
};

struct Pending {
    std::mutex mutex;
    std::optional<PendingUpdate> update;

    // The installation takes the update out, so that it runs at most once.
    std::optional<PendingUpdate> take() {
        std::lock_guard lock(mutex);
        auto taken = std::move(update);
        update.reset();
        return taken;
    }
};

}  // namespace zano::update
