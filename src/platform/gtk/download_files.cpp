#include "platform/gtk/download_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace zano::gtk {

namespace fs = std::filesystem;

namespace {

// How deep the removal of a private folder goes: WebKit writes only files there.
constexpr int kRemovalDepth = 8;

// The destination's folder is only worked in, by the *at calls: opening it so needs no right
// to list it, only to pass through it.
constexpr int kFolderAccess = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::unexpected<std::string> system_error(int error = errno) {
    return std::unexpected(std::string(std::strerror(error)));
}

// Whether `step` is the one a test makes fail, with the error the system would give.
bool fails(StagingStep step, StagingStep failing) {
    if (step != failing) return false;
    errno = EIO;
    return true;
}

FileIdentity identity_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// The file that `name` in the folder `dir` leads to, the name itself when it is a link.
std::optional<struct stat> look_at(int dir, const std::string& name) {
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}

// The names in the open folder `dir` (not "." and ".."); nullopt when it cannot be read.
std::optional<std::vector<std::string>> names_in(int dir) {
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return std::nullopt;
    }
    // The copy shares its position with `dir`: read from the start.
    ::rewinddir(listing);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

// A folder that cannot be read counts as not empty.
bool is_empty_folder(int dir) {
    const auto names = names_in(dir);
    return names && names->empty();
}

// Removes what is inside the open folder `dir`: names are removed, never followed, and a
// sub-folder is opened from `dir` itself, so nothing outside it is reached.
void empty_folder(int dir, int depth) {
    const auto names = names_in(dir);
    if (!names) return;
    for (const auto& name : *names) {
        if (::unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR || depth == 0) continue;
        Descriptor sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) continue;
        empty_folder(sub.get(), depth - 1);
        (void)::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
}

// WebKit writes to "<name>.wkdownload" and keeps a "~" backup beside it: the name it is given
// must leave room for both within the system's longest name (NAME_MAX).
constexpr std::string_view kPartialSuffix = ".wkdownload~";

// A fresh hidden name for a private folder.
std::string staging_name() {
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // No randomness to be had: a counter still gives names that the loop of
        // StagingFolder::create tries one after the other.
        static std::atomic<unsigned> counter = 0;
        const unsigned value = ++counter ^ static_cast<unsigned>(::getpid());
        std::memcpy(random, &value, sizeof value);
    }
    std::string name = ".telechargement-zano-";
    for (const unsigned char byte : random) name += kLetters[byte % kLetters.size()];
    return name;
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

fs::path portable_name(const fs::path& path, NameForm form) {
    if (form == NameForm::as_given) return path;
    std::string name = path.filename().string();
    if (form == NameForm::ascii) {
        // "é" as "e", "œ" as "oe"; what has no such form becomes "?", and then "_" below.
        if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
            gchar* ascii = g_str_to_ascii(name.c_str(), "C");
            name = ascii;
            g_free(ascii);
        }
        for (char& c : name)
            if (static_cast<unsigned char>(c) >= 0x80) c = '_';
    }
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos) c = '_';
    }
    return path.parent_path() / name;
}

