// The start-up sequence that every backend shares, and the threading rules of the platform
// interface as the test double keeps them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/fake_app.hpp"

namespace platform = zano::platform;
using zano::testing::FakeApp;
using zano::testing::FakeBuilder;

namespace {

platform::WindowOptions window(const std::string& label) {
    platform::WindowOptions options;
    options.label = label;
    options.page = platform::PageAddress::external("https://zano.example/");
    return options;
}

// ---- the start-up sequence ------------------------------------------------------------------

TEST(StartupSequence, EachStepDecidesHowTheRunEnds) {
    using Kind = platform::RunEnd::Kind;
    using Step = platform::StartFailure::Step;
    struct Case {
        const char* name;
        std::string build_error;
        bool setup_fails, setup_opens_window, menu_fails;
        std::optional<Kind> ended;
        std::optional<Step> failed;
        std::string message;
        bool setup_ran, menu_installed, loop_ran;
    };
    const std::vector<Case> cases = {
        {"a window: the loop runs", "", false, true, false, Kind::LoopEnded, {}, "", true, true, true},
        {"no window: nothing to run for", "", false, false, false, Kind::NoWindow, {}, "", true, true, false},
        {"the build fails: nothing runs", "no display", false, true, false, {}, Step::Build, "no display", false, false,
         false},
        {"setup fails: no menu, no loop", "", true, true, false, {}, Step::Setup, "setup refused", true, false, false},
        {"the menu fails: no loop", "", false, true, true, {}, Step::Menu, "failed to build the menu: menu refused", true,
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBuilder builder;
        builder.build_error = c.build_error;
        bool setup_ran = false;
        bool state_before_setup = false;
        std::vector<std::string> windows_seen_by_menu;
        builder.manage_state(std::make_shared<int>(7));
        builder.set_setup([&](platform::App& app) -> platform::Status {
            setup_ran = true;
            state_before_setup = app.lookup_state<int>() != nullptr;
            if (c.setup_opens_window) {
                if (auto built = app.build_window(window("settings")); !built) return built;
            }
            if (c.setup_fails) return std::unexpected(std::string("setup refused"));
            return {};
        });
        builder.set_menu_builder([&](platform::App& app) -> platform::Result<platform::Menu> {
            windows_seen_by_menu = app.list_windows();
            if (c.menu_fails) return std::unexpected(std::string("menu refused"));
            auto file = app.new_submenu("Fichier");
            if (!file) return std::unexpected(file.error());
            return app.build_menu({*file});
        });

        auto ended = builder.build_and_run(std::make_shared<platform::AppContext>());
        if (c.ended) {
            ASSERT_TRUE(ended.has_value()) << ended.error().message;
            EXPECT_EQ(ended->kind, *c.ended);
            EXPECT_EQ(ended->exit_code, 0);
        } else {
            ASSERT_FALSE(ended.has_value());
            EXPECT_EQ(ended.error().step, *c.failed);
            EXPECT_EQ(ended.error().message, c.message);
        }
        EXPECT_EQ(setup_ran, c.setup_ran);
        if (c.setup_ran) {
            EXPECT_TRUE(state_before_setup);
        }
        EXPECT_EQ(builder.installed_menu.has_value(), c.menu_installed);
        // The menu is built after setup, so that it reaches the windows setup opened.
        if (c.menu_installed && c.setup_opens_window) {
            EXPECT_EQ(windows_seen_by_menu, std::vector<std::string>{"settings"});
        }
        EXPECT_EQ(builder.loop_ran, c.loop_ran);
    }
}

TEST(StartupSequence, ARunWithoutWindowEndsWithTheStatusSetupAskedFor) {
    FakeBuilder builder;
    builder.set_setup([](platform::App& app) -> platform::Status {
        app.exit_app(3);
        return {};
    });
    auto ended = builder.build_and_run(std::make_shared<platform::AppContext>());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->kind, platform::RunEnd::Kind::NoWindow);
    EXPECT_EQ(ended->exit_code, 3);
}

// ---- threads ------------------------------------------------------------------------------

// An awaited operation called from a task waits for the main thread and then gets the real
// answer, errors included, as it does in the product.
TEST(MainThread, AwaitedOperationsFromATaskWaitForTheMainLoopAndAnswerTruly) {
    FakeApp app;
    ASSERT_TRUE(app.build_window(window("main")));
    std::promise<std::pair<platform::Status, platform::Status>> answers;
    auto answered = answers.get_future();
    app.spawn_task([&] { answers.set_value({app.show_window("main"), app.show_window("absent")}); });

    // Nothing has answered while the main thread has not run.
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(app.ops("main"), std::vector<std::string>{"build_window"});

    app.wait_for_tasks();
    auto [shown, missing] = answered.get();
    EXPECT_TRUE(shown.has_value());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "window not found: absent");
}

