// The updater facility's check and download: the endpoint's placeholders, the release
// description, and real exchanges with HTTPS servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <future>

#include "platform/context.hpp"
#include "platform/updater/system_updater.hpp"
#include "support/https_test_server.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace std::chrono_literals;
using zano::platform::Update;
using zano::platform::UpdaterOptions;
namespace updater = zano::platform::updater;
using zano::test_support::HttpsTestServer;
using zano::test_support::ReceivedRequest;
using zano::test_support::ScopedEnv;
using zano::test_support::ServerConnection;
using zano::test_support::TestAuthority;
using zano::test_support::http_response;
using zano::test_support::respond;

// Builds settings for a linux x86_64 client running the given version; every field left unset
// keeps its default, such as the size cap and the download deadline that later tests read back or
// override.
updater::SystemUpdaterSettings settings(std::string running = "0.4.2") {
    updater::SystemUpdaterSettings made;
    made.running_version = std::move(running);
    made.target = "linux";
    made.arch = "x86_64";
    made.user_agent = "ZANO-Desktop/0.4.0";
    return made;
}

// An empty endpoint leaves the list of endpoints empty instead of holding an empty string, which
// lets a test check that an updater with no endpoint at all is refused.
UpdaterOptions options(std::string endpoint, std::chrono::milliseconds timeout = 10s) {
    UpdaterOptions made;
    if (!endpoint.empty()) made.endpoints.push_back(std::move(endpoint));
    made.timeout = timeout;
    return made;
}

// Each placeholder is replaced whether it is written with plain braces or with percent-encoded
// ones; filling is done in one pass over the template, so braces that a filled value brings in
// stay as they are.
TEST(UpdateEndpoint, PlaceholdersAreFilledWrittenPlainOrPercentEncoded) {
    EXPECT_EQ(updater::fill_endpoint("https://h/u/{{target}}/{{arch}}/{{current_version}}/", "linux", "x86_64", "0.4.2"),
              "https://h/u/linux/x86_64/0.4.2/");
    // The percent-encoded path and the plain query parameter are filled in the same call, so both
    // spellings can appear together in one endpoint.
    EXPECT_EQ(updater::fill_endpoint("https://h/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/?t={{target}}",
                                     "linux", "aarch64", "1.0.0-rc.1"),
              "https://h/u/linux/aarch64/1.0.0-rc.1/?t=linux");
    // A value that holds a placeholder's text is not filled a second time.
    EXPECT_EQ(updater::fill_endpoint("https://h/{{arch}}", "{{arch}}", "{{target}}", "v"), "https://h/{{target}}");
}

// ---- the release description -------------------------------------------------------------

TEST(ReleaseDescription, IsReadAtTheTopLevelOrUnderThePlatform) {
    // read_release returns an error for a description it cannot read, and otherwise an optional
    // that holds an update only when the offered version is greater than the running one; hence
    // the two levels of has_value below.
    auto top = updater::read_release(
        R"({"version":"0.5.0","notes":"Corrections","pub_date":"2026-12-01T10:00:00Z","url":"https://u.example/p.tar.gz","signature":"c2ln"})",
        settings());
    ASSERT_TRUE(top.has_value()) << top.error();
    ASSERT_TRUE(top->has_value());
    EXPECT_EQ((*top)->version, "0.5.0");
    // The current version does not come from the body: it is the running version taken from the
    // settings.
    EXPECT_EQ((*top)->current_version, "0.4.2");
    EXPECT_EQ((*top)->notes, "Corrections");
    EXPECT_EQ((*top)->pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ((*top)->download_url, "https://u.example/p.tar.gz");
    EXPECT_EQ((*top)->signature, "c2ln");

    // Under "platforms" the package of this target and architecture is taken, whatever the
    // top level says.
    auto platforms = updater::read_release(
        R"({"version":"0.5.0","url":"https://top.example/","signature":"top","platforms":{
            "linux-aarch64":{"url":"https://u.example/arm.tar.gz","signature":"arm"},
            "linux-x86_64":{"url":"https://u.example/x64.tar.gz","signature":"x64"}}})",
        settings());
    ASSERT_TRUE(platforms.has_value()) << platforms.error();
    ASSERT_TRUE(platforms->has_value());
    EXPECT_EQ((*platforms)->download_url, "https://u.example/x64.tar.gz");
    EXPECT_EQ((*platforms)->signature, "x64");
    // Only the entry whose key joins the target and the architecture with a hyphen is used, and an
    // absent "notes" field reads as no notes rather than as empty text.
    EXPECT_FALSE((*platforms)->notes.has_value());
}

