// One running instance per user: the first launch listens on a Unix socket in a private
// directory; a later launch hands its arguments and working directory over and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace zano::gtk {

struct SecondLaunch {
    std::vector<std::string> args;
    std::string cwd;
};

class InstanceLock {
public:
    enum class Role { First, HandedOver };

    // Called on the listener thread, once per later launch.
    using Listener = std::function<void(SecondLaunch)>;

    // Decides this process's role for `identifier`. First: the returned lock is held for
    // the life of the process and later launches reach `listener`. HandedOver: `launch` was
    // delivered to the running instance and this process must end. An error when the
    // private directory cannot be trusted or the running instance does not answer.
    static platform::Result<Role> claim(const std::string& identifier, const SecondLaunch& launch, Listener listener);

    // The private directory used for `identifier`'s socket (created 0700 when missing).
    static platform::Result<std::string> runtime_directory();
};

}  // namespace zano::gtk
