// The server probe against real HTTPS servers on 127.0.0.1, and its verdicts and JSON.
#include "probe/probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/https_test_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using zano::probe::ServerDiagnostic;
using zano::test_support::CertifiedKey;
using zano::test_support::HttpsTestServer;
using zano::test_support::LeafOptions;
using zano::test_support::ReceivedRequest;
using zano::test_support::RequestHandler;
using zano::test_support::ScopedEnv;
using zano::test_support::ServerConnection;
using zano::test_support::TempDir;
using zano::test_support::TestAuthority;
using zano::test_support::http_response;
using zano::test_support::respond;

// Expected messages are compared byte for byte, so the typographic apostrophe ’ and the accents
// must match the probe's own strings exactly; a straight quote here would fail every test that
// uses the constant.
const std::string kNoDiscovery = "Ce serveur répond mais ne fournit pas la découverte ZANO. Vérifiez l’adresse.";
const std::string kNotZano = "Ce serveur n’est pas un Web ZANO.";
const std::string kBackendDown =
    "Le Web ZANO répond, mais son service de données (Backend) est indisponible. Réessayez plus tard ou "
    "travaillez hors connexion.";
const std::string kTimedOut = "Le serveur n’a pas répondu à temps. Vérifiez votre connexion Internet.";
const std::string kUnreachable = "Serveur injoignable. Vérifiez l’adresse et votre connexion Internet.";
const std::string kExchangeFailed = "Échec de la connexion sécurisée au serveur.";

// Passes every check of the verdict; its extra "version" key, absent from kOkDoc, shows that an
// unknown key does not change a full success.
const std::string kDiscovery = R"({"service":"zano-web","reachable":true,"backend_reachable":true,"version":"5"})";

// Generous for a server on this machine; the tests that wait for a time-out pass short ones.
constexpr std::chrono::milliseconds kTimeout = 8s;

// Turns test text into the Url that probe_address takes; a text that parse_url rejects throws, so
// a mistyped address fails the test loudly instead of probing something else.
zano::url::Url address_of(const std::string& text) {
    auto parsed = zano::url::parse_url(text);
    if (!parsed) throw std::runtime_error("not a URL: " + text);
    return *parsed;
}

// Success sentence for a given latency, e.g. verified(120) gives "Connexion vérifiée en 120 ms.";
// up to 2500 ms the sentence has this form, while the verdict table shows 2501 ms switching to the
// slow wording.
std::string verified(std::uint64_t latency_ms) { return "Connexion vérifiée en " + std::to_string(latency_ms) + " ms."; }

// A full success carries the measured latency in its sentence.
void expect_full_success(const ServerDiagnostic& d) {
    EXPECT_TRUE(d.address_ok);
    EXPECT_TRUE(d.web_ok);
    EXPECT_TRUE(d.backend_ok);
    // Built from the diagnostic's own latency because a live server's timing cannot be known in
    // advance; a local probe slower than 2500 ms would get the slow sentence and fail here.
    EXPECT_EQ(d.message, verified(d.latency_ms));
}

// Shape of a probe that got no usable HTTP answer: every flag false and latency zero, so only the
// message tells time-out, unreachable, exchange failure and invalid address apart.
void expect_no_answer(const ServerDiagnostic& d, const std::string& message) {
    EXPECT_FALSE(d.address_ok);
    EXPECT_FALSE(d.web_ok);
    EXPECT_FALSE(d.backend_ok);
    EXPECT_EQ(d.latency_ms, 0u);
    EXPECT_EQ(d.message, message);
}

// What every probe must send, whatever the server answers.
void expect_discovery_request(const ReceivedRequest& request) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/mobile/setup/");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.header_values("Accept"), std::vector<std::string>{"application/json"});
    // The User-Agent is pinned to the exact text, version included, so changing the client's
    // version string means changing this expectation.
    EXPECT_EQ(request.header_values("User-Agent"), std::vector<std::string>{"ZANO-Desktop/0.4.0"});
    // The probe must offer exactly one ALPN protocol, http/1.1, and nothing else.
    EXPECT_EQ(request.alpn_offered, std::vector<std::string>{"http/1.1"});
    // Either version is accepted so the test does not pin the negotiated one; the streamed value
    // is printed when neither matches.
    EXPECT_TRUE(request.tls_version == "TLSv1.3" || request.tls_version == "TLSv1.2") << request.tls_version;
}

