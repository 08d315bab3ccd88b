/*
 * Sends one GET for a server's discovery document and turns whatever comes back into a
 * `ServerDiagnostic`. `probe_address` resolves the discovery path against the address, fills an
 * `HttpsRequest` with a body cap, the time-out and the caller's clock, and calls `https_get`. An
 * exchange with no answer head goes to `probe_failure`, with a message chosen by
 * `failure_message`. Otherwise the latency of the head, and the body parsed only when the exchange
 * finished cleanly, go to `probe_verdict`. `write_diagnostic` and `diagnostic_answer` then
 * serialise the result as compact JSON.
 */
#include "probe/probe.hpp"

#include <utility>

#include "platform/https_client.hpp"
#include "url/text.hpp"

namespace zano::probe {
namespace {

constexpr const char* kClientUnavailable = "Test réseau indisponible sur ce poste.";
constexpr const char* kBadAddress = "Adresse invalide.";
constexpr const char* kTimedOut = "Le serveur n’a pas répondu à temps. Vérifiez votre connexion Internet.";
constexpr const char* kUnreachable = "Serveur injoignable. Vérifiez l’adresse et votre connexion Internet.";
constexpr const char* kExchangeFailed = "Échec de la connexion sécurisée au serveur.";
constexpr const char* kNoDiscovery = "Ce serveur répond mais ne fournit pas la découverte ZANO. Vérifiez l’adresse.";
constexpr const char* kNotZano = "Ce serveur n’est pas un Web ZANO.";
constexpr const char* kBackendDown =
    "Le Web ZANO répond, mais son service de données (Backend) est indisponible. "
    "Réessayez plus tard ou travaillez hors connexion.";

// Only a text that is not UTF-8 makes a diagnostic unwritable; none arises (addresses come
// from JSON or the URL serialiser, messages are ours).
constexpr const char* kNotWritable = "Diagnostic non transmissible.";
constexpr const char* kDiscoveryPath = "mobile/setup/";

// A discovery document is a few hundred bytes: a server that sends more than this is not
// answering the question, and must not make us hold whatever it streams for ten seconds.
constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;

// The message of an exchange that failed before the answer's head.
const char* failure_message(platform::HttpsFailure failure) {
    // SetUp and OwnTls both mean the local client itself could not work, so the user is told the
    // test is unavailable on this machine. Every other failure, including any value not named
    // here, gets the generic secure-connection message.
    switch (failure) {
        case platform::HttpsFailure::SetUp:
        case platform::HttpsFailure::OwnTls: return kClientUnavailable;
        case platform::HttpsFailure::TimedOut: return kTimedOut;
        case platform::HttpsFailure::Unreachable: return kUnreachable;
        default:
            return kExchangeFailed;
    }
}

// With exceptions disabled, nlohmann returns a discarded value instead of throwing, so an empty,
// truncated or non-JSON body becomes nullopt, which `probe_verdict` reports as no discovery.
std::optional<nlohmann::json> parse_document(const std::string& body) {
    nlohmann::json document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

// Null both for a missing key and for a document that is not an object (a top-level array or
// string), so callers make one test; the pointer lives only as long as `document`.
const nlohmann::json* member(const nlohmann::json& document, const char* key) {
    if (!document.is_object()) return nullptr;
    auto it = document.find(key);
    return it == document.end() ? nullptr : &*it;
}

// Only the JSON literal true passes: the string "true" or the number 1 does not.
bool is_literal_true(const nlohmann::json* value) { return value && value->is_boolean() && value->get<bool>(); }

// An exact, case-sensitive match with one of the two service names.
bool names_the_platform(const nlohmann::json* value) {
    if (!value || !value->is_string()) return false;
    const auto& service = value->get_ref<const std::string&>();
    return service == "zano-web" || service == "zoni-web";
}

}  // namespace

ServerDiagnostic probe_failure(std::string address_text, std::string message) {
    ServerDiagnostic diagnostic;
    diagnostic.url = std::move(address_text);
    diagnostic.message = std::move(message);
    return diagnostic;
}

// The first test that fails picks the message, and each later branch also sets the earlier flags,
// which keeps `backend_ok` ⇒ `web_ok` ⇒ `address_ok`. Example: a document naming the platform with
// reachable and backend_reachable true, but status 503, gives `web_ok` true, `backend_ok` false
// and the Backend message.
ServerDiagnostic probe_verdict(std::string address_text, bool status_2xx,
                               const std::optional<nlohmann::json>& document, std::uint64_t latency_ms) {
    ServerDiagnostic diagnostic;
    diagnostic.url = std::move(address_text);
    diagnostic.address_ok = true;
    diagnostic.latency_ms = latency_ms;
    if (!document) {
        diagnostic.message = kNoDiscovery;
    } else if (!names_the_platform(member(*document, "service")) ||
               !is_literal_true(member(*document, "reachable"))) {
        diagnostic.message = kNotZano;
    } else if (!is_literal_true(member(*document, "backend_reachable")) || !status_2xx) {
        diagnostic.web_ok = true;
        diagnostic.message = kBackendDown;
    } else {
        diagnostic.web_ok = true;
        diagnostic.backend_ok = true;
        // The boundary is inclusive: 2500 ms reads "Connexion vérifiée en 2500 ms.", and 2501 ms
        // is reported as slow.
        diagnostic.message = latency_ms <= kSlowLatencyMs
                                 ? "Connexion vérifiée en " + std::to_string(latency_ms) + " ms."
                                 : "Connexion vérifiée, mais lente (" + std::to_string(latency_ms) + " ms).";
    }
    return diagnostic;
}

ServerDiagnostic probe_address(const url::Url& address, std::chrono::milliseconds timeout, const SteadyClock& now) {
    std::string address_text = address.href();
    const std::optional<url::Url> discovery = url::parse_url(kDiscoveryPath, &address);
    if (!discovery) return probe_failure(std::move(address_text), kBadAddress);

    platform::HttpsRequest request;
    request.url = discovery->href();
    request.headers = {{"Accept", "application/json"}};
    request.user_agent = kUserAgent;
    request.max_body_bytes = kMaxDocumentBytes;
    request.timeout = timeout;
    // The clock only measures the latency; the time-out runs inside the client.
    request.clock = now;
    const platform::HttpsAnswer answer = platform::https_get(request);

    // No answer head means no HTTP answer at all, so `address_ok` stays false and the latency
    // stays 0.
    if (!answer.head_after) {
        return probe_failure(std::move(address_text), failure_message(answer.failure));
    }
    // The cast truncates, so a head after 1499.9 ms counts as 1499 ms.
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(*answer.head_after);
    // A body cut short (broken connection, time-out while reading) is no document.
    std::optional<nlohmann::json> document;
    // A head with a failure afterwards still sets `address_ok`, but leaves the document empty,
    // which gives the no-discovery verdict.
    if (answer.failure == platform::HttpsFailure::None) document = parse_document(answer.body);
    return probe_verdict(std::move(address_text), answer.status >= 200 && answer.status <= 299, document,
                         static_cast<std::uint64_t>(latency.count()));
}

// `start` lets a failure undo the partial object, so `out` is returned as it came. Only the two
// texts are checked, because booleans and numbers always encode.
bool write_diagnostic(const ServerDiagnostic& diagnostic, std::string& out) {
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    const std::size_t start = out.size();
    out += "{\"url\":";
    if (!text::append_json_string(out, diagnostic.url)) {
        out.resize(start);
        return false;
    }
    out += ",\"address_ok\":";
    out += flag(diagnostic.address_ok);
    out += ",\"web_ok\":";
    out += flag(diagnostic.web_ok);
    out += ",\"backend_ok\":";
    out += flag(diagnostic.backend_ok);
    out += ",\"latency_ms\":";
    out += std::to_string(diagnostic.latency_ms);
    out += ",\"message\":";
    if (!text::append_json_string(out, diagnostic.message)) {
        out.resize(start);
        return false;
    }
    out += '}';
    return true;
}

// It writes into a fresh string, so a failure only swaps in `kNotWritable`; nothing partial
// escapes.
platform::Result<platform::JsonText> diagnostic_answer(const ServerDiagnostic& diagnostic) {
    std::string answer;
    if (!write_diagnostic(diagnostic, answer)) return std::unexpected(std::string(kNotWritable));
    return platform::JsonText(std::move(answer));
}

}  // namespace zano::probe
