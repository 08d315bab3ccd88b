// One running instance per user: the first launch listens on a Unix socket in a private
// directory; a later launch hands its arguments and working directory over and ends.
#pragma once

#include <chrono>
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
    // How long a later launch waits for the running instance to listen and to take its
    // message, and the running instance for a later launch's whole message.
    static constexpr std::chrono::milliseconds kAnswerTime{5000};

    // Unanswered: an instance runs (it holds the lock) but did not take the launch in time.
    enum class Role { First, HandedOver, Unanswered };

    // Called once per later launch, on a thread of the listener (several may run at once).
    using Listener = std::function<void(SecondLaunch)>;

    // Decides this process's role for `identifier`. First: the returned lock is held for
    // the life of the process and later launches reach `listener`. HandedOver: `launch` was
    // delivered to the running instance and this process must end. Unanswered: the running
    // instance could not be reached within `answer_time`; this process must end too. An error
    // when the private directory cannot be made or trusted.
    static platform::Result<Role> claim(const std::string& identifier, const SecondLaunch& launch, Listener listener,
                                        std::chrono::milliseconds answer_time = kAnswerTime);

    // The private directory used for `identifier`'s socket (created 0700 when missing): in
    // XDG_RUNTIME_DIR when that is private, else in the user's cache directory.
    static platform::Result<std::string> runtime_directory();
};

}  // namespace zano::gtk