platform::Result<HeldName> reserve_free_name(const fs::path& first,
                                             const std::function<fs::path(unsigned)>& alternative) {
    std::error_code error;
    fs::create_directories(first.parent_path(), error);
    if (error) return std::unexpected(error.message());
    // Once the folder's file system refuses a name for its characters, every name tried there
    // is in a form it may take: first without the characters Windows refuses, then in ASCII.
    NameForm form = NameForm::as_given;
    fs::path candidate = first;
    for (unsigned n = 1; !candidate.empty();) {
        const fs::path tried = portable_name(candidate, form);
        // O_EXCL: created here or not at all, and never through a symbolic link.
        Descriptor made(::open(tried.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (made) {
            struct stat info {};
            if (::fstat(made.get(), &info) != 0) return system_error();
            return HeldName{tried, identity_of(info), std::move(made)};
        }
        // FAT and exFAT refuse these characters with EINVAL in the kernel, FAT with EPERM and
        // exFAT with ENOENT through FUSE (the folder is there: it was just made), NTFS in
        // Windows' rules with EINVAL or EILSEQ; FAT through FUSE refuses all but ASCII. The
        // same name is tried again in the next form that changes it; a folder that went away
        // meanwhile fails in the last form.
        const int refused = errno;
        if (refused == EINVAL || refused == EPERM || refused == EILSEQ || refused == ENOENT) {
            NameForm next = form;
            fs::path other = tried;
            while (next != NameForm::ascii && other == tried) {
                next = next == NameForm::as_given ? NameForm::windows : NameForm::ascii;
                other = portable_name(candidate, next);
            }
            if (other != tried) {
                form = next;
                continue;
            }
        }
        if (refused != EEXIST) return system_error(refused);
        candidate = alternative ? alternative(n++) : fs::path();
    }
    return std::unexpected(std::string("no free file name"));
}

platform::Result<StagingFolder> StagingFolder::create(const fs::path& destination, std::optional<HeldName> held,
                                                      StagingStep failing) {
    StagingFolder staging;
    staging.folder_path_ = destination.parent_path();
    staging.name_ = destination.filename().string();
    staging.held_ = std::move(held);
    if (auto made = staging.open_and_make(failing); !made) {
        // A download that does not start keeps no empty file under its name.
        if (!staging.folder_ && staging.held_) {
            staging.folder_ = Descriptor(::open(staging.folder_path_.c_str(), kFolderAccess));
            // Out of descriptors: the held file's own is the one to spare, as the name, still
            // linked, keeps its file's identity to itself.
            if (!staging.folder_ && (errno == EMFILE || errno == ENFILE)) {
                staging.held_->file = Descriptor();
                staging.folder_ = Descriptor(::open(staging.folder_path_.c_str(), kFolderAccess));
            }
        }
        staging.release_held_name();
        return std::unexpected(std::move(made.error()));
    }
    return staging;
}

platform::Status StagingFolder::open_and_make(StagingStep failing) {
    if (name_.empty() || name_ == "." || name_ == "..") return std::unexpected(std::string("no file name"));
    // The folder as its path leads now, a link of the user's included; from here on, only this
    // descriptor is used.
    folder_ = Descriptor(::open(folder_path_.c_str(), kFolderAccess));
    if (!folder_) return system_error();
    struct stat info {};
    if (fails(StagingStep::look_at_folder, failing) || ::fstat(folder_.get(), &info) != 0) return system_error();
    folder_identity_ = identity_of(info);
    if (held_) {
        const auto there = look_at(folder_.get(), name_);
        if (!there || identity_of(*there) != held_->identity)
            return std::unexpected(std::string("the held name is not in the folder opened"));
    }

    // The owner that this file system gives what is made here: the held file's, made here just
    // before.
    uid_t owner = ::geteuid();
    if (held_ && held_->file) {
        struct stat held_info {};
        if (::fstat(held_->file.get(), &held_info) != 0) return system_error();
        owner = held_info.st_uid;
    }

    std::string failure = "no free name for a private folder";
    for (int attempt = 0; attempt < 100 && !staging_; ++attempt) {
        std::string name = staging_name();
        if (fails(StagingStep::make_private_folder, failing) || ::mkdirat(folder_.get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            failure = std::strerror(errno);
            break;
        }
        // Opened without following a link, and for reading, to be emptied; what opens must be
        // the fresh folder just made (ours, empty), or nothing is done in it. Only its owner or
        // root can make a folder of that owner, so the owner tells a folder put there by
        // another user. A file system that keeps no owners or modes (NTFS or FAT through FUSE)
        // gives every file the same owner, the held file's, and its own mode: there the folder
        // is as private as that file system lets anything be.
        Descriptor opened(::openat(folder_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat made {};
        if (!opened || ::fstat(opened.get(), &made) != 0 || made.st_uid != owner || !is_empty_folder(opened.get())) {
            failure = "the private folder was replaced as it was made";
            break;
        }
        staging_ = std::move(opened);
        staging_identity_ = identity_of(made);
        staging_name_ = std::move(name);
    }
    if (!staging_) return std::unexpected(std::move(failure));
    path_ = folder_path_ / staging_name_;
    // A name too long for WebKit's partial file is the download's only inside the private folder.
    file_name_ = name_.size() + kPartialSuffix.size() <= NAME_MAX ? name_ : std::string("telechargement-zano");
    return {};
}

platform::Status StagingFolder::check_in_place() const {
    struct stat info {};
    if (::stat(folder_path_.c_str(), &info) != 0 || identity_of(info) != folder_identity_)
        return std::unexpected(std::string("the download's folder was replaced"));
    const auto there = look_at(folder_.get(), staging_name_);
    if (!there || identity_of(*there) != staging_identity_)
        return std::unexpected(std::string("the download's private folder was replaced"));
    return {};
}

platform::Status StagingFolder::move_into_place() {
    if (!staging_) return std::unexpected(std::string("no private folder"));
    if (auto in_place = check_in_place(); !in_place) return in_place;
    const auto file = look_at(staging_.get(), file_name_);
    if (!file) return system_error();
    if (!S_ISREG(file->st_mode)) return std::unexpected(std::string("the download is no plain file"));
    release_held_name();
    const char* const from = file_name_.c_str();
    if (::renameat2(staging_.get(), from, folder_.get(), name_.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return system_error();
    // A file system without the no-replace rename: a hard link is never made over an existing
    // name either, and the private name is then dropped.
    if (::linkat(staging_.get(), from, folder_.get(), name_.c_str(), 0) == 0) {
        (void)::unlinkat(staging_.get(), from, 0);
        return {};
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return system_error();
    // Nor hard links (FAT through FUSE): a plain rename, only onto a free name. Another
    // program that takes the name between the look and the rename loses its file; the name
    // was held until just before, so only one racing on purpose can.
    if (look_at(folder_.get(), name_)) return std::unexpected(std::string(std::strerror(EEXIST)));
    if (errno != ENOENT) return system_error();
    if (::renameat(staging_.get(), from, folder_.get(), name_.c_str()) != 0) return system_error();
    return {};
}

void StagingFolder::release_held_name() {
    if (!held_ || !folder_) return;
    const auto there = look_at(folder_.get(), name_);
    if (there && S_ISREG(there->st_mode) && there->st_size == 0 && identity_of(*there) == held_->identity)
        (void)::unlinkat(folder_.get(), name_.c_str(), 0);
    held_.reset();
}

void StagingFolder::remove() {
    if (!staging_) return;
    empty_folder(staging_.get(), kRemovalDepth);
    // The name goes only while it leads to the folder made: another folder put there is left.
    if (const auto there = look_at(folder_.get(), staging_name_); there && identity_of(*there) == staging_identity_)
        (void)::unlinkat(folder_.get(), staging_name_.c_str(), AT_REMOVEDIR);
    staging_ = Descriptor();
}

}  // namespace zano::gtk