// Every operation on a window answers for a label that names none, before any backend
// work: the answer is the interface's, whatever the backend would have done (the double's
// failures included), and the backend is never asked.
TEST(MainThread, EveryWindowOperationAnswersForAMissingWindowItself) {
    using zano::testing::Operation;
    using Label = const std::string&;
    struct Case {
        Operation operation;
        std::function<platform::Status(platform::App&, Label)> call;
    };
    // The error of a query, as a status.
    auto status_of = [](const auto& result) -> platform::Status {
        if (result) return {};
        return std::unexpected(result.error());
    };
    const std::vector<Case> cases = {
        {Operation::ShowWindow, [](platform::App& app, Label l) { return app.show_window(l); }},
        {Operation::UnminimizeWindow, [](platform::App& app, Label l) { return app.unminimize_window(l); }},
        {Operation::FocusWindow, [](platform::App& app, Label l) { return app.focus_window(l); }},
        {Operation::HideWindow, [](platform::App& app, Label l) { return app.hide_window(l); }},
        {Operation::CloseWindow, [](platform::App& app, Label l) { return app.close_window(l); }},
        {Operation::IsWindowFocused, [&](platform::App& app, Label l) { return status_of(app.is_window_focused(l)); }},
        {Operation::IsWindowVisible, [&](platform::App& app, Label l) { return status_of(app.is_window_visible(l)); }},
        {Operation::IsWindowMaximized,
         [&](platform::App& app, Label l) { return status_of(app.is_window_maximized(l)); }},
        {Operation::WindowInnerSize, [&](platform::App& app, Label l) { return status_of(app.window_inner_size(l)); }},
        {Operation::WindowScaleFactor,
         [&](platform::App& app, Label l) { return status_of(app.window_scale_factor(l)); }},
        {Operation::SetWindowTitle, [](platform::App& app, Label l) { return app.set_window_title(l, "Titre"); }},
        {Operation::RequestUserAttention,
         [](platform::App& app, Label l) { return app.request_user_attention(l, platform::AttentionKind::Critical); }},
        {Operation::EvalInWebview, [](platform::App& app, Label l) { return app.eval_in_webview(l, "1"); }},
        {Operation::WebviewUrl, [&](platform::App& app, Label l) { return status_of(app.webview_url(l)); }},
        {Operation::NavigateWebview,
         [](platform::App& app, Label l) { return app.navigate_webview(l, "https://a.example/"); }},
        {Operation::SetWebviewZoom, [](platform::App& app, Label l) { return app.set_webview_zoom(l, 1.5); }},
        {Operation::PrintWebview, [](platform::App& app, Label l) { return app.print_webview(l); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(zano::testing::operation_name(c.operation));
        FakeApp app;
        ASSERT_TRUE(app.build_window(window("main")));
        app.fail(c.operation, "the backend was asked");
        app.clear_records();

        auto missing = c.call(app, "absent");
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error(), "window not found: absent");
        EXPECT_TRUE(app.records().empty());

        // The same call on an open window reaches the backend, which answers.
        auto reached = c.call(app, "main");
        ASSERT_FALSE(reached.has_value());
        EXPECT_EQ(reached.error(), "the backend was asked");
        EXPECT_EQ(app.ops(), std::vector<std::string>{std::string(zano::testing::operation_name(c.operation))});
    }
}

// Preparing a site's web process is awaited: from a task it is done on the main thread
// before the call returns, so that a window built after it finds the process.
TEST(MainThread, AWebProcessIsPreparedOnTheMainThreadBeforeTheCallReturns) {
    FakeApp app;
    std::promise<void> returned;
    auto done = returned.get_future();
    app.spawn_task([&] {
        app.prepare_web_process("https://a.example");
        returned.set_value();
    });
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(app.ops(), std::vector<std::string>{"spawn_task"});

    app.wait_for_tasks();
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    EXPECT_EQ(app.ops(), (std::vector<std::string>{"spawn_task", "prepare_web_process"}));
}

TEST(MainThread, PostedWorkRunsOnlyWhenTheMainLoopTurns) {
    FakeApp app;
    int ran = 0;
    app.run_on_main_thread([&] { ++ran; });
    EXPECT_EQ(ran, 0);  // also when posted from the main thread itself
    EXPECT_EQ(app.run_main_queue(), 1u);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(app.run_main_queue(), 0u);
}

// A restart asked for by a task (the installation of an update) is posted: the task goes on at
// once, without waiting for a main thread that may be waiting for it, and the restart is done
// only when the main loop turns, where the state the restart cleans up belongs.
TEST(MainThread, ARestartAskedByATaskIsDoneByTheMainLoop) {
    FakeApp app;
    std::promise<void> returned;
    auto done = returned.get_future();
    app.spawn_task([&] {
        app.restart_app();
        returned.set_value();
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the task waited for the main thread";
    EXPECT_EQ(app.ops(), std::vector<std::string>{"spawn_task"}) << "restarted off the main thread";

    app.wait_for_tasks();
    EXPECT_EQ(app.ops(), (std::vector<std::string>{"spawn_task", "restart_app"}));
}

// A page call made off the main thread is routed there, as page messages arrive in the product.
TEST(MainThread, PageCallsArriveOnTheMainThread) {
    FakeApp app;
    ASSERT_TRUE(app.build_window(window("settings")));
    std::atomic<bool> on_main{false};
    const auto main_thread = std::this_thread::get_id();
    app.set_command_handler([&](platform::App&, platform::CommandCall call) {
        on_main = std::this_thread::get_id() == main_thread;
        call.resolve(nullptr);
        return true;
    });
    std::future<platform::Result<platform::Json>> answer;
    std::thread page([&] { answer = app.invoke_async("settings", "ping"); });
    page.join();
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    app.run_main_queue();
    ASSERT_TRUE(answer.get().has_value());
    EXPECT_TRUE(on_main.load());
}

}  // namespace
