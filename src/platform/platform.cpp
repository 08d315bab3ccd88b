#include "platform/platform.hpp"

#include "url/url.hpp"

namespace zano::platform {

MenuItem new_submenu(std::string text, std::vector<MenuItem> items) {
    MenuItem m;
    m.kind = MenuItem::Kind::Submenu;
    m.text = std::move(text);
    m.items = std::move(items);
    return m;
}

MenuItem menu_item(std::string id, std::string text, std::string accelerator) {
    MenuItem m;
    m.kind = MenuItem::Kind::Item;
    m.id = std::move(id);
    m.text = std::move(text);
    m.accelerator = std::move(accelerator);
    return m;
}

MenuItem menu_separator() {
    MenuItem m;
    m.kind = MenuItem::Kind::Separator;
    return m;
}

MenuItem standard_menu_item(std::string role) {
    MenuItem m;
    m.kind = MenuItem::Kind::Standard;
    m.id = std::move(role);
    return m;
}

namespace {

const char* json_kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "number";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string arg_error(const std::string& command, const std::string& key, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

// Finds `key` in the call's arguments: nullptr when absent (or when the arguments are not
// an object, which the bridge never sends).
const Json* find_arg(const Json& args, const std::string& key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

Result<std::string> CommandCall::string_arg(const std::string& key) const {
    const Json* v = find_arg(args_, key);
    if (!v || v->is_null())
        return std::unexpected(arg_error(name_, key, "command " + name_ + " missing required key " + key));
    if (!v->is_string())
        return std::unexpected(arg_error(name_, key, std::string("invalid type: ") + json_kind(*v) + ", expected a string"));
    return v->get<std::string>();
}

Result<std::optional<std::string>> CommandCall::optional_string_arg(const std::string& key) const {
    const Json* v = find_arg(args_, key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string())
        return std::unexpected(arg_error(name_, key, std::string("invalid type: ") + json_kind(*v) + ", expected a string"));
    return std::optional<std::string>{v->get<std::string>()};
}

Result<bool> CommandCall::bool_arg(const std::string& key) const {
    const Json* v = find_arg(args_, key);
    if (!v || v->is_null())
        return std::unexpected(arg_error(name_, key, "command " + name_ + " missing required key " + key));
    if (!v->is_boolean())
        return std::unexpected(arg_error(name_, key, std::string("invalid type: ") + json_kind(*v) + ", expected a boolean"));
    return v->get<bool>();
}

Result<std::optional<bool>> CommandCall::optional_bool_arg(const std::string& key) const {
    const Json* v = find_arg(args_, key);
    if (!v || v->is_null()) return std::optional<bool>{};
    if (!v->is_boolean())
        return std::unexpected(arg_error(name_, key, std::string("invalid type: ") + json_kind(*v) + ", expected a boolean"));
    return std::optional<bool>{v->get<bool>()};
}

void CommandCall::respond(Result<Json> answer) const {
    if (answer)
        resolve(std::move(*answer));
    else
        reject(std::move(answer.error()));
}

bool is_local_page_url(const std::string& text) {
    auto parsed = url::parse_url(text);
    return parsed && parsed->scheme == kLocalScheme;
}

}  // namespace zano::platform
