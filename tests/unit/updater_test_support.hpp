// Helpers of the updater tests: release archives made with libarchive (hostile ones included),
// minisign keys and signatures made by the real `minisign` tool, and Base64.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zano::updater_testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string base64(std::string_view bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

// Runs a command through the shell with no input; its exit status.
inline int run(const std::string& command) {
    const int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A minisign key pair made by the minisign tool, without a password.
struct MinisignKey {
    fs::path public_file;
    fs::path secret_file;
    std::string public_base64;  // Base64 of the whole public-key file, as the configuration holds it

    static MinisignKey make(const fs::path& dir, const std::string& name) {
        MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
        if (run("minisign -G -W -f -p " + quoted(key.public_file) + " -s " + quoted(key.secret_file)) != 0)
            throw std::runtime_error("minisign -G failed");
        key.public_base64 = base64(read_file(key.public_file));
        return key;
    }

    enum class Algorithm { Prehashed, Legacy };
    // The Base64 of the signature file minisign writes for `file`.
    std::string sign(const fs::path& file, Algorithm algorithm = Algorithm::Prehashed,
                     const std::string& trusted_comment = "timestamp:1765500000\tfile:package.tar.gz") const {
        const fs::path signature = file.string() + ".minisig";
        const std::string command = "minisign -S " + std::string(algorithm == Algorithm::Legacy ? "-l " : "") + "-s " +
                                    quoted(secret_file) + " -m " + quoted(file) + " -x " + quoted(signature) +
                                    " -t '" + trusted_comment + "'";
        if (run(command) != 0) throw std::runtime_error("minisign -S failed");
        return base64(read_file(signature));
    }
};

// One entry of a test archive.
struct Entry {
    enum class Kind { File, Folder, Symlink, Hardlink, Device, Fifo };
    Kind kind = Kind::File;
    std::string path;
    std::string content;  // File: the bytes; Symlink, Hardlink: the target
    int mode = 0644;
    static Entry file(std::string path, std::string content, int mode = 0644) {
        return {Kind::File, std::move(path), std::move(content), mode};
    }
    static Entry folder(std::string path) { return {Kind::Folder, std::move(path), {}, 0755}; }
    static Entry symlink(std::string path, std::string target) { return {Kind::Symlink, std::move(path), std::move(target), 0777}; }
    static Entry hardlink(std::string path, std::string target) { return {Kind::Hardlink, std::move(path), std::move(target), 0644}; }
    static Entry device(std::string path) { return {Kind::Device, std::move(path), {}, 0644}; }
};

// A gzip-compressed tar archive of `entries`, written as libarchive's pax writer writes them.
inline std::string make_archive(const std::vector<Entry>& entries) {
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    std::string out;
    auto on_write = [](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
    };
    archive_write_open(writer, &out, nullptr, on_write, nullptr);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(item.mode));
        switch (item.kind) {
            case Entry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
                break;
            case Entry::Kind::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case Entry::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.content.c_str());
                break;
            case Entry::Kind::Hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, item.content.c_str());
                archive_entry_set_size(entry, 0);
                break;
            case Entry::Kind::Device:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
            case Entry::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        archive_write_header(writer, entry);
        if (item.kind == Entry::Kind::File) archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// The entries of a release of `version` under the top folder `top`: bin/zano-desktop is a
// small shell program that prints the version it belongs to.
inline std::vector<Entry> release_entries(const std::string& version, const std::string& top = "zano-desktop") {
    return {
        Entry::folder(top + "/"),
        Entry::folder(top + "/bin/"),
        Entry::file(top + "/bin/zano-desktop", "#!/bin/sh\necho " + version + "\n", 0755),
        Entry::folder(top + "/share/zano-desktop/"),
        Entry::file(top + "/share/zano-desktop/version", version + "\n"),
        Entry::file(top + "/share/applications/zano-desktop.desktop", "[Desktop Entry]\nName=ZANO Desktop " + version + "\n"),
        Entry::file(top + "/share/icons/hicolor/128x128/apps/zano-desktop.png", std::string(4096, 'i') + version),
    };
}

// Lays out an installed release of `version` in `app_dir`, as unpacking its archive would.
inline void install_release_files(const fs::path& app_dir, const std::string& version) {
    for (const auto& entry : release_entries(version, ".")) {
        const fs::path path = app_dir / entry.path;
        if (entry.kind == Entry::Kind::Folder) {
            fs::create_directories(path);
        } else {
            write_file(path, entry.content);
            fs::permissions(path, static_cast<fs::perms>(entry.mode));
        }
    }
}

// A folder that this user cannot write while the object lives. Permissions stop another user
// but not root, so for root the folder is made immutable instead (the file system's flag,
// which root obeys too). `locked()` is false when neither was possible here.
class UnwritableFolder {
public:
    explicit UnwritableFolder(fs::path folder) : folder_(std::move(folder)) {
        if (::geteuid() != 0) {
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
            locked_ = ::access(folder_.c_str(), W_OK) != 0;
        } else {
            locked_ = set_immutable(true);
        }
    }
    ~UnwritableFolder() {
        if (::geteuid() != 0)
            fs::permissions(folder_, fs::perms::owner_all);
        else if (locked_)
            (void)set_immutable(false);
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
    bool locked() const { return locked_; }

private:
    bool set_immutable(bool on) const {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done && (!on || ::access(folder_.c_str(), W_OK) != 0);
    }

    fs::path folder_;
    bool locked_ = false;
};

// Every path below `dir` with, for files, their content: a snapshot to compare folders by.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        const std::string rel = item.path().lexically_relative(dir).string();
        if (item.is_symlink()) files[rel] = "-> " + fs::read_symlink(item.path()).string();
        else if (item.is_regular_file()) files[rel] = read_file(item.path());
        else files[rel] = "<dir>";
    }
    return files;
}

}  // namespace zano::updater_testing
