#include "platform/gtk/user_activation.hpp"

namespace zano::gtk {

void KeptActivation::activate(platform::UserGesture::Where where, Clock::time_point now) {
    using Where = platform::UserGesture::Where;
    gesture_ = where == Where::None ? platform::UserGesture{} : platform::UserGesture::fresh(where);
    at_ = now;
}

void KeptActivation::end() { gesture_ = {}; }

platform::UserGesture KeptActivation::gesture_for(bool marked_by_webkit, Clock::time_point now) {
    if (!marked_by_webkit) return {};
    if (now - at_ > kActivationLifetime) end();
    return gesture_;
}

}  // namespace zano::gtk
