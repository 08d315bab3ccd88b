// Real files for tests: a temporary directory that goes away with its content.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zano::test_support {

// A fresh directory, private to the user (mode 0700, as mkdtemp makes it), under `base`: the
// system's temporary directory by default. Removed with everything in it when destroyed.
class TempDir {
public:
    explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes `content` to the file `name` in the directory; its path.
    std::filesystem::path write(const std::string& name, std::string_view content) const;

private:
    std::filesystem::path path_;
};

// A base for the temporary directories of tests that race a killed process against its writes:
// /dev/shm where there is one, else the system's temporary directory. A SIGKILL spares the page
// cache, so what such tests check (a file replaced whole, never written in place) is the same on
// every file system; a memory file system writes in microseconds instead of the milliseconds of
// a journalled disk, so the same number of kills lands on many more writes and on every step
// of them.
std::filesystem::path fast_directory();

}  // namespace zano::test_support