// --- The verdict table, without a network -------------------------------------------------

struct VerdictCase {
    // Becomes the gtest parameter name through the lambda that ends INSTANTIATE_TEST_SUITE_P, so
    // it must be unique and made only of letters, digits or underscores.
    const char* name;
    // Only whether the status was 2xx reaches probe_verdict, never the code itself.
    bool status_2xx;
    std::optional<std::string> body;  // nullopt: no document
    // Passed in and expected back unchanged, and also decides the wording of a success.
    std::uint64_t latency_ms;
    bool web_ok;
    bool backend_ok;
    std::string message;
};

class VerdictTable : public ::testing::TestWithParam<VerdictCase> {};

// Feeds probe_verdict directly, with no server, so each row isolates one decision of the verdict.
TEST_P(VerdictTable, DecidesFlagsAndMessage) {
    const VerdictCase& c = GetParam();
    std::optional<nlohmann::json> document;
    // Parsed here with nlohmann, so every body in the table must be valid JSON; truncated or
    // trailing-garbage bodies are covered against real servers in ProbeAnswers.
    if (c.body) document = nlohmann::json::parse(*c.body);
    const ServerDiagnostic d = zano::probe::probe_verdict("https://zano.example:8443/", c.status_2xx, document, c.latency_ms);
    EXPECT_EQ(d.url, "https://zano.example:8443/");
    // Every row expects address_ok to be true whatever the document or status, and the url
    // argument comes back untouched.
    EXPECT_TRUE(d.address_ok);
    EXPECT_EQ(d.web_ok, c.web_ok);
    EXPECT_EQ(d.backend_ok, c.backend_ok);
    EXPECT_EQ(d.latency_ms, c.latency_ms);
    EXPECT_EQ(d.message, c.message);
}

// The smallest passing document; unlike kDiscovery it has no version key.
const std::string kOkDoc = R"({"service":"zano-web","reachable":true,"backend_reachable":true})";