// The cases show the order the comparison keeps: numeric parts compare as numbers (0.10.0 is above
// 0.4.2), a pre-release ranks below its release, a build suffix ranks above the bare version, and
// b1 does not rank above b2.
TEST(ReleaseDescription, OnlyAGreaterVersionIsAnUpdate) {
    struct Case {
        const char* running;
        const char* offered;
        bool update;
    };
    const Case cases[] = {
        {"0.4.2", "0.4.2", false},   {"0.4.2", "0.4.1", false},       {"0.4.2", "0.4.2-rc.1", false},
        {"0.4.2", "0.4.3", true},    {"0.4.2", "1.0.0-alpha", true},  {"0.4.2-rc.1", "0.4.2", true},
        {"0.4.2", "0.4.2+b1", true}, {"0.4.2+b2", "0.4.2+b1", false}, {"0.4.2", "0.10.0", true},
    };
    for (const auto& c : cases) {
        const std::string body = std::string(R"({"version":")") + c.offered +
                                 R"(","url":"https://u.example/p","signature":"s"})";
        // Each case builds its own settings, so only the running version differs between cases.
        auto read = updater::read_release(body, settings(c.running));
        ASSERT_TRUE(read.has_value()) << c.offered << ": " << read.error();
        EXPECT_EQ(read->has_value(), c.update) << c.offered << " offered to " << c.running;
    }
}

