#include "support/mounted_image.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace zano::test_support {

namespace fs = std::filesystem;

namespace {

// The test's own paths, quoted for the shell; they hold no quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Each tool ends on its own within seconds; the bound is for one that hangs on a FUSE mount.
// The tools that make file systems are in the system's folders, on no user's path.
std::string bounded(const std::string& command) { return "PATH=\"$PATH:/usr/sbin:/sbin\" timeout 30 " + command; }

bool run(const std::string& command) { return std::system((bounded(command) + " >/dev/null 2>&1").c_str()) == 0; }

// The first line that `command` writes, or nothing when it fails.
std::string first_line_of(const std::string& command) {
    FILE* pipe = ::popen((bounded(command) + " 2>/dev/null").c_str(), "r");
    if (!pipe) return {};
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    const bool ended_well = ::pclose(pipe) == 0;
    std::string text = read && ended_well ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool has_tool(std::string_view tool) { return run("sh -c 'command -v " + std::string(tool) + "'"); }

bool is_mount_point(const fs::path& path) {
    struct stat here {
    }, above{};
    return ::stat(path.c_str(), &here) == 0 && ::stat(path.parent_path().c_str(), &above) == 0 &&
           here.st_dev != above.st_dev;
}

struct KindTools {
    const char* name;
    const char* image;
    const char* make;   // makes the file system in the image named after it
    const char* mount;  // mounts the image (or its device) on the mount point named after it
};

KindTools tools_of(ImageKind kind) {
    switch (kind) {
        case ImageKind::ntfs: return {"NTFS (ntfs-3g)", "ntfs.img", "mkntfs -F -Q -q", "ntfs-3g"};
        case ImageKind::fat: return {"FAT (fusefat)", "fat.img", "mkfs.vfat", "fusefat -o rw+"};
        case ImageKind::exfat: return {"exFAT (exfat-fuse)", "exfat.img", "mkfs.exfat", "mount.exfat-fuse"};
    }
    return {"?", "", "", ""};
}

// The first word of a command: the tool it needs.
std::string tool_of(std::string_view command) { return std::string(command.substr(0, command.find(' '))); }

}  // namespace

const char* name_of(ImageKind kind) { return tools_of(kind).name; }

std::expected<MountedImage, std::string> MountedImage::make(ImageKind kind, const fs::path& folder,
                                                            const fs::path& mount_point) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return std::unexpected(std::string("/dev/fuse cannot be used here"));
    const KindTools tools = tools_of(kind);
    for (const std::string& tool : {tool_of(tools.make), tool_of(tools.mount)})
        if (!has_tool(tool)) return std::unexpected(tool + " is not installed");
    if (kind == ImageKind::exfat && ::geteuid() != 0)
        return std::unexpected(std::string("exFAT is mounted here from a loop device, which only root can set up"));
    const fs::path image = folder / tools.image;
    {
        std::ofstream file(image, std::ios::binary);
        file.seekp(32 * 1024 * 1024 - 1);
        file.put('\0');
        if (!file) return std::unexpected("no image file at " + image.string());
    }
    std::error_code error;
    fs::create_directories(mount_point, error);
    if (error) return std::unexpected(error.message());
    const std::string made = std::string(tools.make) + " " + quoted(image);
    if (!run(made)) return std::unexpected("could not make the file system: " + made);

    // exfat-fuse run by root mounts a block device only: the image's loop device. Its detach
    // right after the mount takes effect once exfat-fuse lets it go, so nothing of it outlives
    // the mount, even when the test ends badly.
    std::string source = quoted(image);
    if (kind == ImageKind::exfat) {
        const std::string device = first_line_of("losetup --find --show " + quoted(image));
        if (device.empty()) return std::unexpected(std::string("no loop device for the exFAT image"));
        source = quoted(fs::path(device));
    }
    const std::string mount = std::string(tools.mount) + " " + source + " " + quoted(mount_point);
    const bool mounted = run(mount);
    if (kind == ImageKind::exfat) (void)run("losetup --detach " + source);
    if (!mounted || !is_mount_point(mount_point)) return std::unexpected("could not mount: " + mount);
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