// The rows trace the checks in order: the document must be an object whose service string matches
// exactly ("ZANO-web" and a trailing space fail, "zoni-web" passes) and whose reachable is the
// boolean true, otherwise kNotZano with both flags false; then backend_reachable must be the
// boolean true and the status 2xx, otherwise web_ok stays true with kBackendDown; a non-2xx status
// with a foreign document still gives kNotZano. No document at all gives kNoDiscovery.
INSTANTIATE_TEST_SUITE_P(
    Probe, VerdictTable,
    ::testing::Values(
        VerdictCase{"FullSuccess", true, kOkDoc, 120, true, true, "Connexion vérifiée en 120 ms."},
        VerdictCase{"ZeroLatency", true, kOkDoc, 0, true, true, "Connexion vérifiée en 0 ms."},
        VerdictCase{"ExactlyTheThresholdIsNotSlow", true, kOkDoc, 2500, true, true, "Connexion vérifiée en 2500 ms."},
        VerdictCase{"AboveTheThresholdIsSlow", true, kOkDoc, 2501, true, true, "Connexion vérifiée, mais lente (2501 ms)."},
        VerdictCase{"OtherServiceWord", true, R"({"service":"zoni-web","reachable":true,"backend_reachable":true})", 7,
                    true, true, "Connexion vérifiée en 7 ms."},
        VerdictCase{"ServiceInOtherCase", true, R"({"service":"ZANO-web","reachable":true,"backend_reachable":true})",
                    7, false, false, kNotZano},
        VerdictCase{"ServiceWithTrailingSpace", true,
                    R"({"service":"zano-web ","reachable":true,"backend_reachable":true})", 7, false, false, kNotZano},
        VerdictCase{"ServiceMissing", true, R"({"reachable":true,"backend_reachable":true})", 7, false, false, kNotZano},
        VerdictCase{"ServiceNotAString", true, R"({"service":["zano-web"],"reachable":true,"backend_reachable":true})",
                    7, false, false, kNotZano},
        VerdictCase{"ReachableAsString", true, R"({"service":"zano-web","reachable":"true","backend_reachable":true})",
                    7, false, false, kNotZano},
        VerdictCase{"ReachableAsNumber", true, R"({"service":"zano-web","reachable":1,"backend_reachable":true})", 7,
                    false, false, kNotZano},
        VerdictCase{"ReachableFalse", true, R"({"service":"zano-web","reachable":false,"backend_reachable":true})", 7,
                    false, false, kNotZano},
        VerdictCase{"ReachableMissing", true, R"({"service":"zano-web","backend_reachable":true})", 7, false, false,
                    kNotZano},
        VerdictCase{"BackendFalse", true, R"({"service":"zano-web","reachable":true,"backend_reachable":false})", 7,
                    true, false, kBackendDown},
        VerdictCase{"BackendAsString", true, R"({"service":"zano-web","reachable":true,"backend_reachable":"true"})",
                    7, true, false, kBackendDown},
        VerdictCase{"BackendMissing", true, R"({"service":"zano-web","reachable":true})", 7, true, false, kBackendDown},
        VerdictCase{"ValidDocumentWithoutSuccessStatus", false, kOkDoc, 7, true, false, kBackendDown},
        VerdictCase{"StatusIsConsultedOnlyAfterTheDocument", false, R"({"service":"other"})", 7, false, false,
                    kNotZano},
        VerdictCase{"TopLevelArray", true, "[" + kOkDoc + "]", 7, false, false, kNotZano},
        VerdictCase{"TopLevelString", true, R"("zano-web")", 7, false, false, kNotZano},
        VerdictCase{"TopLevelNumber", true, "1", 7, false, false, kNotZano},
        VerdictCase{"NoDocument", true, std::nullopt, 7, false, false, kNoDiscovery}),
    [](const auto& info) { return std::string(info.param.name); });

// The url keeps the caller's text byte for byte, spaces and "?x" included, and the result
// otherwise has the no-answer shape.
TEST(ProbeFailure, CarriesTheTextAndMessageOnly) {
    const ServerDiagnostic d = zano::probe::probe_failure("  exemple.fr?x ", "Adresse invalide.");
    EXPECT_EQ(d.url, "  exemple.fr?x ");
    expect_no_answer(d, "Adresse invalide.");
}

// --- JSON ---------------------------------------------------------------------------------

TEST(DiagnosticJson, IsCompactWithTheKeysInOrderAndStandardEscapes) {
    ServerDiagnostic d;
    d.url = "https://[::1]:8443/";
    d.address_ok = true;
    d.web_ok = true;
    d.backend_ok = false;
    // The largest std::uint64_t, 18446744073709551615, must come out as a plain integer with every
    // digit, not as a float or a string.
    d.latency_ms = 18446744073709551615u;
    d.message = "Le Web ZANO répond \"vite\" \\ ok\n\t\x01 — ’";
    // write_diagnostic appends to its output, and this prefix checks that it keeps what was
    // already there.
    std::string text = "prefix:";
    ASSERT_TRUE(zano::probe::write_diagnostic(d, text));
    EXPECT_EQ(text,
              "prefix:{\"url\":\"https://[::1]:8443/\",\"address_ok\":true,\"web_ok\":true,\"backend_ok\":false,"
              "\"latency_ms\":18446744073709551615,\"message\":\"Le Web ZANO répond \\\"vite\\\" \\\\ ok\\n\\t\\u0001 — ’\"}");

    // The command answer is that text, handed over as it is.
    const auto written = zano::probe::diagnostic_answer(d);
    ASSERT_TRUE(written.has_value()) << written.error();
    // substr(7) drops the seven bytes of "prefix:", so the answer must equal exactly what
    // write_diagnostic appended.
    EXPECT_EQ(written->text, text.substr(7));
    const auto answer = zano::platform::Json::parse(written->text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) keys.push_back(key);
    // The expected order is not alphabetical, so this also requires zano::platform::Json to keep
    // keys in the order they were written.
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "address_ok", "web_ok", "backend_ok", "latency_ms", "message"}));
    EXPECT_EQ(answer["message"], d.message);
    EXPECT_EQ(answer["latency_ms"].get<std::uint64_t>(), d.latency_ms);
    // Re-dumping the parsed answer gives the same bytes, so the writer's escapes and spacing agree
    // with the library's compact dump.
    EXPECT_EQ(answer.dump(), text.substr(7));
}

