#include "support/mounted_image.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace zano::test_support {

namespace fs = std::filesystem;

namespace {

// The test's own paths, quoted for the shell; they hold no quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool run(const std::string& command) {
    // Each tool ends on its own within seconds; the bound is for one that hangs on a FUSE mount.
    // The tools that make file systems are in the system's folders, on no user's path.
    return std::system(("PATH=\"$PATH:/usr/sbin:/sbin\" timeout 30 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

bool has_tool(std::string_view tool) { return run("sh -c 'command -v " + std::string(tool) + "'"); }

bool is_mount_point(const fs::path& path) {
    struct stat here {
    }, above{};
    return ::stat(path.c_str(), &here) == 0 && ::stat(path.parent_path().c_str(), &above) == 0 &&
           here.st_dev != above.st_dev;
}

}  // namespace

const char* name_of(ImageKind kind) { return kind == ImageKind::ntfs ? "NTFS (ntfs-3g)" : "FAT (fusefat)"; }

std::expected<MountedImage, std::string> MountedImage::make(ImageKind kind, const fs::path& folder,
                                                            const fs::path& mount_point) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return std::unexpected(std::string("/dev/fuse cannot be used here"));
    const bool ntfs = kind == ImageKind::ntfs;
    const char* const tools[] = {ntfs ? "mkntfs" : "mkfs.vfat", ntfs ? "ntfs-3g" : "fusefat"};
    for (const char* tool : tools)
        if (!has_tool(tool)) return std::unexpected(std::string(tool) + " is not installed");
    const fs::path image = folder / (ntfs ? "ntfs.img" : "fat.img");
    {
        std::ofstream file(image, std::ios::binary);
        file.seekp(32 * 1024 * 1024 - 1);
        file.put('\0');
        if (!file) return std::unexpected("no image file at " + image.string());
    }
    std::error_code error;
    fs::create_directories(mount_point, error);
    if (error) return std::unexpected(error.message());
    const std::string made = ntfs ? "mkntfs -F -Q -q " + quoted(image) : "mkfs.vfat " + quoted(image);
    if (!run(made)) return std::unexpected("could not make the file system: " + made);
    const std::string mount = ntfs ? "ntfs-3g " + quoted(image) + " " + quoted(mount_point)
                                   : "fusefat -o rw+ " + quoted(image) + " " + quoted(mount_point);
    if (!run(mount) || !is_mount_point(mount_point)) return std::unexpected("could not mount: " + mount);
    return MountedImage(mount_point);
}

MountedImage::MountedImage(MountedImage&& other) noexcept : mount_point_(std::move(other.mount_point_)) {
    other.mount_point_.clear();
}

MountedImage::~MountedImage() {
    if (mount_point_.empty() || !is_mount_point(mount_point_)) return;
    // A file still open there keeps a plain unmount waiting: the lazy one never does.
    if (!run("fusermount -u " + quoted(mount_point_))) (void)run("umount -l " + quoted(mount_point_));
}

}  // namespace zano::test_support
