// Shared pieces of the settings store's tests: file helpers, sample settings and a child
// process with a file size limit. Temporary directories and servers come from tests/support.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "settings/settings.hpp"
#include "support/server_settings.hpp"
#include "support/temp_dir.hpp"

namespace zano::settings::testing {

// The whole content of a file, or nullopt when it cannot be read.
inline std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Settings with every field away from its default.
inline Settings sample_settings() {
    return test_support::ServerSettings()
        .version(1)
        .active("https://b.example.org:8443/")
        .auto_open(false)
        .server("https://a.example.org/", "A", 1700000000, 120, 1700000100)
        .server("https://b.example.org:8443/", "b.example.org:8443", 0, 0, 1700000200)
        .window(WindowState{1280.0, 800.5, true, 1.1});
}

// Runs `body` in a forked child whose files may not grow past `limit` bytes, with SIGXFSZ
// ignored so that an oversized write fails with EFBIG instead of killing the child. Returns
// the text that `body` returned, or a description of how the child failed.
template <class Body>
std::string run_in_child_with_file_limit(rlim_t limit, Body body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit file_limit{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &file_limit) != 0) ::_exit(2);
        const std::string answer = body();
        const bool sent = ::write(pipe_fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(sent ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed with status " + std::to_string(status);
    return answer;
}

}  // namespace zano::settings::testing
