#include "platform/gtk/user_activation.hpp"

namespace zano::gtk {

using Where = platform::UserGesture::Where;

void KeptActivation::activate(Where where, Clock::time_point now) {
    gesture_ = where == Where::None ? platform::UserGesture{} : platform::UserGesture::fresh(where);
    at_ = now;
    left_ = resumed_ = false;
    unquiet_ = 0;
}

void KeptActivation::end() {
    gesture_ = {};
    left_ = resumed_ = false;
    unquiet_ = 0;
}

void KeptActivation::leave() {
    left_ = true;
    resumed_ = false;
    ++unquiet_;
}

void KeptActivation::quiet() {
    if (unquiet_ > 0) --unquiet_;
}

void KeptActivation::resume(Where where) {
    if (left_ && where != Where::None && gesture_.where() == where) resumed_ = true;
}

void KeptActivation::settle() {
    if (left_) end();
}

platform::UserGesture KeptActivation::gesture_for(bool marked_by_webkit, Made made, Clock::time_point now) {
    if (!marked_by_webkit) return {};
    if (now - at_ > kActivationLifetime) end();
    if (!left_) return gesture_;
    // A navigation that the document which left asked for in its handler comes after the
    // click when the click was handled first (a busy or slow machine): nothing tells it from
    // the clicked page's own until that document has run what it put off.
    if (!resumed_ || (made == Made::maybe_put_off && unquiet_ > 0)) return {};
    // A resumed activation may still serve a timer of the frame that left, due at the moment
    // the click is handled: it does what a frame's click may do, never what only the
    // platform page's own may (the install route).
    return gesture_.at_most_a_frames();
}

void apply_activation_report(KeptActivation& kept, std::string_view report, KeptActivation::Clock::time_point now) {
    if (report == "main")
        kept.activate(Where::MainFrame, now);
    else if (report == "frame")
        kept.activate(Where::Frame, now);
    else if (report == "leave")
        kept.leave();
    else if (report == "quiet")
        kept.quiet();
    else if (report == "resume main")
        kept.resume(Where::MainFrame);
    else if (report == "resume frame")
        kept.resume(Where::Frame);
    else if (report == "settle")
        kept.settle();
    else
        kept.end();
}

}  // namespace zano::gtk
