#include "platform/gtk/download_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

platform::Result<fs::path> make_staging_folder(const fs::path& folder) {
    std::string pattern = (folder / ".telechargement-zano-XXXXXX").string();
    // mkdtemp makes the folder with mode 0700 under a name nobody held: nothing of another
    // user's, and no link, can be waiting inside it.
    if (!::mkdtemp(pattern.data())) return std::unexpected(std::string(std::strerror(errno)));
    return fs::path(pattern);
}

void release_held_name(const fs::path& reserved) {
    if (reserved.empty()) return;
    struct stat held {};
    if (::lstat(reserved.c_str(), &held) == 0 && S_ISREG(held.st_mode) && held.st_size == 0)
        (void)::unlink(reserved.c_str());
}

platform::Status move_into_place(const fs::path& file, const fs::path& destination) {
    release_held_name(destination);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(std::string(std::strerror(errno)));
    // A file system without the no-replace rename: a hard link is never made over an existing
    // name either, and the staging name is then dropped.
    if (::link(file.c_str(), destination.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
    (void)::unlink(file.c_str());
    return {};
}

void remove_staging_folder(const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace zano::gtk
