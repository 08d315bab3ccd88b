// Commands running at the same time: many saves of a few addresses, in-place commands during
// saves, and a dispatcher that never waits for a probe. Also run under ThreadSanitizer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands_test_support.hpp"

namespace zano::commands::testing {
namespace {

using namespace std::chrono_literals;

// Before each test the fixture clears the environment's proxies and starts twenty local HTTPS
// servers. Twenty is more than the twelve entries the stored list can hold, so saving every
// address is sure to fill it.
class CommandsConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        env_.clear_proxies();
        for (int i = 0; i < kAddresses; ++i) servers_.push_back(start_server());
    }

    // Indices wrap around the twenty servers, so address(23) is servers_[3]. Sixty-four saves
    // therefore hit addresses 0 to 3 four times each and the other sixteen three times each.
    std::string address(int i) const { return servers_[static_cast<std::size_t>(i % kAddresses)]->address(); }

    // This is a linear scan over the fixture's servers. It keeps the check free of any assumption
    // about the order in which saves reached the list.
    bool is_one_of_ours(const std::string& url) const {
        for (const auto& server : servers_)
            if (server->address() == url) return true;
        return false;
    }

    // What must hold of the settings whatever order the commands took the lock in.
    void expect_consistent(CommandsHarness& h) {
        // This is one snapshot of the settings in memory. Every check below reads this copy, so a
        // command still running cannot change it between two checks.
        const Settings memory = h.memory();
        // Twelve is the stored-list cap that AThirteenthServerDropsTheOldest shows. Concurrent
        // saves must never push the list past it.
        EXPECT_LE(memory.servers.size(), 12u);
        std::set<std::string> seen;
        for (const auto& server : memory.servers) {
            // insert reports false for a URL already in the set. An address saved twice would
            // therefore be stored as two entries and fail here.
            EXPECT_TRUE(seen.insert(server.url).second) << "twice: " << server.url;
            EXPECT_TRUE(is_one_of_ours(server.url)) << server.url;
        }
        // The active address may be empty, as after removals. Otherwise it must name an entry that
        // is still stored.
        EXPECT_TRUE(memory.active.empty() || seen.contains(memory.active)) << memory.active;
        // The file must equal the final memory state. The last write on disk must therefore match
        // the last change in memory, whatever order the commands finished in.
        EXPECT_EQ(h.file(), memory);
    }

    static constexpr int kAddresses = 20;

private:
    // env_ is declared before servers_, so the servers are destroyed first and env_ is destroyed
    // last.
    test_support::ScopedEnv env_;
    std::vector<std::unique_ptr<test_support::HttpsTestServer>> servers_;
};

TEST_F(CommandsConcurrency, SixtyFourSavesOverTwentyAddressesLeaveOneEntryPerAddress) {
    // There are eight caller threads and each issues eight saves. Thread t takes indices t, t+8, …
    // up to 63, so thread 3 issues 3, 11, …, 59.
    constexpr int kSaves = 64;
    constexpr int kCallers = 8;
    CommandsHarness h;

    // Several page calls arrive at once, each from its own thread.
    std::vector<std::future<Result<Json>>> answers(kSaves);
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        // Each thread writes only its own slots of answers. The vector is sized before any thread
        // starts, so it never reallocates, and no two threads touch the same future.
        callers.emplace_back([&, t] {
            for (int i = t; i < kSaves; i += kCallers)
                answers[static_cast<std::size_t>(i)] = h.app().invoke_async(
                    "settings", "save_server", {{"address", address(i)}, {"label", "Save " + std::to_string(i)}});
        });
    }
    // Every invoke_async has been issued before wait_for_tasks is called. Waiting earlier could
    // return while some saves were not yet queued.
    for (auto& caller : callers) caller.join();
    h.app().wait_for_tasks();

    for (int i = 0; i < kSaves; ++i) {
        SCOPED_TRACE(i);
        auto answer = answers[static_cast<std::size_t>(i)].get();
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ((*answer)["diagnostic"]["backend_ok"], true);
        // Each answer shows the server it saved, first and active, in a list of distinct entries.
        const Json& state = (*answer)["state"];
        // The answer carries the state as it stood right after its own save. Its address is active
        // there even if later saves have since changed the stored settings.
        EXPECT_EQ(state["active"], address(i));
        EXPECT_LE(state["servers"].size(), 12u);
        std::set<std::string> urls;
        for (const auto& server : state["servers"]) urls.insert(server["url"].get<std::string>());
        // A set smaller than the list would mean one URL appears twice in that answer's state.
        EXPECT_EQ(urls.size(), state["servers"].size());
    }

    const Settings memory = h.memory();
    // Twenty addresses all saved: the list is full.
    EXPECT_EQ(memory.servers.size(), 12u);
    // The save that finished last leaves its server both active and first in the list.
    EXPECT_EQ(memory.active, memory.servers.front().url);
    expect_consistent(h);
}

