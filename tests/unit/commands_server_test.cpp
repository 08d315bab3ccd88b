// check_active, probe_server and save_server against real HTTPS servers on 127.0.0.1, with
// real settings files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands/desktop_state.hpp"
#include "commands/early_check.hpp"
#include "commands_test_support.hpp"
#include "probe/probe.hpp"

namespace zano::commands::testing {
namespace {

using namespace std::chrono_literals;

// repeat concatenates piece the given number of times; zero or fewer times gives an empty string.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// urls returns the stored URLs in list order, so comparing two results checks order as well as
// content.
std::vector<std::string> urls(const Settings& s) {
    std::vector<std::string> out;
    for (const auto& server : s.servers) out.push_back(server.url);
    return out;
}

std::string host_label(const test_support::HttpsTestServer& server) {
    return "127.0.0.1:" + std::to_string(server.port());
}

class ServerCommands : public ::testing::Test {
protected:
    void SetUp() override { env_.clear_proxies(); }

    // A full success, as the probe words it.
    static void expect_verified(const Json& diagnostic, const std::string& url) {
        // url is the canonical address that was probed, which is not necessarily the text that was
        // typed.
        EXPECT_EQ(diagnostic["url"], url);
        EXPECT_EQ(diagnostic["address_ok"], true);
        EXPECT_EQ(diagnostic["web_ok"], true);
        EXPECT_EQ(diagnostic["backend_ok"], true);
        // The message embeds the reported latency, so a latency of 42 gives "Connexion vérifiée en
        // 42 ms."
        EXPECT_EQ(diagnostic["message"],
                  "Connexion vérifiée en " + std::to_string(diagnostic["latency_ms"].get<std::uint64_t>()) + " ms.");
    }

private:
    test_support::ScopedEnv env_;
};

// ---- probe_server ---------------------------------------------------------------------------

TEST_F(ServerCommands, ProbeServerAnswersTheDiagnosticAndStoresNothing) {
    // The stored server is some other address, so the probe must leave it exactly as it was.
    auto zano = start_server();
    const Settings initial = ServerSettings().server("https://a.example.org/", "A").active("https://a.example.org/");
    CommandsHarness h(initial);

    // Typed without scheme and path, with spaces: probed at its canonical address.
    auto answer = h.call("probe_server", {{"address", "  127.0.0.1:" + std::to_string(zano->port()) + "/ignored "}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    expect_verified(*answer, zano->address());
    // Exactly one request reaches the server, and its target is /mobile/setup/ whatever path was
    // typed.
    ASSERT_EQ(zano->requests().size(), 1u);
    EXPECT_EQ(zano->requests()[0].target, "/mobile/setup/");
    // probe_server neither changes memory nor creates a settings file.
    EXPECT_EQ(h.memory(), initial);
    EXPECT_FALSE(h.file_exists());
}

TEST_F(ServerCommands, RefusedAddressesAreAFailedDiagnosticForProbeAndARejectionForSave) {
    // The inputs are empty text, spaces only (including a non-ASCII space), a scheme with no host,
    // plain HTTP, embedded credentials and an empty query or fragment.
    const std::pair<std::string, std::string> cases[] = {
        {"", kEmptyAddress},
        {" \xE3\x80\x80 ", kEmptyAddress},
        {"https://", kInvalidAddress},
        {"http://127.0.0.1/", kNotPlainHttps},
        {" https://user:pw@a.example.org/ ", kNotPlainHttps},
        {"a.example.org/?", kNotPlainHttps},
        {"a.example.org/#", kNotPlainHttps},
    };
    CommandsHarness h;
    for (const auto& [typed, message] : cases) {
        SCOPED_TRACE(typed);
        auto probed = h.call("probe_server", {{"address", typed}});
        ASSERT_TRUE(probed.has_value()) << probed.error();
        // The text exactly as typed, not trimmed nor completed.
        Json expected = {{"url", typed}, {"address_ok", false}, {"web_ok", false}, {"backend_ok", false},
                         {"latency_ms", 0},  {"message", message}};
        // Comparing dumps checks key order as well as values. The probe's failed diagnostic has
        // every flag false and a latency of 0.
        EXPECT_EQ(probed->dump(), expected.dump());

        // The same text makes save_server reject with the very message that the probe put into its
        // diagnostic.
        auto saved = h.call("save_server", {{"address", typed}, {"label", "X"}});
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), message);
    }
    // Neither command stored anything, so memory stays default-constructed and no file exists.
    EXPECT_EQ(h.memory(), Settings{});
    EXPECT_FALSE(h.file_exists());
}

// ---- save_server ----------------------------------------------------------------------------

TEST_F(ServerCommands, SaveServerStoresTheServerFirstAndActiveAndAnswersDiagnosticAndState) {
    // The initial server has nonzero counters and auto_open is false, so the test can see that the
    // save leaves both untouched.
    auto zano = start_server();
    const Settings initial = ServerSettings()
                                 .server("https://a.example.org/", "A", 5, 6, 7)
                                 .active("https://a.example.org/")
                                 .auto_open(false);
    CommandsHarness h(initial);

    // before and after bracket the call, so last_ok must be a time taken during the save.
    const auto before = settings::unix_now();
    auto answer = h.call("save_server", {{"address", zano->address()}, {"label", "Campus"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto after = settings::unix_now();

    const Settings memory = h.memory();
    ASSERT_EQ(memory.servers.size(), 2u);
    const ServerProfile& saved = memory.servers[0];
    EXPECT_EQ(saved.url, zano->address());
    EXPECT_EQ(saved.label, "Campus");
    EXPECT_GE(saved.last_ok, before);
    EXPECT_LE(saved.last_ok, after);
    // The address is new, so it has never been opened.
    EXPECT_EQ(saved.last_opened, 0u);
    // The older server moves to second place unchanged, keeping all of its fields.
    EXPECT_EQ(memory.servers[1], initial.servers[0]);
    EXPECT_EQ(memory.active, zano->address());
    EXPECT_FALSE(memory.auto_open);
    EXPECT_EQ(h.file(), memory);

    // {"diagnostic":…,"state":…}: the diagnostic as probed, the state as desktop_state shows it.
    ASSERT_TRUE(answer->is_object());
    // The answer has exactly two keys, with diagnostic first.
    ASSERT_EQ(answer->size(), 2u);
    EXPECT_EQ(answer->begin().key(), "diagnostic");
    const Json& diagnostic = (*answer)["diagnostic"];
    expect_verified(diagnostic, zano->address());
    // The stored latency is the latency the diagnostic reported.
    EXPECT_EQ(saved.last_latency_ms, diagnostic["latency_ms"].get<std::uint64_t>());
    auto state = h.call("desktop_state");
    ASSERT_TRUE(state.has_value());
    std::string diagnostic_text;
    // The diagnostic is serialised again from the stored values. The answer below must therefore
    // embed this exact text.
    ASSERT_TRUE(probe::write_diagnostic(
        probe::ServerDiagnostic{zano->address(), true, true, true, saved.last_latency_ms,
                                diagnostic["message"].get<std::string>()},
        diagnostic_text));
    // The whole answer is byte-equal to the diagnostic followed by the state that desktop_state
    // returns afterwards.
    EXPECT_EQ(answer->dump(), "{\"diagnostic\":" + diagnostic_text + ",\"state\":" + state->dump() + "}");
}

// The label is trimmed first and then cut to at most 60 characters, never to 60 bytes. An empty
// result falls back to the host.
TEST_F(ServerCommands, SaveServerLabelRules) {
    auto zano = start_server();
    const std::string host = host_label(*zano);
    const std::string sixty_accents = repeat("\xC3\xA9", 60);  // 120 bytes
    const std::string fifty_nine = repeat("a", 59);
    struct Case {
        std::string name;
        Json args;  // besides the address
        std::string label;
    };
    // Cutting counts characters, so 60 two-byte letters (120 bytes) survive whole. In the euro
    // case the 60th character is three bytes and is kept whole, while "bc" is dropped. A space
    // that lands 60th stays, because trimming happens before the cut and not after it.
    const Case cases[] = {
        {"absent label", Json::object(), host},
        {"null label", {{"label", nullptr}}, host},
        {"empty label", {{"label", ""}}, host},
        {"spaces only", {{"label", " \t\n"}}, host},
        {"Unicode spaces only", {{"label", "\xC2\xA0\xE2\x80\x83\xE3\x80\x80\xE2\x80\xA8"}}, host},
        {"trimmed both ends", {{"label", "\xE2\x80\x83  Salle B \xE3\x80\x80"}}, "Salle B"},
        {"inner spaces kept", {{"label", "Mon   serveur"}}, "Mon   serveur"},
        {"70 characters", {{"label", repeat("0123456789", 7)}}, repeat("0123456789", 6)},
        {"60 accented letters stay whole", {{"label", sixty_accents}}, sixty_accents},
        {"61 accented letters", {{"label", sixty_accents + "\xC3\xA8"}}, sixty_accents},
        {"cut never splits a character", {{"label", fifty_nine + "\xE2\x82\xAC" + "bc"}}, fifty_nine + "\xE2\x82\xAC"},
        {"a space as 60th character stays", {{"label", fifty_nine + " bcd"}}, fifty_nine + " "},
        {"trimmed before the cut", {{"label", "   " + repeat("x", 60) + "yz"}}, repeat("x", 60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case means the saved server is the only stored entry.
        CommandsHarness h;
        Json args = c.args;
        args["address"] = zano->address();
        auto answer = h.call("save_server", args);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        ASSERT_EQ(h.memory().servers.size(), 1u);
        EXPECT_EQ(h.memory().servers[0].label, c.label);
        EXPECT_EQ((*answer)["state"]["servers"][0]["label"], c.label);
        EXPECT_EQ(h.file(), h.memory());
    }
}

// With twelve servers stored, saving a new one puts it first and drops S12, the last in the list.
// The result is the new address followed by S1 to S11.
TEST_F(ServerCommands, AThirteenthServerDropsTheOldest) {
    auto zano = start_server();
    Settings initial;
    for (int i = 1; i <= 12; ++i)
        initial.servers.push_back(server("https://s" + std::to_string(i) + ".example.org/", "S" + std::to_string(i)));
    initial.active = initial.servers[0].url;
    CommandsHarness h(initial);

    ASSERT_TRUE(h.call("save_server", {{"address", zano->address()}}).has_value());
    std::vector<std::string> expected{zano->address()};
    for (int i = 1; i <= 11; ++i) expected.push_back(initial.servers[i - 1].url);
    EXPECT_EQ(urls(h.memory()), expected);
    EXPECT_EQ(urls(*h.file()), expected);
}

// The same address is stored twice, as "Ancien" and "Doublon", and it is not the active one.
TEST_F(ServerCommands, SavingAStoredAddressMovesItToTheFrontWithItsLastOpening) {
    auto zano = start_server();
    const std::string url = zano->address();
    const Settings initial = ServerSettings()
                                 .server("https://a.example.org/", "A")
                                 .server(url, "Ancien", 11, 22, 1700000333)
                                 .server("https://b.example.org/", "B")
                                 .server(url, "Doublon", 44, 55, 1700000999)
                                 .active("https://b.example.org/");
    CommandsHarness h(initial);

    // Typed differently: the same canonical address.
    auto answer = h.call("save_server",
                         {{"address", " https://127.0.0.1:" + std::to_string(zano->port()) + "/x"}, {"label", "Nouveau"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const Settings memory = h.memory();
    // Both duplicates collapse into a single entry at the front, and the other entries keep their
    // order.
    EXPECT_EQ(urls(memory), (std::vector<std::string>{url, "https://a.example.org/", "https://b.example.org/"}));
    EXPECT_EQ(memory.servers[0].label, "Nouveau");
    // last_opened comes from the earlier entry (1700000333), not from the later one (1700000999).
    EXPECT_EQ(memory.servers[0].last_opened, 1700000333u);  // from the first entry with the address
    // last_ok is replaced with the time of this save, which is later than any of the stored
    // values.
    EXPECT_GT(memory.servers[0].last_ok, 1700000000u);
    EXPECT_EQ(memory.servers[0].last_latency_ms, (*answer)["diagnostic"]["latency_ms"].get<std::uint64_t>());
    EXPECT_EQ(memory.active, url);
    EXPECT_EQ(h.file(), memory);
}

TEST_F(ServerCommands, AFailedCheckStoresNothingButStillAnswers) {
    struct Case {
        std::string name;
        std::string body;
        int status;
        bool web_ok;
        std::string message;
    };
    // The failing cases are a backend reported down, a good body sent with status 503, and a
    // service that is not the web platform. Only the last one gives web_ok false.
    const Case cases[] = {
        {"backend down", kBackendDownDiscovery, 200, true, kBackendDown},
        {"backend up but status 503", kDiscovery, 503, true, kBackendDown},
        {"not the web platform", R"({"service":"other","reachable":true,"backend_reachable":true})", 200, false,
         "Ce serveur n’est pas un Web ZANO."},
    };
    const Settings initial =
        ServerSettings().server("https://a.example.org/", "A", 1, 2, 3).active("https://a.example.org/");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto failing = start_server(c.body, c.status);
        CommandsHarness h(initial);
        auto answer = h.call("save_server", {{"address", failing->address()}, {"label", "X"}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        const Json& diagnostic = (*answer)["diagnostic"];
        EXPECT_EQ(diagnostic["address_ok"], true);
        EXPECT_EQ(diagnostic["web_ok"], c.web_ok);
        EXPECT_EQ(diagnostic["backend_ok"], false);
        EXPECT_EQ(diagnostic["message"], c.message);
        // The answer's state still shows the initial server alone and active, because a failed
        // check stores nothing.
        EXPECT_EQ((*answer)["state"]["active"], "https://a.example.org/");
        EXPECT_EQ((*answer)["state"]["servers"].size(), 1u);
        EXPECT_EQ(h.memory(), initial);
        EXPECT_FALSE(h.file_exists());
    }
}

TEST_F(ServerCommands, ASlowButCompleteAnswerStillStoresTheServer) {
    // The server takes 2.7 s to answer on the probe's clock, and no time on the test's.
    test_support::ManualClock clock;
    // Each request advances the manual clock by 2700 ms before answering. The probe therefore
    // measures a slow latency while the test itself waits for nothing.
    auto slow = test_support::HttpsTestServer::start(
        local_identity(), [&clock](const test_support::ReceivedRequest&, test_support::ServerConnection& connection) {
            clock.advance(2700ms);
            connection.send(test_support::http_response(200, kDiscovery));
        });
    CommandsHarness h;
    // Probes read the manual clock from here on, so the latency reported is the 2700 ms the
    // handler added.
    h.time_probes_with(clock);
    auto answer = h.call("save_server", {{"address", slow->address()}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto latency = (*answer)["diagnostic"]["latency_ms"].get<std::uint64_t>();
    // The latency is above kSlowLatencyMs, so the message reports a slow connection, yet the
    // server is still stored and made active.
    EXPECT_GT(latency, probe::kSlowLatencyMs);
    EXPECT_EQ((*answer)["diagnostic"]["message"], "Connexion vérifiée, mais lente (" + std::to_string(latency) + " ms).");
    ASSERT_EQ(h.memory().servers.size(), 1u);
    EXPECT_EQ(h.memory().servers[0].last_latency_ms, latency);
    EXPECT_EQ(h.memory().active, slow->address());
}

TEST_F(ServerCommands, AFailedSaveWriteRejectsYetTheServerIsFirstAndActiveInMemory) {
    auto zano = start_server();
    const Settings initial = ServerSettings().server("https://a.example.org/", "A").active("https://a.example.org/");
    // Each write failure maps to its own rejection message: a directory that is a file, and a
    // temporary path that is a directory.
    const std::pair<WriteFailure, std::string> failures[] = {
        {WriteFailure::DirectoryIsAFile, kDirectoryUnavailable},
        {WriteFailure::TempIsADirectory, kNotWritable},
    };
    for (const auto& [failure, message] : failures) {
        SCOPED_TRACE(message);
        CommandsHarness h(initial);
        h.break_writes(failure);
        auto answer = h.call("save_server", {{"address", zano->address()}, {"label", "Campus"}});
        ASSERT_FALSE(answer.has_value());
        // The command rejects with the write error, even though the probe succeeded.
        EXPECT_EQ(answer.error(), message);
        EXPECT_FALSE(h.file_exists());

        auto state = h.call("desktop_state");
        ASSERT_TRUE(state.has_value()) << state.error();
        // Memory was updated before the write failed, so desktop_state shows the new server first,
        // labelled and active.
        EXPECT_EQ((*state)["active"], zano->address());
        ASSERT_EQ((*state)["servers"].size(), 2u);
        EXPECT_EQ((*state)["servers"][0]["url"], zano->address());
        EXPECT_EQ((*state)["servers"][0]["label"], "Campus");
    }
}

// ---- check_active ---------------------------------------------------------------------------

TEST_F(ServerCommands, CheckActiveWithoutAUsableActiveServerProbesNothing) {
    // The active addresses are empty, plain HTTP, and spaces only. Each one is refused before any
    // connection is made.
    auto zano = start_server();
    const std::pair<std::string, std::string> cases[] = {
        {"", kNoServer},
        {"http://127.0.0.1:" + std::to_string(zano->port()) + "/", kNotPlainHttps},
        {"   ", kEmptyAddress},
    };
    for (const auto& [active, message] : cases) {
        SCOPED_TRACE(active);
        const Settings initial = ServerSettings().server(zano->address(), "Z").active(active);
        CommandsHarness h(initial);
        auto answer = h.call("check_active");
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), message);
        EXPECT_EQ(h.memory(), initial);
        EXPECT_FALSE(h.file_exists());
    }
    // No case opened a connection to the server, even though its address is stored.
    EXPECT_EQ(zano->connections(), 0u);
}

// The address is stored twice. Only the first of those entries, index 1, gains the new last_ok and
// latency.
TEST_F(ServerCommands, CheckActiveRecordsAFullSuccessOnTheFirstEntryOfTheAddress) {
    auto zano = start_server();
    const Settings initial = ServerSettings()
                                 .server("https://a.example.org/", "A", 1, 2, 3)
                                 .server(zano->address(), "Z", 10, 20, 30)
                                 .server(zano->address(), "Z2", 40, 50, 60)
                                 .active(zano->address());
    CommandsHarness h(initial);

    const auto before = settings::unix_now();
    auto answer = h.call("check_active");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    expect_verified(*answer, zano->address());

    Settings expected = initial;
    const Settings memory = h.memory();
    EXPECT_GE(memory.servers[1].last_ok, before);
    // The expected settings are the initial ones with only the two fields that check_active
    // records copied in.
    expected.servers[1].last_ok = memory.servers[1].last_ok;
    expected.servers[1].last_latency_ms = (*answer)["latency_ms"].get<std::uint64_t>();
    EXPECT_EQ(memory, expected);  // only that entry, only those two fields
    EXPECT_EQ(h.file(), memory);
}

// The active address is not stored, so no entry changes. The file is still written, and it holds
// the unchanged settings.
TEST_F(ServerCommands, CheckActiveOfAnUnstoredAddressAnswersAndStillRewritesTheFile) {
    auto zano = start_server();
    const Settings initial = ServerSettings()
                                 .server("https://a.example.org/", "A", 1, 2, 3)
                                 .active(zano->address());  // no longer among the stored servers
    CommandsHarness h(initial);
    auto answer = h.call("check_active");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    expect_verified(*answer, zano->address());
    EXPECT_EQ(h.memory(), initial);
    EXPECT_EQ(h.file(), initial);
}

// A failed probe changes no entry and creates no file.
TEST_F(ServerCommands, CheckActiveWithAFailedProbeChangesAndWritesNothing) {
    auto down = start_server(kBackendDownDiscovery);
    const Settings initial = ServerSettings().server(down->address(), "D", 1, 2, 3).active(down->address());
    CommandsHarness h(initial);
    auto answer = h.call("check_active");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["backend_ok"], false);
    EXPECT_EQ((*answer)["message"], kBackendDown);
    EXPECT_EQ(h.memory(), initial);
    EXPECT_FALSE(h.file_exists());
}

// The check still answers success when the write fails. The new record stays in memory and no file
// appears.
TEST_F(ServerCommands, CheckActiveIgnoresAFailedWriteAndKeepsTheRecordInMemory) {
    auto zano = start_server();
    const Settings initial = ServerSettings().server(zano->address(), "Z", 1, 2, 3).active(zano->address());
    for (auto failure : {WriteFailure::DirectoryIsAFile, WriteFailure::TempIsADirectory}) {
        CommandsHarness h(initial);
        h.break_writes(failure);
        auto answer = h.call("check_active");
        ASSERT_TRUE(answer.has_value()) << answer.error();
        expect_verified(*answer, zano->address());
        EXPECT_GT(h.memory().servers[0].last_ok, 1u);
        EXPECT_EQ(h.memory().servers[0].last_latency_ms, (*answer)["latency_ms"].get<std::uint64_t>());
        EXPECT_FALSE(h.file_exists());
    }
}

// ---- the check started with the application ---------------------------------------------------

TEST_F(ServerCommands, TheCheckStartedWithTheApplicationStandsForThePagesFirstCheckOnly) {
    // The early check starts for the same active address that the page will check.
    auto zano = start_server();
    Settings initial;
    initial.servers = {server(zano->address(), "Z", 1, 2, 3)};
    initial.active = zano->address();
    CommandsHarness h(initial);
    start_early_check(h.app(), initial.active);

    // Still under way or already done: either way the page's check is that one request.
    auto first = h.call("check_active");
    ASSERT_TRUE(first.has_value()) << first.error();
    expect_verified(*first, zano->address());
    // One request in total shows that the page's first check reused the early result instead of
    // probing again.
    EXPECT_EQ(zano->requests().size(), 1u);
    // Recorded as a check of its own would be.
    EXPECT_GT(h.memory().servers[0].last_ok, 1u);
    EXPECT_EQ(h.memory().servers[0].last_latency_ms, (*first)["latency_ms"].get<std::uint64_t>());
    EXPECT_EQ(h.file(), h.memory());

    auto second = h.call("check_active");
    ASSERT_TRUE(second.has_value()) << second.error();
    expect_verified(*second, zano->address());
    // The second check sends a new request, so the early result serves only one check.
    EXPECT_EQ(zano->requests().size(), 2u);
}

TEST_F(ServerCommands, TheCheckOfAServerThatIsNoLongerActiveIsNotTaken) {
    auto former = start_server();
    // The early check below targets the former server, while settings name the other server as
    // active.
    auto zano = start_server();
    Settings initial;
    initial.servers = {server(zano->address(), "Z"), server(former->address(), "F")};
    initial.active = zano->address();
    CommandsHarness h(initial);
    start_early_check(h.app(), former->address());  // active at launch, another one chosen since
    h.app().wait_for_tasks();

    auto answer = h.call("check_active");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    expect_verified(*answer, zano->address());
    // Each server received exactly one request: the early check probed the former server, and the
    // page's check probed the active one.
    EXPECT_EQ(zano->requests().size(), 1u);
    EXPECT_EQ(former->requests().size(), 1u);
}

// This prober never connects. It returns a failure carrying a distinctive message, so the answer
// shows whether it came from the early check.
probe::ServerDiagnostic early_stand_in(const url::Url& address, std::chrono::milliseconds, const probe::SteadyClock&) {
    return probe::probe_failure(settings::canonical_text(address), "vérifié au lancement");
}

TEST_F(ServerCommands, AnOldCheckStartedWithTheApplicationIsNotTaken) {
    // (seconds between the end of the early check and the page's check, taken)
    const std::pair<int, bool> cases[] = {{0, true}, {10, true}, {11, false}, {600, false}};
    for (const auto& [seconds, taken] : cases) {
        auto zano = start_server();
        Settings initial;
        initial.servers = {server(zano->address(), "Z", 1, 2, 3)};
        initial.active = zano->address();
        CommandsHarness h(initial);
        // The early check's clock reads *now. Advancing it after the check finishes makes the
        // page's check see the result as that many seconds old.
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        auto check = std::make_shared<EarlyCheck>();
        h.app().manage_state(check);
        // The active address is valid in this setup, so the optional result is dereferenced
        // without a check.
        check->start(h.app(), *settings::active_server_address(initial.active),
                     probe::Prober{early_stand_in, [now] { return *now; }});
        h.app().wait_for_tasks();
        *now += std::chrono::seconds(seconds);

        auto answer = h.call("check_active");
        ASSERT_TRUE(answer.has_value()) << answer.error();
        if (taken) {
            EXPECT_EQ((*answer)["message"], "vérifié au lancement") << seconds;
            // A taken early result means the page's check sent no request of its own.
            EXPECT_EQ(zano->requests().size(), 0u) << seconds;
            EXPECT_EQ(h.memory(), initial) << seconds;  // a failed check records nothing
        } else {
            expect_verified(*answer, zano->address());
            // An early result that is too old is ignored, and the page probes the server once
            // itself.
            EXPECT_EQ(zano->requests().size(), 1u) << seconds;
        }
    }
}

}  // namespace
}  // namespace zano::commands::testing
