// Speed and allocations of the page-title handler, per title of the platform's convention,
// beside copying the same title string in the same run (batches interleaved). The handler
// runs on an application whose window operations do nothing, so the figure is the handler's
// own work: reading the title, the two swaps and building the window title.
//
// Goal: at most 1 µs a title, and no allocation beyond the window title text (at most one
// per call, none for titles short enough for the string's own buffer).
//
// Usage: attention_bench
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "attention/attention.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace zano;

volatile std::size_t sink;

// An application whose every operation succeeds at once and keeps nothing.
class QuietApp final : public platform::App {
public:
    bool focused = true;

protected:
    const platform::AppContext& context_impl() const override { std::abort(); }
    const platform::OsInfo& os_impl() const override { std::abort(); }
    // The bench plays the main thread and has no loop: what is queued runs at once, so that a
    // notification is answered at once, as a service on an idle bus would, and every rise in
    // the background is sent rather than merged.
    bool on_main_thread_impl() const override { return true; }
    void post_impl(std::function<void()> work) override { work(); }
    bool has_window_impl(const std::string&) override { return true; }
    std::vector<std::string> window_labels_impl() override { return {}; }
    platform::Status build_window_impl(platform::WindowOptions) override { return {}; }
    void set_window_event_handler_impl(const std::string&, std::function<void(platform::WindowEvent&)>) override {}
    platform::Status show_window_impl(const std::string&) override { return {}; }
    platform::Status unminimize_window_impl(const std::string&) override { return {}; }
    platform::Status focus_window_impl(const std::string&) override { return {}; }
    platform::Status hide_window_impl(const std::string&) override { return {}; }
    platform::Status close_window_impl(const std::string&) override { return {}; }
    platform::Result<bool> is_window_focused_impl(const std::string&) override { return focused; }
    platform::Result<bool> is_window_visible_impl(const std::string&) override { return true; }
    platform::Result<bool> is_window_maximized_impl(const std::string&) override { return false; }
    platform::Result<platform::PhysicalSize> window_inner_size_impl(const std::string&) override {
        return platform::PhysicalSize{};
    }
    platform::Result<double> window_scale_factor_impl(const std::string&) override { return 1.0; }
    platform::Status set_window_title_impl(const std::string&, const std::string& title) override {
        sink = title.size();
        return {};
    }
    platform::Status set_badge_count_impl(std::optional<std::int64_t> count) override {
        sink = static_cast<std::size_t>(count.value_or(0));
        return {};
    }
    platform::Status request_user_attention_impl(const std::string&, std::optional<platform::AttentionKind>) override {
        return {};
    }
    platform::Status eval_in_webview_impl(const std::string&, const std::string&) override { return {}; }
    platform::Result<std::string> webview_url_impl(const std::string&) override { return std::string(); }
    platform::Status navigate_webview_impl(const std::string&, const std::string&) override { return {}; }
    platform::Status set_webview_zoom_impl(const std::string&, double) override { return {}; }
    platform::Status print_webview_impl(const std::string&) override { return {}; }
    void spawn_task_impl(std::function<void()>) override {}
    platform::Status spawn_thread_impl(std::string, std::size_t, std::function<void()>) override { return {}; }
    void sleep_for_impl(std::chrono::milliseconds) override {}
    void post_notification_impl(const std::string&, const std::string& body,
                                std::function<void(const platform::Status&)> done) override {
        sink = body.size();
        done({});
    }
    platform::Result<std::filesystem::path> standard_dir_impl(platform::StandardDir) override {
        return std::filesystem::path();
    }
    platform::Result<std::filesystem::path> hold_free_file_impl(
        const std::filesystem::path& first, const std::function<std::filesystem::path(unsigned)>&) override {
        return first;
    }
    std::optional<std::string> env_var_impl(const std::string&) override { return std::nullopt; }
    platform::Status run_process_impl(const std::string&, const std::vector<std::string>&) override { return {}; }
    // The title handler never updates the application.
    platform::UpdaterFacility& updater_impl() override { std::abort(); }
    void restart_app_impl() override {}
    void quit_impl() override {}
};

