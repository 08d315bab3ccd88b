// The strict reader of the settings file. It drives nlohmann's SAX parser with a handler of
// its own: the event stream shows what a DOM would hide (a field key given twice, whether a
// number was written as plain digits), and unknown members are skipped without being built.
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/settings.hpp"

namespace zano::settings {
namespace {

using Json = nlohmann::json;

// Where the next JSON value goes.
enum class Slot {
    Root,
    Version,
    Active,
    AutoOpen,
    Servers,
    Window,
    Server,
    Url,
    Label,
    LastOk,
    LastLatencyMs,
    LastOpened,
    Width,
    Height,
    Maximized,
    Zoom,
    Unknown,  // the value of a member whose key is no field name: checked by the parser, dropped
    Excess,   // a value past the last field of a list form
};

// The fields of each type in declaration order: the keys of the object form and the positions
// of the list form.
struct Field {
    std::string_view key;
    Slot slot;
};
constexpr Field kSettingsFields[] = {{"version", Slot::Version},
                                     {"active", Slot::Active},
                                     {"auto_open", Slot::AutoOpen},
                                     {"servers", Slot::Servers},
                                     {"window", Slot::Window}};
constexpr Field kServerFields[] = {{"url", Slot::Url},
                                   {"label", Slot::Label},
                                   {"last_ok", Slot::LastOk},
                                   {"last_latency_ms", Slot::LastLatencyMs},
                                   {"last_opened", Slot::LastOpened}};
constexpr Field kWindowFields[] = {{"width", Slot::Width},
                                   {"height", Slot::Height},
                                   {"maximized", Slot::Maximized},
                                   {"zoom", Slot::Zoom}};

enum class Type { Settings, Server, Window };

std::span<const Field> fields_of(Type type) {
    switch (type) {
        case Type::Settings: return kSettingsFields;
        case Type::Server: return kServerFields;
        case Type::Window: return kWindowFields;
    }
    return {};
}

// How many leading fields a value of the type must give (the required ones come first).
std::size_t required_fields(Type type) {
    switch (type) {
        case Type::Settings: return 0;
        case Type::Server: return 1;  // url
        case Type::Window: return 2;  // width, height
    }
    return 0;
}

enum class Form { Object, List, ServerArray, Skipped };

struct Frame {
    Form form;
    Type type = Type::Settings;  // for Object and List
    unsigned seen = 0;           // Object: bit i set when field i was given; List: values so far
};

class SettingsHandler {
public:
    explicit SettingsHandler(Settings& out) : out_(out) {}

    const std::string& error() const { return error_; }

    bool null() {
        const Slot slot = take_slot();
        return slot == Slot::Unknown || wrong_kind(slot, "null");  // null is never a field's value
    }

    bool boolean(bool value) {
        const Slot slot = take_slot();
        if (slot == Slot::Unknown) return true;
        if (slot == Slot::AutoOpen) return out_.auto_open = value, true;
        if (slot == Slot::Maximized) return out_.window.maximized = value, true;
        return wrong_kind(slot, "a boolean");
    }

    bool number_integer(Json::number_integer_t value) {
        // Only a token with a minus sign arrives here: never valid for an unsigned field.
        const Slot slot = take_slot();
        if (slot == Slot::Unknown) return true;
        if (is_float(slot)) return set_float(slot, static_cast<double>(value));
        return wrong_kind(slot, "a signed number");
    }

    bool number_unsigned(Json::number_unsigned_t value) {
        // Digits only, and within 64 bits: larger integers arrive as number_float.
        const Slot slot = take_slot();
        switch (slot) {
            case Slot::Unknown: return true;
            case Slot::Version:
                if (value > std::numeric_limits<std::uint32_t>::max()) return fail("version out of range");
                out_.version = static_cast<std::uint32_t>(value);
                return true;
            case Slot::LastOk: server().last_ok = value; return true;
            case Slot::LastLatencyMs: server().last_latency_ms = value; return true;
            case Slot::LastOpened: server().last_opened = value; return true;
            default:
                if (is_float(slot)) return set_float(slot, static_cast<double>(value));
                return wrong_kind(slot, "a number");
        }
    }

    bool number_float(Json::number_float_t value, const std::string& /*token*/) {
        // A fraction, an exponent, or an integer beyond 64 bits: only the float fields take it.
        const Slot slot = take_slot();
        if (slot == Slot::Unknown) return true;
        if (is_float(slot)) return set_float(slot, value);
        return wrong_kind(slot, "a number with a fraction, an exponent or more than 64 bits");
    }

    bool string(std::string& value) {
        const Slot slot = take_slot();
        switch (slot) {
            case Slot::Unknown: return true;
            case Slot::Active: out_.active = std::move(value); return true;
            case Slot::Url: server().url = std::move(value); return true;
            case Slot::Label: server().label = std::move(value); return true;
            default: return wrong_kind(slot, "a string");
        }
    }