TEST(DiagnosticJson, ATextThatIsNotUtf8IsNotWritten) {
    // Runs once with the bad byte in the url and once in the message, since either field alone
    // must stop the write.
    for (const bool in_message : {false, true}) {
        ServerDiagnostic d;
        d.url = "https://zano.example/";
        d.message = "Connexion vérifiée.";
        (in_message ? d.message : d.url) += "\xC3";  // a lead byte without its continuation
        std::string text = "prefix:";
        EXPECT_FALSE(zano::probe::write_diagnostic(d, text)) << in_message;
        // A refused write appends nothing: the output keeps only its prefix, with no half-written
        // object.
        EXPECT_EQ(text, "prefix:") << in_message;
        const auto answer = zano::probe::diagnostic_answer(d);
        ASSERT_FALSE(answer.has_value()) << in_message;
        // Both entry points refuse the same diagnostic, and diagnostic_answer reports it with this
        // fixed sentence.
        EXPECT_EQ(answer.error(), "Diagnostic non transmissible.");
    }
}

// --- Real servers -------------------------------------------------------------------------

class ProbeServerTest : public ::testing::Test {
protected:
    void SetUp() override { env_.clear_proxies(); }

    // Issued by the fixed test authority, whose certificate ProbeRoots finds inside
    // built_in_roots, so the probe trusts this identity.
    static CertifiedKey good_identity() { return TestAuthority::fixed().issue(); }

    // The default time-out of 8 s leaves room for slow machines; tests that expect a time-out pass
    // shorter ones.
    static ServerDiagnostic probe(const std::string& address, std::chrono::milliseconds timeout = kTimeout) {
        return zano::probe::probe_address(address_of(address), timeout);
    }

    ScopedEnv env_;
};

// One exchange with a real server and the verdict it must produce.
struct AnswerCase {
    const char* name;
    // Builds the server's answer.
    std::function<RequestHandler()> handler;
    bool web_ok;
    bool backend_ok;
    std::string message;  // empty: a full success with the latency in the sentence
};

class ProbeAnswers : public ProbeServerTest, public ::testing::WithParamInterface<AnswerCase> {};

// The response text is built once when the handler is made and sent whole for each request;
// status, body and content type are set independently, so a 404 or 503 can carry a valid document.
RequestHandler answer(int status, std::string body, std::string content_type = "application/json",
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
    return [text = http_response(status, body, content_type, headers)](const ReceivedRequest&, ServerConnection& c) {
        c.send(text);
    };
}

TEST_P(ProbeAnswers, JudgesTheAnswerOfTheDiscoveryRequest) {
    const AnswerCase& c = GetParam();
    auto server = HttpsTestServer::start(good_identity(), c.handler());
    const ServerDiagnostic d = probe(server->address());

    EXPECT_EQ(d.url, server->address());
    // An empty message selects the full-success check, because a real server's latency, and so its
    // sentence, is not known beforehand.
    if (c.message.empty()) {
        expect_full_success(d);
    } else {
        EXPECT_TRUE(d.address_ok);
        EXPECT_EQ(d.web_ok, c.web_ok);
        EXPECT_EQ(d.backend_ok, c.backend_ok);
        EXPECT_EQ(d.message, c.message);
    }
    const auto requests = server->requests();
    // A single request proves the probe neither followed a 301's Location to /moved/ nor retried;
    // either would show up as a second request here.
    ASSERT_EQ(requests.size(), 1u) << "redirects must not be followed, nor requests repeated";
    expect_discovery_request(requests.front());
}

