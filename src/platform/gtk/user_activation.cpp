#include "platform/gtk/user_activation.hpp"

namespace zano::gtk {

using Where = platform::UserGesture::Where;

void KeptActivation::activate(Where where, Clock::time_point now) {
    gesture_ = where == Where::None ? platform::UserGesture{} : platform::UserGesture::fresh(where);
    at_ = now;
    left_ = resumed_ = false;
}

void KeptActivation::end() {
    gesture_ = {};
    left_ = resumed_ = false;
}

void KeptActivation::leave() {
    left_ = true;
    resumed_ = false;
}

void KeptActivation::resume(Where where) {
    if (left_ && where != Where::None && gesture_.where() == where) resumed_ = true;
}

void KeptActivation::settle() {
    if (left_) end();
}

platform::UserGesture KeptActivation::gesture_for(bool marked_by_webkit, Clock::time_point now) {
    if (!marked_by_webkit) return {};
    if (now - at_ > kActivationLifetime) end();
    // A resumed activation may still serve a timer of the frame that left, due at the moment
    // the click is handled: it does what a frame's click may do, never what only the
    // platform page's own may (the install route).
    if (left_) return resumed_ ? gesture_.at_most_a_frames() : platform::UserGesture{};
    return gesture_;
}

void apply_activation_report(KeptActivation& kept, std::string_view report, KeptActivation::Clock::time_point now) {
    if (report == "main")
        kept.activate(Where::MainFrame, now);
    else if (report == "frame")
        kept.activate(Where::Frame, now);
    else if (report == "leave")
        kept.leave();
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
