#include "platform/gtk/download_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/gtk/os_linux.hpp"

namespace zano::gtk {

namespace fs = std::filesystem;

std::string safe_file_name(std::string_view suggested) {
    if (const std::size_t slash = suggested.rfind('/'); slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    if (suggested == "." || suggested == "..") return {};
    // A NUL would cut the name short at the system's interface.
    if (suggested.find('\0') != std::string_view::npos) return {};
    return std::string(suggested);
}

platform::Result<fs::path> reserve_free_name(const fs::path& folder, const std::string& name) {
    const fs::path plain(name);
    const std::string stem = plain.stem().string();
    const std::string extension = plain.extension().string();
    // Enough for any real folder; past it the download fails instead of looping for ever.
    constexpr int kAttempts = 10000;
    for (int n = 0; n < kAttempts; ++n) {
        const fs::path candidate = folder / (n == 0 ? name : stem + " (" + std::to_string(n) + ")" + extension);
        // O_EXCL: created here or not at all, and never through a symbolic link.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
    }
    return std::unexpected(std::string("no free file name"));
}

platform::Result<fs::path> downloads_folder() {
    auto folder = linux_standard_dir(platform::StandardDir::Downloads);
    if (!folder) return folder;
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) return std::unexpected(error.message());
    return folder;
}

}  // namespace zano::gtk