// A redirect to a path where a valid document waits: following it would turn the verdict.
RequestHandler redirect_to_valid_document(std::string redirect_body) {
    // Serves the valid document only at /moved/ and a 301 pointing there for every other target,
    // so a probe that followed redirects would reach a full success.
    return [redirect_body](const ReceivedRequest& request, ServerConnection& c) {
        if (request.target == "/moved/") {
            c.send(http_response(200, kDiscovery));
        } else {
            c.send(http_response(301, redirect_body, "application/json", {{"Location", "/moved/"}}));
        }
    };
}

// A non-2xx status with a valid document gives kBackendDown, the content type is ignored, and
// parsing is strict: an empty body, a cut document or a trailing " x" counts as no document, while
// a top-level array parses but is not Zano.
INSTANTIATE_TEST_SUITE_P(
    Probe, ProbeAnswers,
    ::testing::Values(
        AnswerCase{"ValidDocument", [] { return answer(200, kDiscovery); }, true, true, ""},
        AnswerCase{"OtherServiceWord",
                   [] { return answer(200, R"({"service":"zoni-web","reachable":true,"backend_reachable":true})"); },
                   true, true, ""},
        AnswerCase{"ContentTypePlaysNoPart", [] { return answer(200, kDiscovery, "text/plain"); }, true, true, ""},
        AnswerCase{"BackendDown",
                   [] { return answer(200, R"({"service":"zano-web","reachable":true,"backend_reachable":false})"); },
                   true, false, kBackendDown},
        AnswerCase{"ServiceUnavailableWithValidDocument", [] { return answer(503, kDiscovery); }, true, false,
                   kBackendDown},
        AnswerCase{"NotFoundWithValidDocument", [] { return answer(404, kDiscovery); }, true, false, kBackendDown},
        AnswerCase{"RedirectIsNotFollowed",
                   [] { return redirect_to_valid_document("<html><body>Moved</body></html>"); }, false, false,
                   kNoDiscovery},
        AnswerCase{"RedirectBodyIsJudgedItself", [] { return redirect_to_valid_document(kDiscovery); }, true, false,
                   kBackendDown},
        AnswerCase{"HtmlPage", [] { return answer(200, "<!doctype html><title>Accueil</title>", "text/html"); },
                   false, false, kNoDiscovery},
        AnswerCase{"EmptyBody", [] { return answer(200, ""); }, false, false, kNoDiscovery},
        AnswerCase{"TruncatedJson", [] { return answer(200, R"({"service":"zano-web","reachable":tr)"); }, false,
                   false, kNoDiscovery},
        AnswerCase{"TrailingGarbageAfterJson", [] { return answer(200, kDiscovery + " x"); }, false, false,
                   kNoDiscovery},
        AnswerCase{"TopLevelArray", [] { return answer(200, "[" + kDiscovery + "]"); }, false, false, kNotZano},
        AnswerCase{"NotTheWebPlatform", [] { return answer(200, R"({"service":"nginx","reachable":true})"); }, false,
                   false, kNotZano},
        AnswerCase{"BodyCutShortByTheServer",
                   [] {
                       return RequestHandler([](const ReceivedRequest&, ServerConnection& c) {
                           std::string text = http_response(200, kDiscovery);
                           // The last 10 bytes, which fall inside the body, are never sent; once
                           // the head has arrived the short body yields kNoDiscovery rather than a
                           // connection failure.
                           c.send(text.substr(0, text.size() - 10));
                       });
                   },
                   false, false, kNoDiscovery}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeServerTest, LatencyStopsAtTheHeadAndABodyStalledPastTheTimeOutIsNoDocument) {
    auto server = HttpsTestServer::start(good_identity(), [](const ReceivedRequest&, ServerConnection& c) {
        // The handler gives up when pause returns false instead of sending anything.
        if (!c.pause(300ms)) return;
        // Padding the body with 1000 spaces means cutting 500 bytes from the end removes only
        // padding, so the head and the whole JSON arrive; stall then holds the connection open and
        // the body only ends at the time-out.
        const std::string body = kDiscovery + std::string(1000, ' ');
        const std::string text = http_response(200, body);
        c.send(text.substr(0, text.size() - 500));
        c.stall();
    });
    const auto timeout = 1500ms;
    const ServerDiagnostic d = probe(server->address(), timeout);

    EXPECT_TRUE(d.address_ok);
    EXPECT_FALSE(d.web_ok);
    EXPECT_FALSE(d.backend_ok);
    EXPECT_EQ(d.message, kNoDiscovery);
    // The head came after the server's pause and long before the time-out ended the body.
    EXPECT_GE(d.latency_ms, 300u);
    // With the head sent after about 300 ms and a 1500 ms time-out, the latency must land in [300,
    // 1500): it is taken when the head arrives, not when the stalled body gives up.
    EXPECT_LT(d.latency_ms, static_cast<std::uint64_t>(timeout.count()));
}

TEST_F(ProbeServerTest, AServerThatNeverAnswersTimesOut) {
    // One that accepts TCP and never starts TLS, one that reads the request and says nothing.
    auto silent = HttpsTestServer::start_silent();
    // The first stalls before TLS begins, the second after reading the whole request, so both
    // stages of waiting are covered.
    auto mute = HttpsTestServer::start(good_identity(), [](const ReceivedRequest&, ServerConnection& c) { c.stall(); });
    for (const auto* server : {silent.get(), mute.get()}) {
        // A short 700 ms time-out keeps the test quick; both servers must produce kTimedOut, not
        // kUnreachable.
        const ServerDiagnostic d = probe(server->address(), 700ms);
        EXPECT_EQ(d.url, server->address());
        expect_no_answer(d, kTimedOut);
        // At least one connection shows TCP got through, so the verdict is a time-out rather than
        // an unreachable server.
        EXPECT_GE(server->connections(), 1u);
    }
    // The mute server did get a complete discovery request; the time-out ran while waiting for its
    // answer.
    ASSERT_EQ(mute->requests().size(), 1u);
    expect_discovery_request(mute->requests().front());
}

TEST_F(ProbeServerTest, UnreachableAddressesAreReportedAsSuch) {
    // A refused connection on a closed port and a reserved .invalid name that never resolves both
    // give the same kUnreachable verdict.
    const std::string closed = "https://127.0.0.1:" + std::to_string(zano::test_support::closed_port()) + "/";
    for (const std::string& address : {closed, std::string("https://zano-desktop-probe.invalid/")}) {
        const ServerDiagnostic d = probe(address);
        EXPECT_EQ(d.url, address);
        expect_no_answer(d, kUnreachable);
    }
}

TEST_F(ProbeServerTest, AnAddressThatCannotTakeTheDiscoveryPathIsInvalid) {
    // Callers pass normalised HTTPS addresses; a URL with an opaque path cannot be joined.
    const ServerDiagnostic d = probe("mailto:support@zano.example");
    // Even when the discovery path cannot be joined, the diagnostic keeps the given address as its
    // url.
    EXPECT_EQ(d.url, "mailto:support@zano.example");
    expect_no_answer(d, "Adresse invalide.");
}

TEST_F(ProbeServerTest, OtherFailuresAfterTheConnectionAreNotCalledUnreachable) {
    // The connection is closed without an answer, or answered with something that is no HTTP.
    auto closes = HttpsTestServer::start(good_identity(), [](const ReceivedRequest&, ServerConnection&) {});
    auto babbles = HttpsTestServer::start(good_identity(), [](const ReceivedRequest&, ServerConnection& c) {
        c.send("bonjour, ceci n'est pas du HTTP\r\n\r\n");
    });
    for (const auto* server : {closes.get(), babbles.get()}) {
        expect_no_answer(probe(server->address()), kExchangeFailed);
        // Both servers received the request, so TLS and the connection worked; that is why the
        // verdict is kExchangeFailed and not kUnreachable.
        EXPECT_EQ(server->requests().size(), 1u);
    }
}

TEST_F(ProbeServerTest, AnOversizedBodyIsNoDocument) {
    // A valid discovery document padded past the probe's limit with white space.
    std::string body = std::string(kDiscovery) + std::string(2 * 1024 * 1024, ' ');
    auto server = HttpsTestServer::start(good_identity(), respond(200, body));
    const ServerDiagnostic d = probe(server->address());
    EXPECT_TRUE(d.address_ok);
    EXPECT_FALSE(d.web_ok);
    EXPECT_FALSE(d.backend_ok);
    EXPECT_EQ(d.message, kNoDiscovery);
}

TEST_F(ProbeServerTest, HostNameAddressWithPortIsProbedThereWithServerNameIndication) {
    auto server = HttpsTestServer::start(good_identity(), respond(200, kDiscovery));
    // Uses the host name rather than server->address(), so the probe must resolve localhost and
    // keep the port.
    const std::string address = "https://localhost:" + std::to_string(server->port()) + "/";
    const ServerDiagnostic d = probe(address);
    EXPECT_EQ(d.url, address);
    expect_full_success(d);
    ASSERT_EQ(server->requests().size(), 1u);
    const ReceivedRequest request = server->requests().front();
    expect_discovery_request(request);
    // The TLS server name carries the host without the port, while the Host header below keeps the
    // port.
    EXPECT_EQ(request.server_name, "localhost");
    EXPECT_EQ(request.header_values("Host"), std::vector<std::string>{"localhost:" + std::to_string(server->port())});
}

struct CertificateCase {
    const char* name;
    // Builds a fresh identity for each test run.
    std::function<CertifiedKey()> identity;
};

class ProbeCertificates : public ProbeServerTest, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(ProbeCertificates, UntrustedCertificatesMakeTheServerUnreachable) {
    auto server = HttpsTestServer::start(GetParam().identity(), respond(200, kDiscovery));
    expect_no_answer(probe(server->address()), kUnreachable);
    EXPECT_GE(server->connections(), 1u);
    // With a connection made but no request received, the handshake ended before any HTTP was
    // sent; untrusted certificates give kUnreachable, not kExchangeFailed.
    EXPECT_TRUE(server->requests().empty()) << "the request must not be sent over an untrusted connection";
}

INSTANTIATE_TEST_SUITE_P(
    Probe, ProbeCertificates,
    ::testing::Values(CertificateCase{"Expired",
                                      [] {
                                          LeafOptions options;
                                          // Offsets are relative to now: valid from ten days ago
                                          // until one day ago, so already expired.
                                          options.valid_from = -std::chrono::hours(24 * 10);
                                          options.valid_until = -std::chrono::hours(24);
                                          return TestAuthority::fixed().issue(options);
                                      }},
                      CertificateCase{"NotYetValid",
                                      [] {
                                          LeafOptions options;
                                          // Valid from one day ahead until two days ahead, so not
                                          // yet valid.
                                          options.valid_from = std::chrono::hours(24);
                                          options.valid_until = std::chrono::hours(48);
                                          return TestAuthority::fixed().issue(options);
                                      }},
                      CertificateCase{"ForAnotherHostName",
                                      [] {
                                          LeafOptions options;
                                          options.dns_names = {"localhost"};
                                          options.ip_addresses = {};
                                          return TestAuthority::fixed().issue(options);
                                      }},
                      CertificateCase{"SelfSigned", [] { return zano::test_support::self_signed_leaf(); }},
                      CertificateCase{"UnknownAuthority",
                                      [] { return TestAuthority::generate("Autorité inconnue").issue(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProbeServerTest, TheEnvironmentCannotAddARoot) {
    const TestAuthority stranger = TestAuthority::generate("Autorité de la machine");
    TempDir dir;
    const auto bundle = dir.write("roots.pem", stranger.identity().certificate_pem);
    // Every usual variable naming a root bundle points at the stranger's certificate, and the next
    // line does the same for a root directory.
    for (const char* name : {"SSL_CERT_FILE", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE"}) env_.set(name, bundle.string());
    env_.set("SSL_CERT_DIR", dir.path().string());

    auto server = HttpsTestServer::start(stranger.issue(), respond(200, kDiscovery));
    // The stranger's server stays unreachable, so trust comes only from the probe's built-in roots
    // and not from these variables.
    expect_no_answer(probe(server->address()), kUnreachable);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ProbeServerTest, ProxiesComeFromTheEnvironment) {
    auto server = HttpsTestServer::start(good_identity(), respond(200, kDiscovery));
    const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(zano::test_support::closed_port());

    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY"}) {
        SCOPED_TRACE(name);
        // Cleared on each pass so each variable is tested alone, with no earlier one still set.
        env_.clear_proxies();
        env_.set(name, dead_proxy);
        // A proxy on a closed port makes the probe unreachable, which shows it tried the proxy.
        expect_no_answer(probe(server->address()), kUnreachable);
    }
    // Zero connections on the server proves no probe fell back to a direct connection.
    EXPECT_EQ(server->connections(), 0u) << "the probe went around the proxy";

    env_.set("NO_PROXY", "127.0.0.1");
    expect_full_success(probe(server->address()));
    EXPECT_EQ(server->requests().size(), 1u);
}

// Run under ThreadSanitizer in CI with the other concurrency tests.
class ProbeConcurrency : public ProbeServerTest {};

TEST_F(ProbeConcurrency, ProbesRunSideBySide) {
    auto good = HttpsTestServer::start(good_identity(), respond(200, kDiscovery));
    auto down = HttpsTestServer::start(good_identity(),
                                       respond(200, R"({"service":"zano-web","reachable":true,"backend_reachable":false})"));
    auto silent = HttpsTestServer::start_silent();

    // Eight probes to each of three servers, 24 running at once.
    constexpr int kEach = 8;
    std::vector<std::future<ServerDiagnostic>> to_good, to_down, to_silent;
    for (int i = 0; i < kEach; ++i) {
        // Capturing by reference holds because every future is consumed below while the servers
        // are still in scope.
        to_good.push_back(std::async(std::launch::async, [&] { return probe(good->address()); }));
        to_down.push_back(std::async(std::launch::async, [&] { return probe(down->address()); }));
        to_silent.push_back(std::async(std::launch::async, [&] { return probe(silent->address(), 1s); }));
    }
    for (auto& f : to_good) {
        const ServerDiagnostic d = f.get();
        EXPECT_EQ(d.url, good->address());
        expect_full_success(d);
    }
    for (auto& f : to_down) {
        const ServerDiagnostic d = f.get();
        EXPECT_EQ(d.url, down->address());
        EXPECT_EQ(d.message, kBackendDown);
    }
    for (auto& f : to_silent) expect_no_answer(f.get(), kTimedOut);
    EXPECT_EQ(good->requests().size(), static_cast<size_t>(kEach));
    // Eight connections for eight requests: each probe opens its own connection and none is reused
    // between probes.
    EXPECT_EQ(good->connections(), static_cast<size_t>(kEach)) << "no connection is shared between probes";
    EXPECT_EQ(down->requests().size(), static_cast<size_t>(kEach));
}

TEST(ProbeRoots, TestProgramsTrustTheTestAuthorityBesideThePublicRoots) {
    const std::string_view roots = zano::probe::built_in_roots();
    std::string authority = TestAuthority::fixed().identity().certificate_pem;
    while (!authority.empty() && authority.back() == '\n') authority.pop_back();
    EXPECT_NE(roots.find(authority), std::string_view::npos);
    size_t count = 0;
    for (size_t at = roots.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = roots.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        ++count;
    }
    // More than 100 BEGIN markers shows the public roots sit beside the test authority.
    EXPECT_GT(count, 100u) << "the public roots are missing";
    // The built-in bundle may hold certificates only, never key material.
    EXPECT_EQ(roots.find("PRIVATE KEY"), std::string_view::npos);
}

}  // namespace
