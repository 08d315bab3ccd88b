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
#pragma once

#include <filesystem>
#include <functional>

#include "platform/platform.hpp"

namespace zano::gtk {

// The first of `first`, alternative(1), alternative(2), … (until it gives an empty path) that
// does not exist, created as an empty file (atomically: two callers never get the same name,
// and never through a link). The folder is created when missing.
platform::Result<std::filesystem::path> reserve_free_name(
    const std::filesystem::path& first, const std::function<std::filesystem::path(unsigned)>& alternative);

// A new folder of the user's alone (mode 0700) inside `folder`, under a fresh hidden name,
// where one download is written.
platform::Result<std::filesystem::path> make_staging_folder(const std::filesystem::path& folder);

// Removes the empty file that reserve_free_name made, when it is still there as it was made
// (an empty regular file): anything else at that name is the user's.
void release_held_name(const std::filesystem::path& reserved);

// Moves the finished `file` onto `destination`, a name free by now (its held empty file
// released): the rename fails rather than replace whatever may have taken the name in between.
// Nothing is followed through a link, on either side.
platform::Status move_into_place(const std::filesystem::path& file, const std::filesystem::path& destination);

// Removes a staging folder with whatever the download left in it (links are removed, never
// followed). A folder already gone is no error.
void remove_staging_folder(const std::filesystem::path& folder);

}  // namespace zano::gtk
