/*
 * Makes a uniquely named directory with mkdtemp under a given base, writes files into it, and
 * removes it whole on destruction. It also picks a memory-backed base for tests that need very
 * fast writes.
 */
#include "support/temp_dir.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace zano::test_support {

TempDir::TempDir(const std::filesystem::path& base) {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable buffer; after the
    // call, data() holds the real name.
    std::string pattern = (base / "zano-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp under " + base.string());
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors are ignored because a throwing destructor would end the program; a leftover directory
    // does not fail a test.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, std::string_view content) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Checked after the write, so a file that failed to open and a short write both throw.
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::filesystem::path fast_directory() {
    const std::filesystem::path shm = "/dev/shm";
    // Creating a directory inside needs both write and search permission.
    if (::access(shm.c_str(), W_OK | X_OK) == 0) return shm;
    return std::filesystem::temp_directory_path();
}

}  // namespace zano::test_support