// Every body here must yield an error, never an update and never "no update"; the error is matched
// as a substring, so each message may carry more context around the part that is checked.
TEST(ReleaseDescription, MalformedDescriptionsAreErrorsNeverCrashes) {
    struct Case {
        const char* why;
        std::string body;
        std::string error_part;
    };
    const Case cases[] = {
        {"not JSON", "<html>", "not a JSON object"},
        {"a list", "[]", "not a JSON object"},
        {"empty", "", "not a JSON object"},
        {"no version", R"({"url":"https://u/","signature":"s"})", "\"version\""},
        {"a number as version", R"({"version":5,"url":"https://u/","signature":"s"})", "\"version\""},
        {"a version that is no semantic version", R"({"version":"v0.5","url":"https://u/","signature":"s"})",
         "not a semantic version"},
        {"notes that are no text", R"({"version":"0.5.0","notes":["a"],"url":"https://u/","signature":"s"})", "\"notes\""},
        {"a date that is no text", R"({"version":"0.5.0","pub_date":1,"url":"https://u/","signature":"s"})", "\"pub_date\""},
        {"no address", R"({"version":"0.5.0","signature":"s"})", "\"url\""},
        {"no signature", R"({"version":"0.5.0","url":"https://u/"})", "\"signature\""},
        {"a plain-HTTP package", R"({"version":"0.5.0","url":"http://u/p","signature":"s"})", "not an https address"},
        {"an address that is none", R"({"version":"0.5.0","url":"https://","signature":"s"})", "not an https address"},
        {"platforms without this one", R"({"version":"0.5.0","platforms":{"darwin-aarch64":{"url":"https://u/","signature":"s"}}})",
         "no package for linux-x86_64"},
        {"platforms that are no object", R"({"version":"0.5.0","platforms":[]})", "\"platforms\""},
        {"a platform entry that is no object", R"({"version":"0.5.0","platforms":{"linux-x86_64":"https://u/"}})",
         "not an object"},
        {"a platform entry without signature", R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://u/"}}})",
         "\"signature\" for linux-x86_64"},
    };
    // The endpoint settings are the same for every case, so platform keys in the bodies are
    // resolved against linux-x86_64.
    for (const auto& c : cases) {
        auto read = updater::read_release(c.body, settings());
        ASSERT_FALSE(read.has_value()) << c.why;
        EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.why << ": " << read.error();
    }
}

// The status is looked at before the body: 204 means no update even with an empty body, only 200
// has its body read, and every other status, 201 included, is an error that holds the code and its
// reason phrase.
TEST(ReleaseDescription, TheStatusDecidesBeforeTheBody) {
    const std::string release = R"({"version":"0.5.0","url":"https://u/","signature":"s"})";
    auto none = updater::read_check_answer(204, "", settings());
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto found = updater::read_check_answer(200, release, settings());
    ASSERT_TRUE(found.has_value() && found->has_value());
    // The same valid release body goes with each failing status, which shows that the body is
    // never read for them; 299 has no reason phrase, so the message holds the bare number.
    for (auto [status, text] : {std::pair{404L, "404 Not Found"}, {500L, "500 Internal Server Error"},
                                {201L, "201 Created"}, {299L, "299"}}) {
        auto read = updater::read_check_answer(status, release, settings());
        ASSERT_FALSE(read.has_value()) << status;
        EXPECT_EQ(read.error(), std::string("Update check failed with status: ") + text);
    }
}

// ---- real exchanges --------------------------------------------------------------------------

class UpdaterExchange : public ::testing::Test {
protected:
    // Proxy variables are cleared so that requests to the local test servers are not sent through
    // a proxy taken from the environment.
    void SetUp() override { env_.clear_proxies(); }

    // The certificate comes from the fixed test authority, which the updater accepts; a server
    // whose certificate comes from a newly generated authority is refused, as a later test shows.
    std::unique_ptr<HttpsTestServer> serve(zano::test_support::RequestHandler handler) {
        return HttpsTestServer::start(TestAuthority::fixed().issue(), std::move(handler));
    }
    static std::string endpoint(const HttpsTestServer& server) {
        // As the update check writes it: the braces percent-encoded by the URL parser.
        return server.address() + "api/v1/apps/updates/desktop/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/";
    }
    // Builds an Update by hand, without a check, so that download_update can be tried on any
    // address; its headers are empty and it allows 10 s.
    static Update update_at(const std::string& url) {
        Update update;
        update.version = "0.5.0";
        update.download_url = url;
        update.timeout = 10s;
        return update;
    }
    // The download of `update` from `server`, given 30 s: far past every deadline the tests set.
    // When they run out the server stops, which ends the download, so that the test reports
    // instead of hanging.
    static updater::Result<std::string> download_within_30s(updater::SystemUpdater& facility,
                                                                   const Update& update, HttpsTestServer& server,
                                                                   const std::string& why) {
        // The lambda captures by reference, which holds because get() below always waits for the
        // task to end before this function returns.
        auto download = std::async(std::launch::async, [&] { return facility.download_update(update); });
        if (download.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << why << ": the download was still running after 30 s";
            // Stopping the server closes its connections, which lets the blocked download return
            // an error so that get() can come back.
            server.stop();
        }
        return download.get();
    }

    // env_ is declared before facility_, so the proxies are cleared in SetUp before any request is
    // made; facility_ uses the default settings, that is version 0.4.2 on linux x86_64.
    ScopedEnv env_;
    updater::SystemUpdater facility_{settings()};
};

// The answer offers only a platforms entry, so the address and signature have to come from the
// linux-x86_64 package.
TEST_F(UpdaterExchange, ACheckAsksTheFilledEndpointAndReadsTheRelease) {
    auto server = serve(respond(200, R"({"version":"0.5.0","notes":"Notes","platforms":{"linux-x86_64":{"url":"https://u.example/p.tar.gz","signature":"sig"}}})"));
    auto updater = facility_.build_updater(options(endpoint(*server), 10s));
    ASSERT_TRUE(updater.has_value()) << updater.error();
    auto found = (*updater)->check_for_update();
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.5.0");
    EXPECT_EQ((*found)->notes, "Notes");
    // The timeout given in the options travels into the Update that is found, so a later download
    // uses it.
    EXPECT_EQ((*found)->timeout, 10s) << "the download keeps the check's request settings";

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The percent-encoded placeholders of the endpoint were filled from the settings before the
    // request was sent.
    EXPECT_EQ(requests[0].target, "/api/v1/apps/updates/desktop/linux/x86_64/0.4.2/");
    EXPECT_EQ(requests[0].header_values("Accept"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
}

// A 204 answer with no body is a check that succeeds with no update; a 404 is an error, even
// though its body is valid JSON.
TEST_F(UpdaterExchange, NoContentIsNoUpdateAndOtherStatusesAreErrors) {
    auto empty = serve(respond(204, ""));
    auto updater = facility_.build_updater(options(endpoint(*empty), 10s));
    ASSERT_TRUE(updater.has_value());
    auto none = (*updater)->check_for_update();
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_FALSE(none->has_value());

    auto missing = serve(respond(404, "{}"));
    auto failing = facility_.build_updater(options(endpoint(*missing), 10s));
    // A second server and a second updater keep the two answers apart.
    auto error = (*failing)->check_for_update();
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), "Update check failed with status: 404 Not Found");
}

// An endpoint over plain http is refused when the updater is built, before any connection is made,
// and so is a list with no endpoint.
TEST_F(UpdaterExchange, OnlyHttpsEndpointsAndServersOfTheBuiltInRootsAreAsked) {
    auto plain = facility_.build_updater(options("http://127.0.0.1:1/api/", 10s));
    ASSERT_FALSE(plain.has_value());
    EXPECT_NE(plain.error().find("not an https address"), std::string::npos) << plain.error();
    EXPECT_FALSE(facility_.build_updater(options("", 10s)).has_value());

    // A certificate of an authority the program does not carry.
    auto stranger = HttpsTestServer::start(TestAuthority::generate("Stranger").issue(), respond(204, ""));
    auto updater = facility_.build_updater(options(endpoint(*stranger), 10s));
    ASSERT_TRUE(updater.has_value());
    auto refused = (*updater)->check_for_update();
    ASSERT_FALSE(refused.has_value());
    // The handshake fails on the certificate, so the server never gets as far as recording a
    // request.
    EXPECT_EQ(stranger->requests().size(), 0u) << "no request reaches an untrusted server";
}

TEST_F(UpdaterExchange, ASilentServerEndsInAnErrorWithinTheTimeOut) {
    // The silent server accepts connections but never answers, so only the 300 ms timeout can end
    // the check.
    auto silent = HttpsTestServer::start_silent();
    auto updater = facility_.build_updater(
        options("https://127.0.0.1:" + std::to_string(silent->port()) + "/api/", 300ms));
    ASSERT_TRUE(updater.has_value());
    auto result = (*updater)->check_for_update();
    ASSERT_FALSE(result.has_value());
    // The error starts with the address that was asked, which is how a network failure differs
    // from a status error.
    EXPECT_TRUE(result.error().starts_with("Request to https://127.0.0.1:")) << result.error();
}

// One server answers 404 on /missing and 200 with fixed bytes on every other path; its list of
// requests grows with each download, so index 0 is the first download and index 1 the second.
TEST_F(UpdaterExchange, TheDownloadAsksForBytesAndNamesAFailedStatus) {
    auto server = serve([](const ReceivedRequest& request, ServerConnection& connection) {
        if (request.target == "/missing") connection.send(http_response(404, "nope", "text/plain"));
        else connection.send(http_response(200, "PACKAGE-BYTES", "application/octet-stream"));
    });
    auto bytes = facility_.download_update(update_at(server->address() + "package.tar.gz"));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, "PACKAGE-BYTES");
    // With no configured headers, the download asks for application/octet-stream.
    EXPECT_EQ(server->requests().at(0).header_values("Accept"), std::vector<std::string>{"application/octet-stream"});

    // A configured "Accept" is kept, not doubled.
    Update with_accept = update_at(server->address() + "package.tar.gz");
    // The header name is given in lower case, yet it replaces the default Accept, so names are
    // compared without regard to case; other headers are passed through unchanged.
    with_accept.headers = {{"accept", "application/x-gzip"}, {"X-Channel", "desktop"}};
    ASSERT_TRUE(facility_.download_update(with_accept).has_value());
    EXPECT_EQ(server->requests().at(1).header_values("Accept"), std::vector<std::string>{"application/x-gzip"});
    EXPECT_EQ(server->requests().at(1).header_values("X-Channel"), std::vector<std::string>{"desktop"});

    auto missing = facility_.download_update(update_at(server->address() + "missing"));
    ASSERT_FALSE(missing.has_value());
    // A failed status is reported with its code and reason phrase in a message of its own, apart
    // from the check's.
    EXPECT_EQ(missing.error(), "Download request failed with status: 404 Not Found");
}

// The redirecting server sends /to-https on to the HTTPS target and every other path on to a plain
// http address on the target's port.
TEST_F(UpdaterExchange, RedirectsAreFollowedToHttpsOnly) {
    auto target = serve(respond(200, "BYTES", "application/octet-stream"));
    const std::string to_https = target->address() + "real.tar.gz";
    auto server = serve([&](const ReceivedRequest& request, ServerConnection& connection) {
        const std::string location = request.target == "/to-https" ? to_https : "http://127.0.0.1:" +
                                                                                      std::to_string(target->port()) + "/plain";
        connection.send(http_response(302, "", "text/plain", {{"Location", location}}));
    });
    auto followed = facility_.download_update(update_at(server->address() + "to-https"));
    ASSERT_TRUE(followed.has_value()) << followed.error();
    EXPECT_EQ(*followed, "BYTES");

    auto refused = facility_.download_update(update_at(server->address() + "to-http"));
    ASSERT_FALSE(refused.has_value());
    // The refusal names the insecure redirect in the error text.
    EXPECT_NE(refused.error().find("refusée, car elle n'est pas en https"), std::string::npos) << refused.error();
    // The target received only the one request that was followed, so the refused redirect was
    // never tried.
    EXPECT_EQ(target->requests().size(), 1u) << "nothing went to the plain address";
}

// A cap of 64 KiB, that is 65536 bytes, against a 200 KiB package: one server announces the length
// in its head and the other sends up to twenty 16 KiB pieces with no length, stopping once a send
// fails.
TEST_F(UpdaterExchange, APackageOverTheSizeCapIsRefused) {
    auto small_cap = settings();
    small_cap.max_download_bytes = 64 * 1024;
    updater::SystemUpdater facility(small_cap);
    const std::string big(200 * 1024, 'x');
    // Announced with its length, and streamed without one.
    auto announced = serve(respond(200, big, "application/octet-stream"));
    auto streamed = serve([&](const ReceivedRequest&, ServerConnection& connection) {
        connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
        for (int i = 0; i < 20 && connection.send(big.substr(0, 16 * 1024)); ++i) {
        }
    });
    for (auto* server : {announced.get(), streamed.get()}) {
        auto result = facility.download_update(update_at(server->address() + "p.tar.gz"));
        ASSERT_FALSE(result.has_value());
        // Both ways end with the same message naming the cap in bytes, so the cap is enforced both
        // on the announced length and on the bytes received.
        EXPECT_NE(result.error().find("dépasse 65536 octets"), std::string::npos) << result.error();
    }
}

// The time allowed is the timeout plus the announced length, clamped to the cap, divided by the
// floor speed, rounded up to a millisecond; with no announced length it is the fixed deadline
// alone, not added to the timeout.
TEST(DownloadDeadline, GrowsWithTheAnnouncedSizeAtTheFloorSpeedUpToTheSizeCap) {
    const updater::DownloadDeadline rule;  // the product's numbers
    const std::uint64_t cap = updater::SystemUpdaterSettings{}.max_download_bytes;
    ASSERT_EQ(cap, std::uint64_t{512} << 20);
    // 512 MiB at 32 KiB/s is 2^29 / 2^15 = 2^14 = 16384 s, plus the 25 s timeout.
    const auto longest = 25s + 16384s;  // the cap at 32 KiB/s
    struct Case {
        const char* why;
        std::optional<std::uint64_t> announced;
        std::chrono::milliseconds allowed;
    };
    // For example, 5 MiB at 32 KiB/s is 160 s, and a single byte takes about 0.03 ms, which rounds
    // up to 1 ms.
    const Case cases[] = {
        {"nothing to transfer: the time-out alone", 0, 25s},
        {"one byte rounds up to a millisecond", 1, 25001ms},
        {"5 MiB at 32 KiB/s", std::uint64_t{5} << 20, 25s + 160s},
        {"the 512 MiB cap", cap, longest},
        {"a byte past the cap counts for no more than the cap", cap + 1, longest},
        {"a terabyte", std::uint64_t{1} << 40, longest},
        {"2^50 bytes", std::uint64_t{1} << 50, longest},
        {"the largest length curl can hold", std::uint64_t{INT64_MAX}, longest},
        {"the largest length at all", UINT64_MAX, longest},
        {"no length announced: the fixed deadline", std::nullopt, 600s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updater::download_time_allowed(25s, c.announced, cap, rule), c.allowed) << c.why;
}

// The arithmetic at its edges, with bounds no product uses: it saturates, it never wraps.
TEST(DownloadDeadline, SaturatesInsteadOfWrapping) {
    using std::chrono::milliseconds;
    struct Case {
        const char* why;
        milliseconds timeout;
        std::uint64_t announced, cap, floor;
        milliseconds allowed;
    };
    // A floor of zero is taken as 1 B/s, so 3 bytes give 3 s plus the 1 s timeout; a cap of zero
    // leaves the timeout alone.
    const Case cases[] = {
        {"every length at a byte a second", 1s, UINT64_MAX, UINT64_MAX, 1, milliseconds::max()},
        {"2^53 bytes at a byte a second: 2^53 s", 0ms, std::uint64_t{1} << 53, UINT64_MAX, 1,
         milliseconds(std::int64_t{1000} << 53)},
        {"the longest time-out and nothing to transfer", milliseconds::max(), 0, UINT64_MAX, 1, milliseconds::max()},
        {"the longest time-out and one byte", milliseconds::max(), 1, UINT64_MAX, 1, milliseconds::max()},
        {"a floor of zero counts as a byte a second", 1s, 3, UINT64_MAX, 0, 4s},
        {"the fastest floor: the largest length in a second", 0ms, UINT64_MAX, UINT64_MAX, UINT64_MAX, 1000ms},
        {"a cap of nothing", 1s, UINT64_MAX, 0, 1, 1s},
    };
    for (const auto& c : cases) {
        // The unannounced deadline is set but never reached, since every case here announces a
        // length.
        const updater::DownloadDeadline rule{.floor_bytes_per_second = c.floor, .unannounced = 1s};
        EXPECT_EQ(updater::download_time_allowed(c.timeout, c.announced, c.cap, rule), c.allowed) << c.why;
    }
}

// Servers that send their package slowly, against a deadline made small enough for a test: a
// time-out of 3 s (the connection and the head), then 10 000 bytes a second of the announced
// length, or 100 ms in all when no length is announced. The time-out is also libcurl's window
// for its low-speed limit, whose first reading of the speed can come a second late: with a
// window of a single second a busy machine sometimes ended a trickle as "too slow" before its
// deadline, so the window is kept well apart from the trickle's pace.
TEST_F(UpdaterExchange, ADownloadEndsWithinADeadlineThatGrowsWithItsAnnouncedSize) {
    // With a floor of 10000 B/s, the 4000 announced bytes add 0.4 s to the 3 s timeout, making 3.4
    // s; with no length, only 100 ms are allowed.
    auto quick = settings();
    quick.download_deadline = {.floor_bytes_per_second = 10000, .unannounced = 100ms};
    updater::SystemUpdater facility(quick);
    const std::string package(4000, 'p');
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    const std::string with_length = head + "Content-Length: 4000\r\n\r\n";
    // 4000 bytes in ten pieces, 20 ms apart: about 0.2 s, well within 3 s + 0.4 s.
    const auto steady = [&](const std::string& opening) {
        // opening is copied into the handler since each call passes a temporary, while package is
        // captured by reference because it outlives every server in the loop.
        return [&, opening](const ReceivedRequest&, ServerConnection& connection) {
            if (!connection.send(opening)) return;
            // Each loop ends as soon as pause or send returns false, so a stopped server or a
            // closed client ends the handler.
            for (int i = 0; i < 10 && connection.pause(20ms); ++i)
                if (!connection.send(package.substr(i * 400, 400))) return;
        };
    };
    // One byte every 100 ms until the server stops: 10 bytes a second keep libcurl's low-speed
    // limit content, and a head or a body sent so would never end.
    const auto trickle = [](std::string opening) {
        // The trickling handler only ends when a pause or a send fails, which happens once the
        // download gives up or the server is stopped.
        return [opening](const ReceivedRequest&, ServerConnection& connection) {
            if (!connection.send(opening)) return;
            while (connection.pause(100ms) && connection.send("x")) {
            }
        };
    };
    struct Case {
        const char* why;
        zano::test_support::RequestHandler handler;
        bool finishes;
    };
    // Only the steady package with a length ends in time; the same pace with no length passes 100
    // ms, a 4000-byte body at 10 B/s would need 400 s, and a header line that keeps growing never
    // completes the head.
    const Case cases[] = {
        {"an honest package at a steady speed, with its length", steady(with_length), true},
        {"the same without a length passes the fixed deadline", steady(head + "\r\n"), false},
        {"a trickled body of an announced length", trickle(with_length), false},
        {"a trickled body of no announced length", trickle(head + "\r\n"), false},
        {"a head that never ends", trickle(head + "X-Slow: "), false},
    };
    for (const auto& c : cases) {
        auto server = serve(c.handler);
        Update update = update_at(server->address() + "package.tar.gz");
        update.timeout = 3s;
        auto result = download_within_30s(facility, update, *server, c.why);
        if (c.finishes) {
            // On failure value_or shows the error text in place of the package, so the expectation
            // message tells why the download failed.
            EXPECT_EQ(result.value_or("(failed: " + (result ? "" : result.error()) + ")"), package) << c.why;
        } else {
            EXPECT_FALSE(result.has_value()) << c.why;
            const std::string error = result ? "" : result.error();
            // Each unfinished download has to fail on its deadline, not on another error such as
            // the low-speed limit.
            EXPECT_NE(error.find("ne s'est pas terminé dans les"), std::string::npos) << c.why << ": " << error;
        }
    }
}

// Until its head is in, a download is bounded by the time-out alone, whatever part of the
// exchange holds it and whichever clock sees the time pass first; a time-out of no whole
// number of seconds is kept to, not cut to the second below it.
TEST_F(UpdaterExchange, AnAnswerWhoseHeadDoesNotComeEndsAtTheTimeOut) {
    // Only the unannounced deadline is cut to 100 ms; if it applied before the head came in, these
    // downloads would end at 0.1 s instead of 1.5 s.
    auto quick = settings();
    quick.download_deadline.unannounced = 100ms;
    updater::SystemUpdater facility(quick);
    auto trickled_head = serve([](const ReceivedRequest&, ServerConnection& connection) {
        // The head is never finished: one header value grows by a byte every 100 ms, so no length
        // is ever known.
        if (!connection.send("HTTP/1.1 200 OK\r\nX-Slow: ")) return;
        while (connection.pause(100ms) && connection.send("x")) {
        }
    });
    auto silent = HttpsTestServer::start_silent();
    struct Case {
        const char* why;
        HttpsTestServer* server;
        std::string address;
    };
    const Case cases[] = {
        {"a head sent a byte at a time", trickled_head.get(), trickled_head->address() + "package.tar.gz"},
        {"a server that never finishes its handshake", silent.get(),
         "https://127.0.0.1:" + std::to_string(silent->port()) + "/package.tar.gz"},
    };
    for (const auto& [why, server, address] : cases) {
        Update update = update_at(address);
        // 1500 ms is not a whole number of seconds, and the message has to read 1,5 s, which shows
        // the fraction is kept rather than cut to one second.
        update.timeout = 1500ms;
        auto result = download_within_30s(facility, update, *server, why);
        ASSERT_FALSE(result.has_value()) << why;
        EXPECT_NE(result.error().find("ne s'est pas terminé dans les 1,5 s permises"), std::string::npos)
            << why << ": " << result.error();
        // The message must not speak of an announced size, since no head, and so no length, ever
        // arrived.
        EXPECT_EQ(result.error().find("taille annoncée"), std::string::npos) << why << ": " << result.error();
    }
}

// Servers that trickle a byte every 100 ms for ever, whatever length they claim, against a
// deadline made small for a test: a time-out of 3 s (kept apart from libcurl's low-speed
// window, as above), then the product's 32 KiB a second of a
// length that counts for no more than a 4000-byte cap (123 ms), or 300 ms in all without one. A chunked
// answer has no length, whatever its Content-Length says: libcurl ignores that header (its
// size cap does too), so the deadline must. Each download ends at its own deadline and says
// which, neither running on with a server's figure nor failing at once with a wrapped one.
TEST_F(UpdaterExchange, ATrickledDownloadEndsAtTheDeadlineOfTheLengthTheClientGoesBy) {
    // The cap is 4000 bytes and the fixed deadline 300 ms; the floor stays at the product's 32
    // KiB/s, so a 4000-byte length adds 4000 / 32768 s, about 122.07 ms, which rounds up to 123
    // ms, for 3.123 s in all.
    auto quick = settings();
    quick.max_download_bytes = 4000;
    quick.download_deadline.unannounced = 300ms;
    updater::SystemUpdater facility(quick);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    const std::string chunked = head + "Transfer-Encoding: chunked\r\n";
    const auto trickle = [](std::string opening, std::string piece) {
        return [opening, piece](const ReceivedRequest&, ServerConnection& connection) {
            if (!connection.send(opening)) return;
            while (connection.pause(100ms) && connection.send(piece)) {
            }
        };
    };
    // Each chunk holds one byte: its size in hex, the byte, and the line ends the chunked encoding
    // requires.
    const std::string byte = "x", chunk = "1\r\nx\r\n";
    const std::string for_its_size = " pour sa taille annoncée";
    struct Case {
        const char* why;
        zano::test_support::RequestHandler handler;
        std::string allowed;  // as the failure says it
    };
    // Every chunked answer, whatever its Content-Length or wherever that header stands, gets the
    // 300 ms deadline with no size clause; only the plain answer of 4000 bytes gets 3,1 s and
    // names its announced size.
    const Case cases[] = {
        {"chunked, claiming a terabyte", trickle(chunked + "Content-Length: 1099511627776\r\n\r\n", chunk),
         "0,3 s permises"},
        {"chunked, claiming 2^50 bytes", trickle(chunked + "Content-Length: 1125899906842624\r\n\r\n", chunk),
         "0,3 s permises"},
        {"chunked, the length before the encoding",
         trickle(head + "Content-Length: 1099511627776\r\nTransfer-Encoding: chunked\r\n\r\n", chunk),
         "0,3 s permises"},
        {"chunked, no length", trickle(chunked + "\r\n", chunk), "0,3 s permises"},
        {"plain, no length", trickle(head + "\r\n", byte), "0,3 s permises"},
        {"plain, the length of the cap", trickle(head + "Content-Length: 4000\r\n\r\n", byte),
         "3,1 s permises" + for_its_size},
    };
    for (const auto& c : cases) {
        auto server = serve(c.handler);
        Update update = update_at(server->address() + "package.tar.gz");
        update.timeout = 3s;
        auto result = download_within_30s(facility, update, *server, c.why);
        ASSERT_FALSE(result.has_value()) << c.why;
        // The whole message is compared, so the download address, the deadline, rounded to a tenth
        // of a second with a decimal comma, and the size clause are all checked exactly.
        EXPECT_EQ(result.error(),
                  "Le téléchargement de " + update.download_url + " ne s'est pas terminé dans les " + c.allowed)
            << c.why;
    }
}

}  // namespace
