#include "platform/platform.hpp"

#include <algorithm>

#include "url/url.hpp"

namespace zano::platform {

Result<MenuItem> App::new_submenu(const std::string& title) {
    MenuItem m;
    m.kind = MenuItem::Kind::Submenu;
    m.text = title;
    return m;
}

Result<MenuItem> App::menu_item(const std::string& id, const std::string& text,
                                const std::optional<std::string>& accelerator) {
    MenuItem m;
    m.kind = MenuItem::Kind::Item;
    m.id = id;
    m.text = text;
    m.accelerator = accelerator;
    return m;
}

Result<MenuItem> App::menu_separator() {
    MenuItem m;
    m.kind = MenuItem::Kind::Separator;
    return m;
}

Result<MenuItem> App::standard_menu_item(StandardMenuItem kind) {
    MenuItem m;
    m.kind = MenuItem::Kind::Standard;
    m.standard = kind;
    return m;
}

Result<MenuItem> App::build_submenu(MenuItem submenu, std::vector<MenuItem> items) {
    if (submenu.kind != MenuItem::Kind::Submenu) return std::unexpected(std::string("not a submenu"));
    submenu.items = std::move(items);
    return submenu;
}

Result<Menu> App::build_menu(std::vector<MenuItem> submenus) {
    for (const auto& submenu : submenus)
        if (submenu.kind != MenuItem::Kind::Submenu) return std::unexpected(std::string("a menu bar holds submenus only"));
    return Menu{std::move(submenus)};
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

void CommandCall::respond(Result<Answer> answer) const {
    if (!answer) {
        reject(std::move(answer.error()));
    } else if (auto* text = std::get_if<JsonText>(&*answer)) {
        resolve_text(std::move(*text));
    } else {
        resolve(std::get<Json>(std::move(*answer)));
    }
}

bool Builder::has_facility(Facility facility) const {
    return std::find(facilities_.begin(), facilities_.end(), facility) != facilities_.end();
}

RunResult Builder::build_and_run(std::shared_ptr<const AppContext> context) {
    auto created = create_app(std::move(context));
    if (!created) return std::unexpected(StartFailure{StartFailure::Step::Build, std::move(created).error()});
    if (const auto* handed = std::get_if<HandedOver>(&*created)) return RunEnd{RunEnd::Kind::HandedOver, handed->exit_code};
    App& app = *std::get<App*>(*created);

    for (auto& apply : initial_state_) apply(app);

    if (setup_) {
        if (auto done = setup_(app); !done)
            return std::unexpected(StartFailure{StartFailure::Step::Setup, std::move(done).error()});
    }

    // The menu goes into the windows that setup opened and into every later one.
    if (menu_builder_) {
        auto menu = menu_builder_(app);
        if (!menu)
            return std::unexpected(StartFailure{StartFailure::Step::Menu, "failed to build the menu: " + menu.error()});
        install_menu(app, std::move(*menu));
    }

    // A setup that opened no window leaves nothing to run for.
    if (app.list_windows().empty()) return RunEnd{RunEnd::Kind::NoWindow, exit_status(app)};
    return RunEnd{RunEnd::Kind::LoopEnded, run_loop(app)};
}

bool is_local_page_url(const std::string& text) {
    auto parsed = url::parse_url(text);
    return parsed && parsed->scheme == kLocalScheme;
}

std::optional<std::string> local_page_path(std::string_view text) {
    auto parsed = url::parse_url(text);
    // The local scheme is not one of the web's special schemes: its host is kept as written
    // and a backslash is no path separator, so in "zano://localhost\@x/" the host is "x".
    if (!parsed || parsed->scheme != kLocalScheme || parsed->host != "localhost" || parsed->port) return std::nullopt;
    return parsed->path.empty() ? std::string("/") : parsed->path;
}

}  // namespace zano::platform
