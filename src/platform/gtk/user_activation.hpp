// The user's latest activation in a window's page, kept for the requests that follow it.
//
// WebKit says whether a request comes from a user gesture, but not which one, and it says so
// for more than a browser's activation: the key-down of a modifier pressed alone or of Escape
// counts as a gesture there, and so does the release that ends a press long after it began.
// So the window keeps the last activation that its own script saw in the page, and hands it
// only to a request that WebKit marks and that follows it at once: input that is no
// activation ends it, and so does time.
#pragma once

#include <chrono>

#include "platform/platform.hpp"

namespace zano::gtk {

// How long a kept activation stays good. WebKit marks a request as the user's while the
// handler of the input event runs and, through the timers that handler sets, for one second
// after it; that event may be the click that ends a press, whose activation was kept when the
// button went down a moment before. Anything later is no longer what the user's click or key
// asked for.
inline constexpr std::chrono::milliseconds kActivationLifetime{2000};

class KeptActivation {
public:
    // A monotonic clock: a change of the system's time neither revives nor ends an activation.
    using Clock = std::chrono::steady_clock;

    // An activation of the user's (a click, a tap, a key that types or acts) at `now`, in the
    // main frame's document or a frame's: a fresh gesture, which replaces the one kept.
    void activate(platform::UserGesture::Where where, Clock::time_point now);
    // Input of the user's that is no activation (a modifier or lock key alone, Escape): WebKit
    // counts it as a gesture, so the page's handler of it must not find the kept one.
    void end();
    // The gesture behind a request made at `now`: the kept activation when WebKit marks the
    // request as coming from a gesture and the activation is not older than its lifetime;
    // none otherwise. An expired activation is forgotten.
    platform::UserGesture gesture_for(bool marked_by_webkit, Clock::time_point now);

private:
    platform::UserGesture gesture_;
    Clock::time_point at_{};
};

}  // namespace zano::gtk
