// Downloads of the platform pages: where a file goes when the web view proposes no place for
// it, and the messages that tell the page's user that it started and how it ended.
#pragma once

#include <string>

#include "platform/platform.hpp"

namespace zano::shell {

// The file name used when the address names none.
inline constexpr const char* kFallbackDownloadName = "telechargement-zano";

// The download handler of a platform window `label` (main thread). A request keeps an
// absolute destination that the web view proposes; otherwise the file goes to the Downloads
// folder (the temporary directory without a home) under the last segment of the address's
// path as written, or "telechargement-zano". Every download is allowed: the answer is true.
bool on_platform_download(platform::App& app, const std::string& label, platform::DownloadEvent& event);

}  // namespace zano::shell
