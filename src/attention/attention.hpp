// The attention record of the platform windows, driven by their page titles.
#pragma once

#include <atomic>
#include <cstdint>

namespace zano::attention {

// Two values, each swapped atomically on its own by the page-title handler.
struct Attention {
    std::atomic<std::int64_t> last_unread{0};
    std::atomic<bool> incoming_call{false};
};

}  // namespace zano::attention
