// The user's latest activation in a window's page, kept for the requests that follow it.
//
// WebKit says whether a request comes from a user gesture, but not which one, nor which frame
// made it, and it says so for more than a browser's activation: the key-down of a modifier
// pressed alone or of Escape counts as a gesture there, and so does the release that ends a
// press long after it began, and so do the handlers that a frame runs because the focus left
// it during another frame's click. So the window keeps the last activation that its own script
// saw in the page, and hands it only to a request that WebKit marks and that follows it at
// once, while no other frame's handlers are running in it: input that is no activation ends
// it, and so does time.
#pragma once

#include <chrono>
#include <string_view>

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
    // A document that did not receive the input runs handlers in it (the focus left it: blur,
    // focusout, change). Until the document that did receive it says its own handlers run
    // again, a marked request may be that other document's, and gets nothing.
    void leave();
    // The document that left has run what its handlers of that leave put off to the next
    // moment: the navigations they asked for (the engine puts off a script's navigation of the
    // page or a form's sending), which WebKit still marks with the input's gesture and which
    // may come after the click of the document that received it. One report for each leave.
    void quiet();
    // The click that ends the press, in a document of the kind `where`: its handlers are the
    // activation's own again, when the activation is that kind's, until `settle`; with no more
    // than a frame's power, as what they ask for cannot be told for sure from the timers of the
    // document that left.
    void resume(platform::UserGesture::Where where);
    // The click's handling is over. An activation that another document's handlers ran in is
    // spent with it: what comes later cannot be told from that document's own timers.
    void settle();
    // How a request is made: at once, from the handler that asks for it (window.open, a link
    // followed), or perhaps put off by the engine (every other navigation), so that it may be
    // the request of a document whose handler ran earlier.
    enum class Made { at_once, maybe_put_off };
    // The gesture behind a request made at `now`: the kept activation when WebKit marks the
    // request as coming from a gesture, the activation is not older than its lifetime and no
    // other document's handlers are running in it; none otherwise. A request that may have
    // been put off gets none either while a document that left has not yet run what it put
    // off. An expired activation is forgotten.
    platform::UserGesture gesture_for(bool marked_by_webkit, Made made, Clock::time_point now);

private:
    platform::UserGesture gesture_;
    Clock::time_point at_{};
    bool left_ = false;     // another document's handlers ran in this activation
    bool resumed_ = false;  // and the document that received it handles its click now
    int unquiet_ = 0;       // leaves whose put-off navigations may still come
};

// What the activation script of a document reports: "main" or "frame" (an activation there),
// "leave", "quiet", "resume main" or "resume frame", "settle", or "end". Anything else ends the
// kept activation: the reports are ours, so no other is ever expected.
void apply_activation_report(KeptActivation& kept, std::string_view report, KeptActivation::Clock::time_point now);

}  // namespace zano::gtk
