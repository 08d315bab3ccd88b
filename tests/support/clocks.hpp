// The tests' ways with time: a steady clock that moves only when the test moves it, and a wait
// that spins instead of sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace zano::test_support {

// Steady time that a test moves by hand: a server standing for a slow one advances the clock by
// the time it would have taken instead of waiting that long. Read and moved from any thread (a
// server's handler moves it, the probing thread reads it).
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

// Waits `duration` on the steady clock by spinning. A sleep's granularity (about a millisecond
// here) would round the moments a crash test kills its child at to the timer's ticks.
inline void spin_for(std::chrono::microseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
    }
}

}  // namespace zano::test_support
