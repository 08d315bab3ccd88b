// The update banner: a box drawn by a fixed script in the page of the focused (else a visible)
// window. Titles and texts go in as plain text, never as markup.
#include <nlohmann/json.hpp>

#include "update/update.hpp"
#include "url/text.hpp"

namespace zano::update {

namespace {

// Run with the payload as `d`. It replaces an earlier banner of the page; its accept button
// navigates to the install route, which the navigation handlers turn into the installation.
constexpr std::string_view kBannerFunction =
    "var o=document.getElementById(\"zano-update-banner\");if(o)o.remove();"
    "var b=document.createElement(\"div\");b.id=\"zano-update-banner\";"
    "b.setAttribute(\"role\",\"alertdialog\");b.setAttribute(\"aria-live\",\"assertive\");"
    "b.style.cssText=\"position:fixed;right:18px;bottom:18px;z-index:2147483000;max-width:400px;"
    "padding:16px 18px;border-radius:14px;background:#0b2854;color:#fff;"
    "font:14px/1.45 system-ui,-apple-system,Segoe UI,sans-serif;box-shadow:0 14px 40px rgba(0,0,0,.35);"
    "border-left:5px solid #d96a32\";"
    "var t=document.createElement(\"strong\");t.textContent=d.title;"
    "t.style.cssText=\"display:block;font-size:15px;margin-bottom:4px\";b.appendChild(t);"
    "var x=document.createElement(\"div\");x.textContent=d.text;"
    "x.style.cssText=\"white-space:pre-wrap;opacity:.92;max-height:180px;overflow:auto\";b.appendChild(x);"
    "var r=document.createElement(\"div\");"
    "r.style.cssText=\"display:flex;gap:8px;justify-content:flex-end;margin-top:12px\";b.appendChild(r);"
    "function k(l,p){var e=document.createElement(\"button\");e.type=\"button\";e.textContent=l;"
    "e.style.cssText=\"border:0;border-radius:999px;padding:8px 16px;font:inherit;font-weight:700;cursor:pointer;\"+"
    "(p?\"background:#d96a32;color:#fff\":\"background:rgba(255,255,255,.14);color:#fff\");"
    "r.appendChild(e);return e}"
    "var h=typeof d.accept===\"string\"&&d.accept.length>0;"
    "k(h?\"Plus tard\":\"Fermer\",false).addEventListener(\"click\",function(){b.remove()});"
    "if(h){var a=k(d.accept,true);a.addEventListener(\"click\",function(){a.disabled=true;"
    "a.textContent=\"Préparation…\";window.location.href=d.route})}"
    "else{setTimeout(function(){if(b.isConnected)b.remove()},20000)}"
    "(document.body||document.documentElement).appendChild(b);";

// The first window whose query answers yes; a failed query counts as a no.
std::optional<std::string> first_window(const std::vector<std::string>& labels,
                                        const std::function<platform::Result<bool>(const std::string&)>& query) {
    for (const auto& label : labels)
        if (auto answer = query(label); answer && *answer) return label;
    return std::nullopt;
}

}  // namespace

std::string update_banner_json(const UpdateBanner& banner) {
    // nlohmann::json keeps its members sorted by key.
    nlohmann::json payload = {
        {"title", banner.title},
        {"text", banner.text},
        {"accept", banner.accept ? nlohmann::json(*banner.accept) : nlohmann::json(nullptr)},
        {"route", banner.route},
    };
    return text::json_text(payload);
}

std::string update_banner_script(const UpdateBanner& banner) {
    return "(function(d){" + std::string(kBannerFunction) + "})(" + update_banner_json(banner) + ");";
}

void show_update_banner(platform::App& app, const std::string& title, const std::string& text,
                        std::optional<std::string> accept) {
    const auto labels = app.list_windows();
    auto target = first_window(labels, [&](const std::string& label) { return app.is_window_focused(label); });
    if (!target) target = first_window(labels, [&](const std::string& label) { return app.is_window_visible(label); });
    if (!target) return;
    // A window closed since it was picked has nobody to show the banner to: dropped.
    (void)app.eval_in_webview(*target, update_banner_script({title, text, std::move(accept), kInstallRoute}));
}

}  // namespace zano::update
