// The installation of the pending update.
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "update/pending.hpp"
#include "update/update.hpp"

namespace zano::update {

namespace {

std::string configured_public_key(const platform::App& app) {
    if (!app.context().facility_settings) return {};
    const auto& settings = *app.context().facility_settings;
    if (settings.contains("updater") && settings["updater"].contains("pubkey") && settings["updater"]["pubkey"].is_string())
        return settings["updater"]["pubkey"].get<std::string>();
    return {};
}

}  // namespace

void start_update_install(platform::App& app) {
    app.spawn_task([&app] { install_pending_update(app); });
}

void install_pending_update(platform::App& app) {
    const std::string product = config::kProductName;
    // Taken out before any traffic: a second accept, or a second task, finds the slot empty.
    auto pending = app.lookup_state<Pending>();
    std::optional<platform::Update> update = pending ? pending->take() : std::nullopt;
    if (!update) return;

    const auto fail = [&](const std::string& error) {
        show_update_banner(app, product,
                           "La mise à jour n'a pas pu être installée : " + error + "\nL'application actuelle reste en place.",
                           std::nullopt);
    };
    auto& updater = app.updater();
    // The folder may have changed since the check (made read-only, say): asked again before a
    // download that could only end in a refusal.
    if (const std::string elsewhere = update_method_text(updater.update_method()); !elsewhere.empty())
        return fail(elsewhere);
    show_update_banner(app, "Mise à jour de " + product,
                       "Téléchargement et vérification en cours… L'application redémarrera toute seule.", std::nullopt);

    auto package = updater.download_update(*update);
    if (!package) return fail(package.error());
    // An unsigned, altered or foreign package stops here, before anything is installed.
    if (auto verified = updater.verify_update_signature(*package, update->signature, configured_public_key(app)); !verified)
        return fail(verified.error());
    if (auto installed = updater.install_update(*update, *package); !installed) return fail(installed.error());
    // Posted: the main loop restarts the program, and this task ends without waiting for it.
    app.restart_app();
}

}  // namespace zano::update
