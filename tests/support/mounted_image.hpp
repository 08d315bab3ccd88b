// File systems of other kinds than the test machine's own, made in an image file and mounted
// through FUSE in a temporary folder, for what users keep their files on beside their Linux
// system: NTFS through ntfs-3g (no owners, no modes: every file the mount's owner's, mode 0777),
// FAT through fusefat (no hard links, no rename that never replaces) and exFAT through
// exfat-fuse (the same, names without case, and the characters Windows refuses answered with
// "no such file").
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zano::test_support {

enum class ImageKind { ntfs, fat, exfat };

const char* name_of(ImageKind kind);

class MountedImage {
public:
    // An empty file system of `kind` in `folder`/<kind>.img, mounted on `mount_point` (made
    // when missing). Fails with the reason when this machine cannot: no /dev/fuse, a tool
    // missing, no loop device for exFAT (which mounts only a block device), a mount refused.
    // Each step is bounded in time.
    static std::expected<MountedImage, std::string> make(ImageKind kind, const std::filesystem::path& folder,
                                                         const std::filesystem::path& mount_point);
    MountedImage(MountedImage&& other) noexcept;
    MountedImage& operator=(MountedImage&&) = delete;
    MountedImage(const MountedImage&) = delete;
    ~MountedImage();  // unmounts

    const std::filesystem::path& path() const { return mount_point_; }

private:
    explicit MountedImage(std::filesystem::path mount_point) : mount_point_(std::move(mount_point)) {}
    std::filesystem::path mount_point_;
};

}  // namespace zano::test_support
