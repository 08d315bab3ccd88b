#include "platform/gtk/download_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zano::gtk {

namespace fs = std::filesystem;

platform::Result<fs::path> reserve_free_name(const fs::path& first,
                                             const std::function<fs::path(unsigned)>& alternative) {
    std::error_code error;
    fs::create_directories(first.parent_path(), error);
    if (error) return std::unexpected(error.message());
    fs::path candidate = first;
    for (unsigned n = 1; !candidate.empty(); ++n) {
        // O_EXCL: created here or not at all, and never through a symbolic link.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
        candidate = alternative ? alternative(n) : fs::path();
    }
    return std::unexpected(std::string("no free file name"));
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
