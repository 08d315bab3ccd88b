#include "attention/attention.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "url/text.hpp"

namespace zano::attention {

namespace {

constexpr std::string_view kCallMarker = "\xF0\x9F\x93\x9E";  // U+1F4DE TELEPHONE RECEIVER
constexpr std::string_view kSeparator = " \xC2\xB7 ";        // " · "
constexpr std::size_t kMaxCallerScalars = 80;

// "(n)" at the front of `rest`: an optional sign, then ASCII digits only, in the signed
// 64-bit range; trailing "+" signs inside the parentheses are dropped first. 0 otherwise.
std::int64_t read_count(std::string_view rest) {
    if (!rest.starts_with('(')) return 0;
    rest.remove_prefix(1);
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return 0;
    std::string_view inside = rest.substr(0, close);
    while (inside.ends_with('+')) inside.remove_suffix(1);
    std::string_view number = inside;  // what from_chars reads: it knows "-" but not "+"
    std::string_view digits = inside;
    if (inside.starts_with('+')) {
        number.remove_prefix(1);
        digits.remove_prefix(1);
    } else if (inside.starts_with('-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) return 0;
    return value;
}

}  // namespace

TitleReading read_title(std::string_view title) {
    TitleReading reading;
    std::string_view rest = text::trim_white_space_start(title);
    if (rest.starts_with(kCallMarker)) {
        reading.call = true;
        while (rest.starts_with(kCallMarker)) rest.remove_prefix(kCallMarker.size());
        rest = text::trim_white_space_start(rest);
        const std::size_t separator = rest.find(kSeparator);
        if (separator != std::string_view::npos && !rest.starts_with('(')) {
            reading.caller = text::first_code_points(rest.substr(0, separator), kMaxCallerScalars);
            rest = text::trim_white_space_start(rest.substr(separator + kSeparator.size()));
        }
    }
    reading.count = read_count(rest);
    return reading;
}

std::string window_title_for(std::string_view page_title) {
    const std::string_view trimmed = text::trim_white_space(page_title);
    if (trimmed.empty()) return "ZANO Desktop";
    constexpr std::string_view kSuffix = " \xE2\x80\x94 ZANO";  // " — ZANO"
    std::string title;
    title.reserve(trimmed.size() + kSuffix.size());
    title += trimmed;
    title += kSuffix;
    return title;
}

NotificationText notification_text(const Notice& notice) {
    if (const auto* call = std::get_if<CallNotice>(&notice)) {
        std::string body =
            call->caller.empty() ? std::string("Un appel ou une réunion Kavo vous attend.") : call->caller;
        body += "\nOuvrez ZANO pour rejoindre ou refuser.";
        return {"ZANO — Appel entrant", std::move(body)};
    }
    const auto& rise = std::get<RiseNotice>(notice);
    // The difference of two signed 64-bit counts can exceed their range; as the count rose,
    // it is positive and fits the unsigned range exactly.
    const std::uint64_t added = static_cast<std::uint64_t>(rise.to) - static_cast<std::uint64_t>(rise.from);
    return {"ZANO", std::to_string(added) + " nouvel(s) élément(s) : messages Kavo ou notifications (" +
                        std::to_string(rise.to) + " non lu(s) au total)."};
}

std::optional<Notice> Outbox::add(Notice notice) {
    if (!in_flight_) {
        in_flight_ = true;
        return notice;
    }
    for (Notice& waiting : waiting_) {
        if (waiting.index() != notice.index()) continue;
        if (auto* rise = std::get_if<RiseNotice>(&waiting)) {
            const auto& later = std::get<RiseNotice>(notice);
            // `later.to` exceeds `later.from`, so it exceeds the lower start too: still a rise.
            *rise = {std::min(rise->from, later.from), later.to};
        } else {
            waiting = std::move(notice);
        }
        return std::nullopt;
    }
    waiting_.push_back(std::move(notice));
    return std::nullopt;
}

std::optional<Notice> Outbox::answered() {
    if (waiting_.empty()) {
        in_flight_ = false;
        return std::nullopt;
    }
    Notice next = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    return next;
}

namespace {

// Hands `notice` to the notification facility; its answer, on the main thread, sends what
// waited meanwhile in the window's outbox.
void send_notice(platform::App& app, const std::string& label, const Notice& notice) {
    NotificationText text = notification_text(notice);
    app.post_notification(text.title, text.body, [&app, label](const platform::Status&) {
        // A notification the service refuses is dropped: the badge and the window title
        // still show the change.
        auto record = app.lookup_state<Attention>();
        if (!record) return;
        auto outbox = record->outboxes.find(label);
        if (outbox == record->outboxes.end()) return;
        if (auto next = outbox->second.answered())
            send_notice(app, label, *next);
        else
            record->outboxes.erase(outbox);
    });
}

}  // namespace

void notify_user(platform::App& app, const std::string& label, Notice notice) {
    // The outbox is what bounds the work a page can cause; without the record nothing is sent.
    auto record = app.lookup_state<Attention>();
    if (!record) return;
    if (auto now = record->outboxes[label].add(std::move(notice))) send_notice(app, label, *now);
}

void on_platform_title(platform::App& app, const std::string& label, std::string_view title) {
    const TitleReading reading = read_title(title);

    std::int64_t previous_count = 0;
    bool previous_call = false;
    if (auto record = app.lookup_state<Attention>()) {
        // Remembered whether or not the window is in front: a rise seen in front is absorbed.
        previous_count = record->last_unread.exchange(reading.count);
        previous_call = record->in_call.exchange(reading.call);
    }

    // A desktop without badges changes nothing else: its refusal is dropped.
    (void)app.set_badge_count(reading.count > 0 ? std::optional<std::int64_t>(reading.count) : std::nullopt);

    // A window in front, or one whose focus cannot be told, is not interrupted. Asking for
    // attention is best effort: a window manager that refuses it changes nothing else.
    const auto focused = app.is_window_focused(label);
    if (focused && !*focused) {
        if (reading.call && !previous_call) {
            (void)app.request_user_attention(label, platform::AttentionKind::Critical);
            notify_user(app, label, CallNotice{std::string(reading.caller)});
        } else if (reading.count > previous_count) {
            (void)app.request_user_attention(label, platform::AttentionKind::Informational);
            notify_user(app, label, RiseNotice{previous_count, reading.count});
        }
    }

    // A window that cannot take the title keeps its old one; nothing else depends on it.
    (void)app.set_window_title(label, window_title_for(title));
}

}  // namespace zano::attention
