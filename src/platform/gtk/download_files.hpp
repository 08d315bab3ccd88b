// Where the GTK backend puts a downloaded file: a name taken from the server that cannot leave
// its folder, and a name that is free in that folder, held by an empty file until the download
// replaces it, so that a download never overwrites a file of the user's (nor one of another
// download running at the same time).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zano::gtk {

// The final component of a name that a server or page suggests; empty when nothing usable is
// left ("", ".", ".."), so that no "/" or ".." of the server's ever reaches a path.
std::string safe_file_name(std::string_view suggested);

// The first of "name", "stem (1).ext", "stem (2).ext", … that does not exist in `folder`,
// created there as an empty file (atomically: two callers never get the same name).
platform::Result<std::filesystem::path> reserve_free_name(const std::filesystem::path& folder, const std::string& name);

// The Downloads folder of the user (created when missing); never the home folder itself.
platform::Result<std::filesystem::path> downloads_folder();

}  // namespace zano::gtk
