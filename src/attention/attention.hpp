// The attention of the platform windows: what their page titles say about unread items and
// calls, turned into the launcher badge, an attention request, a desktop notification and the
// window title.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace zano::attention {

// One record for the whole application, shared by every platform window. Each value is
// swapped atomically on its own; the two swaps are not one transaction, and need not be:
// titles arrive one after the other on the main thread.
struct Attention {
    std::atomic<std::int64_t> last_unread{0};
    std::atomic<bool> in_call{false};
};

// What one page title says. `caller` views the title it was read from.
struct TitleReading {
    bool call = false;
    std::string_view caller;  // at most 80 Unicode scalar values, possibly empty
    std::int64_t count = 0;   // 0 when the title gives none
};

// Reads the platform's title convention: an optional leading call marker U+1F4DE with the
// caller before " · ", then an unread count "(n)" (with optional trailing "+" signs) at the
// front of what follows. Pure; allocates nothing.
TitleReading read_title(std::string_view title);

// The window title for a page title: "{trimmed title} — ZANO", or "ZANO Desktop" when the
// title is empty or only white space.
std::string window_title_for(std::string_view page_title);

// The page-title handler of the platform windows (main thread): remembers the count and the
// call flag, sets the badge, asks for attention and notifies when window `label` is not in
// front and a call begins or the count rises, then sets the window title. Every platform
// error is ignored.
void on_platform_title(platform::App& app, const std::string& label, std::string_view title);

// Shows one desktop notification from a task of its own; the facility's outcome is ignored.
void notify_user(platform::App& app, const std::string& title, const std::string& body);

}  // namespace zano::attention
