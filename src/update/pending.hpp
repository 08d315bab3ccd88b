// The pending-update slot: the update found by the last check that found one.
#pragma once

#include <mutex>
#include <optional>

#include "platform/updater.hpp"

namespace zano::update {

// One per application, registered empty at start. The mutex is held only to put an update in
// or take it out, never across a wait.
struct Pending {
    std::mutex mutex;
    std::optional<platform::Update> update;

    // A check that found an update replaces whatever an earlier one left.
    void put(platform::Update found) {
        std::lock_guard lock(mutex);
        update = std::move(found);
    }

    // The installation takes the update out, so that it runs at most once.
    std::optional<platform::Update> take() {
        std::lock_guard lock(mutex);
        auto taken = std::move(update);
        update.reset();
        return taken;
    }
};

}  // namespace zano::update
