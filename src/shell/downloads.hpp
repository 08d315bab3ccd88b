// Downloads of the platform pages: where a file goes when the web view proposes no place for
// it, and the messages that tell the page's user that it started and how it ended.
#pragma once

#include <string>

#include "platform/platform.hpp"
#include "url/url.hpp"

namespace zano::shell {

// The file name used when the address names none.
inline constexpr const char* kFallbackDownloadName = "telechargement-zano";

// Whether a platform page of `origin` may start the requested download. A main-frame
// navigation of the platform's own origin downloads as freely as it would show a page; any
// other download (a frame's, a script's, a link's with "download") spends the user's gesture,
// one download per gesture, as new windows and outside addresses do.
bool may_download(const url::Origin& origin, platform::DownloadEvent& event);

// The download handler of a platform window `label` of `origin` (main thread). A request that
// may_download refuses is answered false, without a message. Otherwise it keeps an absolute
// destination that the web view proposes, or the file goes to the Downloads folder (the
// temporary directory without a home) under the last segment of the address's path as written,
// or "telechargement-zano"; the answer is true.
bool on_platform_download(platform::App& app, const std::string& label, const url::Origin& origin,
                          platform::DownloadEvent& event);

}  // namespace zano::shell
