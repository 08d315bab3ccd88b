// Steady time that moves only when a test moves it, so that a server that stands for a slow
// one advances the clock by the time it would have taken instead of waiting that long.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace zano::test_support {

// Read and moved from any thread (a server's handler moves it, the probing thread reads it).
class ManualClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    time_point now() const { return time_point(std::chrono::nanoseconds(nanoseconds_.load())); }
    void advance(std::chrono::nanoseconds by) { nanoseconds_ += by.count(); }

    // This clock as a reading function, for code that takes its clock as one. The clock must
    // outlive every copy.
    std::function<time_point()> reader() const {
        return [this] { return now(); };
    }

private:
    std::atomic<std::chrono::nanoseconds::rep> nanoseconds_{0};
};

}  // namespace zano::test_support