struct Figure {
    double ns;
    double allocations;
};

// Median time per call over batches, ours and the baseline interleaved batch by batch, and
// the allocations per call.
std::pair<Figure, Figure> measure(const std::function<void()>& ours, const std::function<void()>& baseline) {
    constexpr int batches = 41, per_batch = 2000;
    std::vector<double> a, b;
    std::size_t allocs_a = 0, allocs_b = 0;
    for (int i = 0; i < batches; ++i) {
        for (int side = 0; side < 2; ++side) {
            const auto& run = side == 0 ? ours : baseline;
            const std::size_t before = allocations.load();
            const auto start = std::chrono::steady_clock::now();
            for (int k = 0; k < per_batch; ++k) run();
            const auto elapsed = std::chrono::steady_clock::now() - start;
            (side == 0 ? allocs_a : allocs_b) += allocations.load() - before;
            (side == 0 ? a : b).push_back(std::chrono::duration<double, std::nano>(elapsed).count() / per_batch);
        }
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double calls = static_cast<double>(batches) * per_batch;
    return {{median(a), allocs_a / calls}, {median(b), allocs_b / calls}};
}

}  // namespace

int main() {
    const std::string titles[] = {
        "(3) Kavo",
        "(99+) Kavo",
        "(007) Kavo",
        "( 3) Kavo",
        "(99999999999999999999) Kavo",
        "(-2) Kavo",
        "  (3) Kavo",
        "Kavo (3)",
        "📞 Réunion équipe · (2) Kavo",
        "📞📞 (2) Kavo",
        "📞 (2) Salle · Kavo",
        "📞",
        "📞 " + std::string(100, 'a') + " · (1) Kavo",
        "",
        "Tableau de bord — Messagerie Kavo — Espace de travail de l’équipe",
    };
    QuietApp app;
    app.manage_state(std::make_shared<attention::Attention>());
    const std::string label = "main";

    bool over_time = false, over_allocations = false;
    std::printf("%-44s %10s %10s %12s %12s\n", "title (window in front)", "ours (ns)", "copy (ns)", "ours allocs",
                "copy allocs");
    for (const auto& title : titles) {
        const auto [ours, copy] = measure([&] { attention::on_platform_title(app, label, title); },
                                          [&] {
                                              std::string copied = title;
                                              sink = copied.size();
                                          });
        std::string shown = title;
        if (shown.size() > 40) {
            std::size_t cut = 37;
            while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;  // whole characters
            shown = shown.substr(0, cut) + "…";
        }
        std::printf("%-44s %10.0f %10.0f %12.2f %12.2f\n", shown.c_str(), ours.ns, copy.ns, ours.allocations,
                    copy.allocations);
        over_time = over_time || ours.ns > 1000;
        // The window title text is the one allocation allowed.
        over_allocations = over_allocations || ours.allocations > 1.0;
    }

    // In the background a rise is announced on every other title: the notification's body is
    // built then, on top of the window title. Shown for reference.
    app.focused = false;
    const std::string up = "(4) Kavo", down = "(3) Kavo";
    bool flip = false;
    const auto [announced, copy] = measure(
        [&] {
            attention::on_platform_title(app, label, flip ? up : down);
            flip = !flip;
        },
        [&] {
            std::string copied = flip ? up : down;
            sink = copied.size();
        });
    std::printf("%-44s %10.0f %10.0f %12.2f %12.2f\n", "background, a rise every other title", announced.ns, copy.ns,
                announced.allocations, copy.allocations);

    std::printf("goal: at most 1000 ns and 1 allocation a title in front: %s\n",
                over_time || over_allocations ? "MISSED" : "met");
    return 0;
}
