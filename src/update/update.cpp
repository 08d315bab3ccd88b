// The update check and the pending update.
#include "update/update.hpp"

#include "config/config.hpp"
#include "settings/settings.hpp"
#include "update/pending.hpp"
#include "url/url.hpp"

namespace zano::update {

namespace {

constexpr const char* kNoUpdateServer =
    "Aucun serveur de mises à jour n'est connu de cette application. Connectez-vous à un serveur ZANO en https "
    "(menu de l'application), puis recommencez.";

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The address whose origin serves the updates: the build's fixed base, or else the active
// server. nullopt when there is none (no server, an address that is not valid).
std::optional<std::string> update_base(platform::App& app) {
    const std::string_view fixed = trim(kBuildTimeUpdateBase);
    if (!fixed.empty()) return std::string(fixed);
    auto state = app.lookup_state<settings::AppState>();
    if (!state) return std::nullopt;
    auto address = settings::active_server_address(settings::settings_snapshot(*state).active);
    if (!address) return std::nullopt;
    return address->href();
}

}  // namespace

void delayed_update_check(platform::App& app) {
    app.sleep_for(kFirstCheckDelay);
    start_update_check(app, CheckMode::Silent);
}

void start_update_check(platform::App& app, CheckMode mode) {
    app.spawn_task([&app, mode] { run_update_check(app, mode); });
}

std::optional<std::string> update_endpoint(std::string_view base) {
    auto parsed = url::parse_url(base);
    if (!parsed || parsed->scheme != "https" || !parsed->host) return std::nullopt;
    // The origin drops any path of the base, and writes the port only when it is not 443.
    const std::string endpoint = parsed->origin() + std::string(kEndpointPath) + std::string(kUpdateChannel) +
                                 "/{{target}}/{{arch}}/{{current_version}}/";
    auto checked = url::parse_url(endpoint);
    if (!checked) return std::nullopt;
    return checked->href();
}

std::string update_method_text(platform::UpdateMethod method) {
    switch (method) {
        case platform::UpdateMethod::Replace: return {};
        case platform::UpdateMethod::SystemPackage:
            return "Cette copie a été installée par le paquet Debian : installez la nouvelle version avec le "
                   "gestionnaire de paquets du système.";
        case platform::UpdateMethod::NewArchive:
            return "Cette copie ne peut pas se mettre à jour elle-même : installez la nouvelle version à partir de "
                   "son archive.";
    }
    return {};
}

void run_update_check(platform::App& app, CheckMode mode) {
    const std::string product = config::kProductName;
    const auto tell = [&](const std::string& text) {
        if (mode == CheckMode::Interactive) show_update_banner(app, product, text, std::nullopt);
    };

    auto base = update_base(app);
    auto endpoint = base ? update_endpoint(*base) : std::nullopt;
    if (!endpoint) return tell(kNoUpdateServer);

    platform::UpdaterOptions options;
    options.endpoints = {*endpoint};
    options.timeout = kRequestTimeout;
    auto updater = app.updater().build_updater(std::move(options));
    if (!updater) return tell("La recherche de mise à jour n'a pas pu démarrer : " + updater.error());

    auto found = (*updater)->check_for_update();
    if (!found) return tell("Le serveur des mises à jour ne répond pas : " + found.error());
    if (!*found) return tell(product + " est à jour.");

    platform::Update update = std::move(**found);
    const std::string notes(trim(update.notes.value_or("")));
    const std::string offer = "Version " + update.version + " disponible (vous utilisez la " + update.current_version +
                              ").\n" + notes + (notes.empty() ? "" : "\n");
    // Decided before any download: a copy that cannot replace itself gets no button that
    // could not work, and nothing is left pending for the install route to fetch.
    const std::string elsewhere = update_method_text(app.updater().update_method());
    if (!elsewhere.empty())
        return show_update_banner(app, "Mise à jour de " + product, offer + elsewhere, std::nullopt);
    if (auto pending = app.lookup_state<Pending>()) pending->put(std::move(update));
    show_update_banner(app, "Mise à jour de " + product,
                       offer + "Vos espaces hors connexion, vos envois en attente et vos réglages sont conservés.",
                       "Mettre à jour");
}

}  // namespace zano::update
