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
#include "support/child_process.hpp"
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
    const auto end = test_support::run_in_child(
        [limit] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit file_limit{limit, limit};
            return ::setrlimit(RLIMIT_FSIZE, &file_limit) != 0 ? 2 : 0;
        },
        body);
    if (end.status == -1) return end.answer;
    if (!end.exited_with(0)) return "child failed with status " + std::to_string(end.status);
    return end.answer;
}

}  // namespace zano::settings::testing
