// The attention of the platform windows: what their page titles say about unread items and
// calls, turned into the launcher badge, an attention request, a desktop notification and the
// window title.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/platform.hpp"

namespace zano::attention {

// What the title handler announces for a window that is not in front.
struct CallNotice {
    std::string caller;  // possibly empty
    bool operator==(const CallNotice&) const = default;
};
struct RiseNotice {
    std::int64_t from = 0;  // the count before the rise; less than `to`
    std::int64_t to = 0;
    bool operator==(const RiseNotice&) const = default;
};
using Notice = std::variant<CallNotice, RiseNotice>;

struct NotificationText {
    std::string title;
    std::string body;
    bool operator==(const NotificationText&) const = default;
};

// The title and body that announce `notice`, as plain text.
NotificationText notification_text(const Notice& notice);

// The notifications of one window. A page can change its title thousands of times a second,
// far faster than a notification service answers, so a window has at most one notification
// with the service; what it announces meanwhile waits here, merged, and goes out as the next
// one. The waiting notices hold at most one of each kind, in the order the kinds came:
// - a call that begins replaces the call waiting (the user joins the latest one);
// - a rise merges with the rise waiting into one rise from the lower of their starting counts
//   to the latest count, so the next notification says how far the count rose since the
//   lowest count it was announced from, and the latest total.
// Pure: the caller sends what it returns and reports answers back.
class Outbox {
public:
    // A notice to announce: returned when it may go to the service now (nothing in flight),
    // else kept, merged into the waiting ones.
    std::optional<Notice> add(Notice notice);
    // The notification in flight was answered (shown or refused): the next notice to send,
    // or none when nothing waits (the outbox is then idle).
    std::optional<Notice> answered();
    bool idle() const { return !in_flight_; }

private:
    bool in_flight_ = false;
    std::vector<Notice> waiting_;
};

// One record for the whole application, shared by every platform window. Each value is
// swapped atomically on its own; the two swaps are not one transaction, and need not be:
// titles arrive one after the other on the main thread.
struct Attention {
    std::atomic<std::int64_t> last_unread{0};
    std::atomic<bool> in_call{false};
    // The windows with a notification in flight, by label (main thread only: the title
    // handler and the service's answers both run there). A window leaves once idle.
    std::map<std::string, Outbox> outboxes;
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

// Announces `notice` for window `label` with one desktop notification, or merges it into
// the window's next one while a notification of that window is with the service (main
// thread). The facility's outcome is ignored.
void notify_user(platform::App& app, const std::string& label, Notice notice);

}  // namespace zano::attention
