// A forked child of a test, for what a test cannot do to its own process: limits, another user.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zano::test_support {

// How a child ended (waitpid's status) and the text that its body answered.
struct ChildEnd {
    int status = 0;
    std::string answer;
    bool exited_with(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// Runs `prepare`, then `body`, in a forked child. `prepare` returns the code the child ends with
// at once, or 0 to go on; `body` returns its answer, which comes back through a pipe, and the
// child then ends with 0 (or 3 when the answer could not be sent). A child that could not be
// made answers "pipe failed" or "fork failed" with the status -1.
template <class Prepare, class Body>
ChildEnd run_in_child(Prepare prepare, Body body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {-1, "pipe failed"};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return {-1, "fork failed"};
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (const int code = prepare(); code != 0) ::_exit(code);
        const std::string answer = body();
        const bool sent = ::write(pipe_fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    ChildEnd end;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        end.answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    while (::waitpid(child, &end.status, 0) < 0 && errno == EINTR) {
    }
    return end;
}

}  // namespace zano::test_support
