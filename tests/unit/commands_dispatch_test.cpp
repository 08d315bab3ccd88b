// The command dispatcher: exact names, the local-page guard, and the order of argument reading
// and guard, for all ten commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands_test_support.hpp"

namespace zano::commands::testing {
namespace {

// A valid call of every command. The probing commands point at a port where nothing listens:
// they are refused before they would probe.
struct ValidCall {
    std::string name;
    Json args;
};
// This list has exactly one entry per command, ten in all. The select_server and remove_server
// URLs name the server that one_server stores, so those calls would succeed if they were not
// refused.
std::vector<ValidCall> all_commands() {
    return {
        {"desktop_state", Json::object()},
        {"claim_auto_open", Json::object()},
        {"check_active", Json::object()},
        {"probe_server", {{"address", "https://127.0.0.1:9/"}}},
        {"save_server", {{"address", "https://127.0.0.1:9/"}, {"label", "X"}}},
        {"select_server", {{"url", "https://a.example.org/"}}},
        {"remove_server", {{"url", "https://a.example.org/"}}},
        {"set_auto_open", {{"enabled", false}}},
        {"open_platform", {{"target", "mail"}}},
        {"check_update", Json::object()},
    };
}

// one_server holds a single stored server that is also active. Tests compare against it to show
// that nothing changed.
Settings one_server() {
    return ServerSettings().server("https://a.example.org/", "A").active("https://a.example.org/");
}

TEST(CommandDispatch, NamesMatchExactlyOrAreNotFound) {
    CommandsHarness h;
    // The names cover changed case, a trailing or leading space, truncation, a plural, a hyphen, a
    // missing underscore, the empty name and a trailing newline.
    const std::string names[] = {"Desktop_state", "DESKTOP_STATE", "desktop_state ", " desktop_state", "desktop_stat",
                                 "desktop", "check_updates", "save-server", "saveserver", "", "open_platform\n"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto answer = h.call(name);
        ASSERT_FALSE(answer.has_value());
        // The error embeds the name verbatim. "desktop_state " with its trailing space gives
        // "command desktop_state  not found", with two spaces.
        EXPECT_EQ(answer.error(), "command " + name + " not found");
    }
    // The dispatcher itself reports the name as unrecognised and answers nothing.
    auto responder_calls = std::make_shared<int>(0);
    // Counting increments one shared counter for every reply method. A reply of any kind would
    // therefore show up in responder_calls.
    struct Counting : platform::Responder {
        std::shared_ptr<int> calls;
        void resolve(Json) override { ++*calls; }
        void resolve_text(platform::JsonText) override { ++*calls; }
        void reject(std::string) override { ++*calls; }
    };
    auto responder = std::make_shared<Counting>();
    responder->calls = responder_calls;
    // dispatch_command returns false for the unrecognised name. With the counter still at zero,
    // the not-found message above is not produced by a reply through this responder.
    EXPECT_FALSE(dispatch_command(h.app(), platform::CommandCall("desktop_state ", Json::object(), "settings", responder)));
    EXPECT_EQ(*responder_calls, 0);
}

// Every command is refused in each window that is not "settings", and in "settings" whenever its
// page is not of the local scheme.
TEST(CommandDispatch, EveryCommandIsRefusedOutsideTheLocalPage) {
    CommandsHarness h(one_server());
    h.open_window("main", "https://a.example.org/dashboard/");
    h.open_window("window-1", "https://a.example.org/kavo/");
    h.open_window("popup-1", "https://a.example.org/cloud/");
    // A page of the local scheme counts only in the window "settings".
    h.open_window("window-2", "zano://localhost/index.html");
    const std::string refused_windows[] = {"main", "window-1", "popup-1", "window-2"};

    for (const auto& command : all_commands()) {
        SCOPED_TRACE(command.name);
        for (const auto& window : refused_windows) {
            SCOPED_TRACE(window);
            auto answer = h.call(command.name, command.args, window);
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), kLocalOnly);
        }
        // The settings window itself, once it shows a page that is not embedded.
        for (const std::string page : {"https://a.example.org/", "http://localhost/index.html", "about:blank"}) {
            SCOPED_TRACE(page);
            h.app().set_page_url("settings", page);
            auto answer = h.call(command.name, command.args);
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), kLocalOnly);
        }
        // The settings window is put back on the admitted local page once each command's cases are
        // done.
        h.app().set_page_url("settings", "zano://localhost/index.html");
    }
    // Nothing was changed, written, or opened by any of them.
    EXPECT_EQ(h.memory(), one_server());
    EXPECT_FALSE(h.file_exists());
    // The main window still shows its first URL, so open_platform navigated nothing while it was
    // being refused.
    EXPECT_EQ(h.app().window("main")->url, "https://a.example.org/dashboard/");
}