TEST_F(CommandsConcurrency, InPlaceCommandsAndChecksInterleaveWithSaves) {
    // The settings start with address(0) stored as active, so the first select, remove and check
    // calls have something to act on.
    const Settings initial = ServerSettings().server(address(0), "Zero", 0, 0, 1700000000).active(address(0));
    CommandsHarness h(initial);

    std::vector<std::future<Result<Json>>> saves;
    // Forty saves are issued from the main thread before any page thread starts, so each of the
    // twenty addresses is saved twice.
    for (int i = 0; i < 40; ++i)
        saves.push_back(h.app().invoke_async("settings", "save_server", {{"address", address(i)}}));

    // select_server and remove_server may name an address that is not stored at that moment.
    // Together with kNoServer for check_active, these are the only failures the test tolerates.
    const std::set<std::string> acceptable_failures{kUnknownServer};
    // The counters are atomic because all four page threads update them.
    std::atomic<int> unexpected{0};
    std::atomic<int> pages_done{0};
    std::vector<std::thread> pages;
    for (int t = 0; t < 4; ++t) {
        pages.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                std::vector<std::future<Result<Json>>> calls;
                // Thread t selects address(i+t), and enabled alternates with the parity of i+t.
                calls.push_back(h.app().invoke_async("settings", "select_server", {{"url", address(i + t)}}));
                calls.push_back(h.app().invoke_async("settings", "set_auto_open", {{"enabled", (i + t) % 2 == 0}}));
                calls.push_back(h.app().invoke_async("settings", "desktop_state"));
                // Removal happens when i is 0, 5, 10, 15 or 20. The address is address(i*3+t), so
                // i=20 on thread 3 removes address(63), which is servers_[3].
                if (i % 5 == 0) calls.push_back(h.app().invoke_async("settings", "remove_server", {{"url", address(i * 3 + t)}}));
                // check_active runs only when i is 0, 8, 16 or 24.
                if (i % 8 == 0) calls.push_back(h.app().invoke_async("settings", "check_active"));
                // Every call of one iteration is awaited before the next iteration starts. Each
                // page thread therefore has at most five calls in flight.
                for (auto& call : calls) {
                    auto answer = call.get();
                    if (!answer && !acceptable_failures.contains(answer.error()) && answer.error() != kNoServer)
                        ++unexpected;
                }
            }
            ++pages_done;
        });
    }
    // Page calls arrive on the main thread, which this test plays meanwhile.
    h.app().run_main_thread_until([&] { return pages_done.load() == 4; });
    for (auto& page : pages) page.join();
    h.app().wait_for_tasks();
    // Every save must still succeed, however the in-place commands interleaved with it.
    for (auto& save : saves) {
        auto answer = save.get();
        ASSERT_TRUE(answer.has_value()) << answer.error();
    }
    EXPECT_EQ(unexpected.load(), 0);
    expect_consistent(h);
}

TEST(CommandsConcurrencyDispatch, ProbingCommandsLeaveTheDispatcherAtOnceAndRunTogether) {
    test_support::ScopedEnv env;
    env.clear_proxies();
    std::atomic<bool> released{false};
    // The handler holds each request, pausing 5 ms at a time until released is set. It returns
    // without answering when pause reports false, and after release it sends a normal discovery
    // body.
    auto held = test_support::HttpsTestServer::start(
        local_identity(), [&](const test_support::ReceivedRequest&, test_support::ServerConnection& connection) {
            while (!released.load())
                if (!connection.pause(5ms)) return;
            connection.send(test_support::http_response(200, kDiscovery));
        });
    // The held server is the active one, so check_active, probe_server and save_server all send
    // their request to it.
    const Settings initial = ServerSettings().server(held->address(), "Held").active(held->address());
    CommandsHarness h(initial);

    auto check = h.app().invoke_async("settings", "check_active");
    auto probe = h.app().invoke_async("settings", "probe_server", {{"address", held->address()}});
    auto save = h.app().invoke_async("settings", "save_server", {{"address", held->address()}, {"label", "Nouveau"}});

    // The three are in flight together: the server holds all three requests at once.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    h.app().run_main_thread_until(
        [&] { return held->requests().size() >= 3 || std::chrono::steady_clock::now() >= deadline; });
    ASSERT_EQ(held->requests().size(), 3u);

    // Meanwhile the dispatcher answers in-place commands, and the settings lock is free.
    auto state = h.app().invoke_async("settings", "set_auto_open", {{"enabled", false}});
    // A zero wait that is already ready shows the answer was produced inside invoke_async itself.
    // The pending save did not block it on the settings lock.
    ASSERT_EQ(state.wait_for(0s), std::future_status::ready);
    auto changed = state.get();
    ASSERT_TRUE(changed.has_value()) << changed.error();
    EXPECT_EQ((*changed)["auto_open"], false);
    // None of the three can have an answer yet, because the server has not replied to any of them.
    for (auto* pending : {&check, &probe, &save}) EXPECT_EQ(pending->wait_for(0s), std::future_status::timeout);

    // Setting the flag lets all three held handlers leave their pause loop and send the discovery
    // response.
    released = true;
    h.app().wait_for_tasks();
    for (auto* done : {&check, &probe}) {
        auto answer = done->get();
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ((*answer)["backend_ok"], true);
    }
    auto saved = save.get();
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ((*saved)["state"]["servers"][0]["label"], "Nouveau");
    // The save began before set_auto_open changed the setting, yet its state shows false. The save
    // therefore applies its change to the settings as they are after the probe, not as they were
    // when it started.
    EXPECT_EQ((*saved)["state"]["auto_open"], false);
}

}  // namespace
}  // namespace zano::commands::testing
