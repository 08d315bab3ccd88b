#include "probe/probe.hpp"

#include <cerrno>
#include <memory>
#include <utility>

#include <curl/curl.h>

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

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// What one exchange has seen so far; filled in by libcurl's callbacks on the probing thread.
struct Exchange {
    CURL* handle = nullptr;
    const SteadyClock* now = nullptr;
    std::optional<Clock::time_point> head_at;
    std::string body;
};

// The empty line that closes a head. Informational (1xx) heads are followed by the real
// one, whose arrival is what the latency measures.
constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    if (!exchange.head_at && (line == "\r\n" || line == "\n")) {
        long status = 0;
        curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) exchange.head_at = (*exchange.now)();
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    // A discovery document is a few hundred bytes: a server that sends more than this is not
    // answering the question, and must not make us hold whatever it streams for ten seconds.
    if (exchange.body.size() + size * count > kMaxDocumentBytes) return 0;
    exchange.body.append(data, size * count);
    return size * count;
}

// Sets every option of the probe's client; false when libcurl refuses one, which only a
// broken installation can cause.
bool configure(CURL* handle, const std::string& url, curl_slist* headers, std::chrono::milliseconds timeout,
               Exchange& exchange) {
    const auto ok = [](CURLcode code) { return code == CURLE_OK; };
    return platform::secure_https_client(handle) &&
           ok(curl_easy_setopt(handle, CURLOPT_URL, url.c_str())) &&
           ok(curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(kUserAgent).c_str())) &&
           ok(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers)) &&
           ok(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L)) &&
           ok(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()))) &&
           ok(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header)) &&
           ok(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange)) &&
           ok(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body)) &&
           ok(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange));
}

// The message of an exchange that failed before the answer's head: a time-out first, then a
// failure to establish the connection, then anything else.
const char* classify_failure(CURL* handle, CURLcode code) {
    long os_errno = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
    if (code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT) return kTimedOut;
    switch (code) {
        // Our own TLS or client configuration is unusable: no server is at fault.
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_NOT_BUILT_IN:
        case CURLE_FAILED_INIT:
            return kClientUnavailable;
        // Name resolution, TCP (refused, unreachable, proxy unreachable) and the TLS handshake,
        // an untrusted, expired or wrongly named certificate included.
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return kUnreachable;
        default:
            return kExchangeFailed;
    }
}

std::optional<nlohmann::json> parse_document(const std::string& body) {
    nlohmann::json document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) return std::nullopt;
    return document;
}

const nlohmann::json* member(const nlohmann::json& document, const char* key) {
    if (!document.is_object()) return nullptr;
    auto it = document.find(key);
    return it == document.end() ? nullptr : &*it;
}

bool is_literal_true(const nlohmann::json* value) { return value && value->is_boolean() && value->get<bool>(); }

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
        diagnostic.message = latency_ms <= kSlowLatencyMs
                                 ? "Connexion vérifiée en " + std::to_string(latency_ms) + " ms."
                                 : "Connexion vérifiée, mais lente (" + std::to_string(latency_ms) + " ms).";
    }
    return diagnostic;
}

ServerDiagnostic probe_address(const url::Url& address, std::chrono::milliseconds timeout, const SteadyClock& now) {
    std::string address_text = address.href();

    EasyHandle handle(platform::https_client_ready() ? curl_easy_init() : nullptr);
    HeaderList headers(curl_slist_append(nullptr, "Accept: application/json"));
    if (!handle || !headers) return probe_failure(std::move(address_text), kClientUnavailable);

    const std::optional<url::Url> discovery = url::parse_url(kDiscoveryPath, &address);
    if (!discovery) return probe_failure(std::move(address_text), kBadAddress);
    const std::string discovery_text = discovery->href();

    Exchange exchange;
    exchange.handle = handle.get();
    exchange.now = &now;
    if (!configure(handle.get(), discovery_text, headers.get(), timeout, exchange)) {
        return probe_failure(std::move(address_text), kClientUnavailable);
    }

    const Clock::time_point started = now();
    const CURLcode code = curl_easy_perform(handle.get());

    if (!exchange.head_at) {
        return probe_failure(std::move(address_text),
                             code == CURLE_OK ? kExchangeFailed : classify_failure(handle.get(), code));
    }
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(*exchange.head_at - started);
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    // A body cut short (broken connection, time-out while reading) is no document.
    std::optional<nlohmann::json> document;
    if (code == CURLE_OK) document = parse_document(exchange.body);
    return probe_verdict(std::move(address_text), status >= 200 && status <= 299, document,
                         static_cast<std::uint64_t>(latency.count()));
}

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

platform::Result<platform::JsonText> diagnostic_answer(const ServerDiagnostic& diagnostic) {
    std::string answer;
    if (!write_diagnostic(diagnostic, answer)) return std::unexpected(std::string(kNotWritable));
    return platform::JsonText(std::move(answer));
}

}  // namespace zano::probe