    bool binary(Json::binary_t&) { return fail("binary value"); }

    bool start_object(std::size_t) {
        const Slot slot = take_slot();
        switch (slot) {
            case Slot::Unknown: return push({Form::Skipped});
            case Slot::Root: return begin_settings(Form::Object);
            case Slot::Server: return begin_server(Form::Object);
            case Slot::Window: return begin_window(Form::Object);
            default: return wrong_kind(slot, "an object");
        }
    }

    bool start_array(std::size_t) {
        const Slot slot = take_slot();
        switch (slot) {
            case Slot::Unknown: return push({Form::Skipped});
            case Slot::Root: return begin_settings(Form::List);
            case Slot::Servers:
                out_.servers.clear();
                return push({Form::ServerArray});
            case Slot::Server: return begin_server(Form::List);
            case Slot::Window: return begin_window(Form::List);
            default: return wrong_kind(slot, "a list");
        }
    }

    bool key(std::string& key) {
        Frame& frame = stack_.back();
        if (frame.form == Form::Skipped) return true;
        const auto fields = fields_of(frame.type);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key == key) {  // byte for byte: case matters
                if (frame.seen & (1u << i)) return fail("field \"" + key + "\" given twice");
                frame.seen |= 1u << i;
                pending_ = fields[i].slot;
                return true;
            }
        }
        pending_ = Slot::Unknown;  // any value, and the same unknown key may come again
        return true;
    }

    bool end_object() { return end_container(); }
    bool end_array() { return end_container(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        return fail("invalid JSON at byte " + std::to_string(position) + ": " + ex.what());
    }

private:
    static bool is_float(Slot slot) { return slot == Slot::Width || slot == Slot::Height || slot == Slot::Zoom; }

    bool set_float(Slot slot, double value) {
        if (!std::isfinite(value)) return fail("number too large for a 64-bit float");
        if (slot == Slot::Width) out_.window.width = value;
        if (slot == Slot::Height) out_.window.height = value;
        if (slot == Slot::Zoom) out_.window.zoom = value;
        return true;
    }

    ServerProfile& server() { return out_.servers.back(); }

    bool begin_settings(Form form) {
        // A file that omits a field takes the field's own default, which for the version is 0.
        out_ = Settings{};
        out_.version = 0;
        return push({form, Type::Settings});
    }

    bool begin_server(Form form) {
        out_.servers.emplace_back();
        return push({form, Type::Server});
    }

    bool begin_window(Form form) {
        out_.window = WindowState{};
        return push({form, Type::Window});
    }

    bool push(Frame frame) {
        stack_.push_back(frame);
        return true;
    }

    bool end_container() {
        const Frame frame = stack_.back();
        stack_.pop_back();
        if (frame.form != Form::Object && frame.form != Form::List) return true;
        const std::size_t required = required_fields(frame.type);
        if (frame.form == Form::Object) {
            const unsigned mask = (1u << required) - 1;
            if ((frame.seen & mask) != mask) return fail("a required field is missing");
        } else if (frame.seen < required) {
            return fail("a list form lacks a required value");
        }
        return true;
    }

    // The slot of the value that starts now, from the container it stands in.
    Slot take_slot() {
        if (stack_.empty()) return Slot::Root;
        Frame& frame = stack_.back();
        switch (frame.form) {
            case Form::Skipped: return Slot::Unknown;
            case Form::ServerArray: return Slot::Server;
            case Form::Object: return pending_;
            case Form::List: {
                const auto fields = fields_of(frame.type);
                if (frame.seen >= fields.size()) return Slot::Excess;
                return fields[frame.seen++].slot;
            }
        }
        return Slot::Unknown;
    }

    bool wrong_kind(Slot slot, const char* what) {
        if (slot == Slot::Excess) return fail("a list form holds more values than the type has fields");
        return fail(std::string("unexpected ") + what);
    }

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    Settings& out_;
    std::vector<Frame> stack_;
    Slot pending_ = Slot::Unknown;
    std::string error_;
};

}  // namespace

std::expected<Settings, std::string> deserialize_settings(std::string_view text) {
    // The parser skips a byte-order mark and stops at a NUL byte as if the text ended there;
    // neither belongs in the file, so both are refused before it runs.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark");
    if (text.find('\0') != std::string_view::npos) return std::unexpected("NUL byte");

    Settings settings;
    SettingsHandler handler(settings);
    try {
        const bool ok = Json::sax_parse(text.begin(), text.end(), &handler, Json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
        if (!ok) return std::unexpected(handler.error().empty() ? std::string("invalid settings") : handler.error());
    } catch (const std::exception& e) {
        return std::unexpected(std::string("invalid settings: ") + e.what());
    }
    return settings;
}

}  // namespace zano::settings