// When the calling window's address cannot be read, every command fails with kWindowUnavailable
// before it does anything else.
TEST(CommandDispatch, EveryCommandNeedsTheLocalWindowsAddress) {
    CommandsHarness h(one_server());
    // A failure that carries a message stands for an event loop that is shutting down.
    h.app().fail(Operation::WebviewUrl, "the event loop is closing");
    for (const auto& command : all_commands()) {
        SCOPED_TRACE(command.name);
        auto answer = h.call(command.name, command.args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), kWindowUnavailable);
        // A window that is gone answers the same way.
        h.app().fail(Operation::WebviewUrl, "");
        // The empty failure message stands for a window that no longer exists. It is paired with
        // an unknown label, and the answer is the same error.
        answer = h.call(command.name, command.args, "window-9");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), kWindowUnavailable);
        // The original failure is set again so the next command meets the same condition.
        h.app().fail(Operation::WebviewUrl, "the event loop is closing");
    }
    EXPECT_FALSE(h.file_exists());
}

TEST(CommandDispatch, TheLocalSchemeIsAdmittedWhateverItsHostPathOrQuery) {
    CommandsHarness h;
    for (const std::string page : {"zano://localhost/index.html", "zano://other/deep/page.html?x=1#top", "ZANO://LOCALHOST/"}) {
        SCOPED_TRACE(page);
        h.app().set_page_url("settings", page);
        auto answer = h.call("desktop_state");
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // No server is stored in this harness, so the active address is empty.
        EXPECT_EQ((*answer)["active"], "");
    }
}

TEST(CommandDispatch, ArgumentErrorsComeBeforeTheGuardAndChangeNothing) {
    CommandsHarness h(one_server());
    // A main window is opened so that calls from "main" reach the guard, which on its own would
    // answer kLocalOnly.
    h.open_window("main", "https://a.example.org/");
    struct Case {
        std::string name;
        Json args;
        std::string key;
        // kind chooses which argument reader computes the expected message, so the test never
        // restates the reader's own wording.
        enum { String, OptionalString, Bool, OptionalBool } kind;
    };
    // bool_arg rejects a missing value, null, the string "true" and the number 1. The optional
    // readers reject only a wrong type, because a null target is accepted in
    // OpenPlatformHandsItsReadArgumentsToTheOpening.
    const Case cases[] = {
        {"set_auto_open", Json::object(), "enabled", Case::Bool},
        {"set_auto_open", {{"enabled", nullptr}}, "enabled", Case::Bool},
        {"set_auto_open", {{"enabled", "true"}}, "enabled", Case::Bool},
        {"set_auto_open", {{"enabled", 1}}, "enabled", Case::Bool},
        {"select_server", Json::object(), "url", Case::String},
        {"select_server", {{"url", nullptr}}, "url", Case::String},
        {"remove_server", {{"url", 3}}, "url", Case::String},
        {"probe_server", Json::object(), "address", Case::String},
        {"save_server", {{"label", "X"}}, "address", Case::String},
        {"save_server", {{"address", "a.example.org"}, {"label", 5}}, "label", Case::OptionalString},
        {"open_platform", {{"offline", "yes"}}, "offline", Case::OptionalBool},
        {"open_platform", {{"target", 7}}, "target", Case::OptionalString},
        // `offline` is read first: both malformed gives its message.
        {"open_platform", {{"offline", 1}, {"target", 7}}, "offline", Case::OptionalBool},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        // The reader's own message for these arguments.
        platform::CommandCall reader(c.name, c.args, "main", nullptr);
        // The reader is built with a null responder because it is used only to read arguments and
        // never to reply.
        std::string expected;
        switch (c.kind) {
            case Case::String: expected = reader.string_arg(c.key).error(); break;
            case Case::OptionalString: expected = reader.optional_string_arg(c.key).error(); break;
            case Case::Bool: expected = reader.bool_arg(c.key).error(); break;
            case Case::OptionalBool: expected = reader.optional_bool_arg(c.key).error(); break;
        }
        // The same argument message comes back from "main" as from "settings". The arguments are
        // therefore read before the guard would answer kLocalOnly.
        for (const std::string window : {"settings", "main"}) {
            auto answer = h.call(c.name, c.args, window);
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), expected) << window;
        }
    }
    // No case changed memory or wrote a file.
    EXPECT_EQ(h.memory(), one_server());
    EXPECT_FALSE(h.file_exists());
}

// check_update answers null straight away, even with no server stored and without writing
// settings.
TEST(CommandDispatch, CheckUpdateAnswersNullAtOnceEvenWithoutAServer) {
    CommandsHarness h;
    auto answer = h.call("check_update");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_FALSE(h.file_exists());
}

TEST(CommandDispatch, OpenPlatformHandsItsReadArgumentsToTheOpening) {
    // Without a server the opening refuses, whatever the target: the refusal reaches the page.
    CommandsHarness h;
    // All three argument sets pass reading, including a null target, so each one reaches the
    // opening, which refuses with kNoServer.
    for (Json args : {Json::object(), Json{{"target", "mail"}}, Json{{"offline", true}, {"target", nullptr}}}) {
        SCOPED_TRACE(args.dump());
        auto answer = h.call("open_platform", args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), kNoServer);
    }
    // With one, the main platform window opens and the answer is null.
    CommandsHarness with_server(one_server());
    // A null offline is accepted as well. With a server stored, the opening creates the "main"
    // window.
    auto answer = with_server.call("open_platform", {{"target", "mail"}, {"offline", nullptr}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->is_null());
    ASSERT_TRUE(with_server.app().window("main").has_value());
}

}  // namespace
}  // namespace zano::commands::testing
