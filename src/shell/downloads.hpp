// Downloads of the platform pages: where a file goes when the web view proposes no place for
// it, and the messages that tell the page's user that it started and how it ended.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "url/url.hpp"

namespace zano::shell {

// The file name used when the address names none.
inline constexpr const char* kFallbackDownloadName = "telechargement-zano";

// The longest file name, in bytes, that the file systems take (Linux's NAME_MAX; FAT and NTFS
// count 255 UTF-16 units, never fewer than the bytes of the same name in UTF-8).
inline constexpr std::size_t kLongestFileName = 255;

// Past this many numbered names taken in a folder, a download fails instead of trying for ever.
inline constexpr unsigned kNumberedNameLimit = 10000;

// The one naming rule of downloads: the final component of the name that the server or page
// suggests; when nothing usable is left of it ("", ".", "..", a NUL), the last segment of the
// address's path as written (escapes kept); when the address has none either (no hierarchical
// path, or a path that ends with "/"), "telechargement-zano". No "/" or ".." of the server's
// ever reaches a path. A longer name than kLongestFileName is cut short before its extension,
// at a character's boundary, as the system would refuse it whole.
std::string download_file_name(std::string_view suggested, const std::string& address);

// The n-th name tried when `name` is taken in its folder: `name` itself for 0, then
// "stem (n).ext" ("rapport (2).pdf", "archive.tar (1).gz", "LISEZMOI (1)", ".profile (1)"),
// the stem cut short as the name would otherwise pass kLongestFileName.
std::string numbered_name(const std::string& name, unsigned n);

// Whether a platform page of `origin` may start the requested download. A main-frame
// navigation of the platform's own origin downloads as freely as it would show a page; any
// other download (a frame's, a script's, a link's with "download") spends the user's gesture,
// one download per gesture, as new windows and outside addresses do.
bool may_download(const url::Origin& origin, platform::DownloadEvent& event);

// The download handler of a platform window `label` of `origin` (main thread). A request that
// may_download refuses is answered false, without a message. Otherwise it keeps an absolute
// destination that the web view proposes, or the file goes to the Downloads folder (the
// temporary directory without a home) under download_file_name; either way the first free one
// of that name and its numbered forms (numbered_name) is held (App::hold_free_file) and
// becomes the destination, and the answer is true. An end announces the name that the start
// of the same download (DownloadEvent::id) announced, "le fichier" when none was recorded.
bool on_platform_download(platform::App& app, const std::string& label, const url::Origin& origin,
                          platform::DownloadEvent& event);

}  // namespace zano::shell
