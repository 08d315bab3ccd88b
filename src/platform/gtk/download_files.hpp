// The file-system steps of the GTK backend's downloads. The shell names the file and the
// places to try when that name is taken; here the first free one is held with an empty file
// until the finished download takes its place, so that a download never overwrites a file of
// the user's (nor one of another download running at the same time).
//
// WebKit itself writes "<destination>.wkdownload" first, keeps a "~" backup of a file of that
// name, follows a link found there and moves the result onto the destination at the end: none
// of that may happen among the user's files. So WebKit writes into a private folder made for
// the download inside the same folder, and only the finished file is moved out of it, onto the
// held name, by a rename that never replaces.
//
// Another process that may write in the destination's folder can swap that folder, or the
// private one, for a link while the download runs. Paths would follow it, so every step after
// the start works on descriptors of the two folders, opened once when the download starts,
// and the end checks that the paths still lead to them: when they do not, the download fails
// and nothing outside the folders opened is touched. (WebKit writes by path while the download
// runs; that much is its own.)
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.hpp"

namespace zano::gtk {

// The file that a name led to when it was looked at: two looks met the same file when these
// agree.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A descriptor closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// An empty file made to hold a name, kept open while it is held: no other file can take its
// identity meanwhile, so an identity that matches is this file and no later one.
struct HeldName {
    std::filesystem::path path;
    FileIdentity identity;
    Descriptor file;
};

// The forms of a file name, each taken by more file systems than the one before: as given;
// without the characters that FAT, exFAT and NTFS in Windows' rules refuse (" * : < > ? \ |
// and the control characters, each made "_"); in ASCII as well ("é" made "e"), for FAT
// through FUSE.
enum class NameForm { as_given, windows, ascii };

// `path` with its final component in the form `form`.
std::filesystem::path portable_name(const std::filesystem::path& path, NameForm form);

// The first of `first`, alternative(1), alternative(2), … (until it gives an empty path) that
// does not exist, created as an empty file (atomically: two callers never get the same name,
// and never through a link). The folder is created when missing. When the folder's file system
// refuses a name for its characters (a disk of another system), that name and the ones after
// it are tried in the next form that changes it (portable_name), and the path held says which.
platform::Result<HeldName> reserve_free_name(const std::filesystem::path& first,
                                             const std::function<std::filesystem::path(unsigned)>& alternative);

// A step of StagingFolder::create that a test makes fail as the system could, to see what a
// failure there leaves behind.
enum class StagingStep { none, look_at_folder, make_private_folder };

// The private folder of one download (mode 0700 where the file system keeps modes, a fresh
// hidden name) inside the folder of its destination, with that folder, both opened once. The
// destination's folder is opened only to work in (O_PATH), so one that the user may write in
// but not list serves; the private folder, ours, is opened for reading too, to be emptied.
// Main thread of the backend; no step throws.
class StagingFolder {
public:
    // Opens the folder of `destination` (as its path leads now, so a Downloads folder that is a
    // link of the user's keeps working) and makes the private folder in it. `held`: the empty
    // file that holds the destination's name, made by reserve_free_name. Refused when the name
    // no longer leads to that file in the folder opened (the folder was swapped since: nothing
    // is made or removed there), and when any step fails; the held name is given up then, while
    // it still leads to that file.
    static platform::Result<StagingFolder> create(const std::filesystem::path& destination,
                                                  std::optional<HeldName> held,
                                                  StagingStep failing = StagingStep::none);

    // Where WebKit writes the download, by path: the one step that a swap can still send
    // elsewhere, which the end then refuses. The destination's name, unless WebKit's partial
    // file of that name would be too long: "telechargement-zano" then.
    std::filesystem::path file() const { return path_ / file_name_; }
    const std::filesystem::path& path() const { return path_; }

    // Moves the finished file onto the destination's name: fails, touching nothing, when the
    // destination's folder or the private folder is no longer the one opened at the start, or
    // when the file there is no plain file. The held name is given up first; the rename never
    // replaces whatever may have taken the name in between (on a file system with neither a
    // rename that never replaces nor hard links, it is made only onto a name found free just
    // before), and nothing is followed through a link, on either side.
    platform::Status move_into_place();

    // Removes the empty file that holds the destination's name, when the name still leads to
    // it (the same file, still empty): anything else there is the user's.
    void release_held_name();

    // Empties the private folder opened at the start (links are removed, never followed) and
    // removes it when its name still leads to it. Called again, it does nothing.
    void remove();

private:
    StagingFolder() = default;
    // The steps of create after the held name was taken over.
    platform::Status open_and_make(StagingStep failing);
    // Whether the destination's folder and the private folder are still where their paths lead.
    platform::Status check_in_place() const;

    std::filesystem::path folder_path_;  // the destination's folder
    Descriptor folder_;
    FileIdentity folder_identity_;
    std::filesystem::path path_;  // the private folder
    std::string staging_name_;    // its name in the destination's folder
    Descriptor staging_;
    FileIdentity staging_identity_;
    std::string name_;       // the destination's file name
    std::string file_name_;  // the download's name in the private folder
    std::optional<HeldName> held_;
};

}  // namespace zano::gtk
