// The check for a release and the download of its package, on the program's HTTPS client:
// HTTPS only (redirects included), the built-in roots, HTTP/1.1.
#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/context.hpp"
#include "platform/https_client.hpp"
#include "platform/updater/system_updater.hpp"
#include "url/url.hpp"

namespace zano::platform::updater {

namespace {

using Json = nlohmann::json;

// Passed to the client as the most redirects one request follows; each hop is still held to https.
constexpr long kMaxRedirects = 5;

// Compares header names without regard to case, as HTTP does, so a caller's "accept" header keeps
// the default Accept from being added.
bool has_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return true;
    return false;
}

// The status and body of an exchange that completed; a non-2xx status still arrives here and is
// judged by the caller.
struct Answer {
    long status = 0;
    std::string body;
};

// How long a transfer may wait. A check is bounded as a whole by the time-out. A package may
// be large: its download is bounded in each wait (the connection within the time-out, never a
// silence as long as the time-out) and as a whole by a deadline that grows with the length the
// answer announces (`DownloadDeadline`).
enum class Bound { WholeExchange, GrowingWithSize };

// Truncates to tenths and uses a comma as the decimal mark for the French texts: 25000 ms gives
// "25,0 s", and 1299 ms gives "1,2 s".
std::string seconds_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    return std::to_string(ms / 1000) + "," + std::to_string(ms % 1000 / 100) + " s";
}

// Runs one GET and turns the client's failure kinds into error texts. limit caps the body, and
// with refuse_announced_excess it also caps an announced length. Under GrowingWithSize the
// deadline is computed from the announced length through download_time_allowed, with the rule
// captured by value in the callback.
Result<Answer> get(const std::string& url, const HttpHeaders& headers, std::chrono::milliseconds timeout,
                   std::uint64_t limit, Bound bound, const std::string& user_agent, const DownloadDeadline& rule = {}) {
    HttpsRequest request;
    request.url = url;
    request.headers = headers;
    request.user_agent = user_agent;
    // Redirects are followed, to https addresses only.
    request.max_redirects = kMaxRedirects;
    request.max_body_bytes = limit;
    request.refuse_announced_excess = true;
    request.timeout = timeout;
    if (bound == Bound::GrowingWithSize)
        request.transfer_deadline = [timeout, limit, rule](std::optional<std::uint64_t> announced) {
            return download_time_allowed(timeout, announced, limit, rule);
        };
    HttpsAnswer answer = https_get(request);
    // The bounds and the https rule are this program's own refusals, told in French; a failed
    // exchange is the facility's English text.
    switch (answer.failure) {
        // Any status counts as success here, 4xx and 5xx included; only the outcome of the
        // transport is checked.
        case HttpsFailure::None: return Answer{answer.status, std::move(answer.body)};
        case HttpsFailure::SetUp: return std::unexpected(std::string("The HTTP client could not start"));
        // The text names the allowance that the client reports, and adds the size phrase only when
        // a length was announced.
        case HttpsFailure::DeadlinePassed:
            return std::unexpected("Le téléchargement de " + url + " ne s'est pas terminé dans les " +
                                   seconds_text(answer.allowed) + " permises" +
                                   (answer.announced ? " pour sa taille annoncée" : ""));
        case HttpsFailure::TooLarge:
            return std::unexpected("La réponse de " + url + " dépasse " + std::to_string(limit) + " octets");
        case HttpsFailure::NotHttps:
            return std::unexpected("Requête ou redirection refusée, car elle n'est pas en https : " + url);
        default: return std::unexpected("Request to " + url + " failed: " + answer.detail);
    }
}

// Resumes the search after the inserted text, so a value that itself contains the placeholder is
// not replaced again and the loop ends.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The percent-encoded form of a placeholder, as a URL parser writes "{{x}}" in a path.
std::string encoded(std::string_view name) { return "%7B%7B" + std::string(name) + "%7D%7D"; }

// A missing key and a non-string value give the same error; where names the platform entry, or is
// empty at the top level.
Result<std::string> string_member(const Json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::unexpected("The release description has no text \"" + std::string(key) + "\"" + where);
    return it->get<std::string>();
}

// An absent member and a null member both give an empty optional; only a present value that is not
// a text is an error.
Result<std::optional<std::string>> optional_string(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected("The release description's \"" + std::string(key) + "\" is not a text");
    return std::optional<std::string>(it->get<std::string>());
}

// Keeps the endpoints that build_updater has already filled and checked. options_ still holds the
// caller's unfilled endpoints, of which only the headers and time-out are used here.
class HttpUpdater : public Updater {
public:
    HttpUpdater(std::vector<std::string> endpoints, UpdaterOptions options, const SystemUpdaterSettings& settings)
        : endpoints_(std::move(endpoints)), options_(std::move(options)), settings_(settings) {}

    // Only a failed exchange moves on to the next endpoint. An endpoint that answers with a status
    // other than 200 or 204, or with a malformed description, has its error returned at once. When
    // every endpoint fails, the last failure is reported; with no endpoints, "No update endpoint"
    // is reported.
    Result<std::optional<Update>> check_for_update() override {
        // The endpoints are tried in turn; the first one that answers decides.
        std::string last_error = "No update endpoint";
        for (const auto& endpoint : endpoints_) {
            // The caller's headers are copied for each endpoint, so the added Accept never reaches
            // options_.
            HttpHeaders headers = options_.headers;
            if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/json");
            auto answer = get(endpoint, headers, options_.timeout, settings_.max_description_bytes,
                              Bound::WholeExchange, settings_.user_agent);
            if (!answer) {
                last_error = answer.error();
                continue;
            }
            auto update = read_check_answer(answer->status, answer->body, settings_);
            // The found update takes the caller's headers without the added Accept, so
            // download_update can add its own default.
            if (update && *update) {
                (*update)->timeout = options_.timeout;
                (*update)->headers = options_.headers;
            }
            return update;
        }
        return std::unexpected(last_error);
    }

private:
    std::vector<std::string> endpoints_;
    UpdaterOptions options_;
    SystemUpdaterSettings settings_;
};

}  // namespace

// A linear search of fixed pairs; an unlisted status is its number alone, so 404 gives "404 Not
// Found" and 299 gives "299".
std::string status_text(long status) {
    static const std::pair<long, const char*> phrases[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
        {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : phrases)
        if (code == status) return std::to_string(status) + " " + phrase;
    return std::to_string(status);
}

// Take a 25000 ms time-out, 10,000,000 bytes announced under a larger cap and a floor of 100,000
// bytes per second. The transfer is (10,000,000 × 1000 + 99,999) / 100,000 = 100,000 ms, so
// 125,000 ms are allowed. An answer without a length gets the fixed unannounced allowance instead.
std::chrono::milliseconds download_time_allowed(std::chrono::milliseconds timeout,
                                                std::optional<std::uint64_t> announced, std::uint64_t max_bytes,
                                                const DownloadDeadline& deadline) {
    if (!announced) return deadline.unannounced;
    // A length past the cap is refused before its body when it is the client's (and a chunked
    // answer's Content-Length never is): whatever the server says, no more than the cap counts.
    const std::uint64_t bytes = std::min(*announced, max_bytes);
    // A floor of zero is taken as one byte per second, so the division below never divides by
    // zero.
    const std::uint64_t floor = std::max<std::uint64_t>(1, deadline.floor_bytes_per_second);
    // Milliseconds at the floor speed, rounded up, on 128 bits where no length can wrap; then
    // the sum saturates at the longest duration.
    using Wide = unsigned __int128;
    const Wide transfer = (Wide{bytes} * 1000 + floor - 1) / floor;
    constexpr auto kLongest = std::chrono::milliseconds::max().count();
    // A negative time-out counts as zero, which keeps kLongest - start from overflowing.
    const auto start = std::max<std::chrono::milliseconds::rep>(0, timeout.count());
    if (transfer > static_cast<Wide>(kLongest - start)) return std::chrono::milliseconds::max();
    return std::chrono::milliseconds(start + static_cast<std::chrono::milliseconds::rep>(transfer));
}

// Each placeholder is replaced in its plain form and then in its percent-encoded form, in the
// order target, arch, current_version. The values are inserted as given, without encoding.
std::string fill_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
    const std::pair<std::string_view, std::string_view> values[] = {
        {"target", target}, {"arch", arch}, {"current_version", current_version}};
    for (const auto& [name, value] : values) {
        replace_all(endpoint, "{{" + std::string(name) + "}}", value);
        replace_all(endpoint, encoded(name), value);
    }
    return endpoint;
}

// Every field is validated before the versions are compared, so a malformed description is an
// error even when its version is not newer. A running version that does not parse is an error as
// well.
Result<std::optional<Update>> read_release(std::string_view body, const SystemUpdaterSettings& settings) {
    // Parsed without exceptions: malformed JSON yields a discarded value, which the next check
    // rejects.
    Json document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object())
        return std::unexpected(std::string("The release description is not a JSON object"));

    auto version_text = string_member(document, "version", "");
    if (!version_text) return std::unexpected(version_text.error());
    auto version = parse_semver(*version_text);
    if (!version) return std::unexpected("The release version \"" + *version_text + "\" is not a semantic version");
    auto running = parse_semver(settings.running_version);
    if (!running) return std::unexpected("The running version \"" + settings.running_version + "\" is not a semantic version");

    Update update;
    update.version = *version_text;
    update.current_version = settings.running_version;
    auto notes = optional_string(document, "notes");
    if (!notes) return std::unexpected(notes.error());
    update.notes = *notes;
    auto pub_date = optional_string(document, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    update.pub_date = *pub_date;

    // The package: for this target under "platforms" when the description has that member,
    // otherwise at the top level.
    const Json* package = &document;
    std::string where;
    // With a "platforms" member, only the entry keyed target-arch is read, and any top-level url
    // and signature are ignored. For target "linux" and arch "x86_64", that key is "linux-x86_64".
    if (auto platforms = document.find("platforms"); platforms != document.end()) {
        const std::string name = settings.target + "-" + settings.arch;
        if (!platforms->is_object()) return std::unexpected(std::string("The release's \"platforms\" is not an object"));
        auto entry = platforms->find(name);
        if (entry == platforms->end()) return std::unexpected("The release has no package for " + name);
        if (!entry->is_object()) return std::unexpected("The release's package for " + name + " is not an object");
        package = &*entry;
        where = " for " + name;
    }
    auto url = string_member(*package, "url", where);
    if (!url) return std::unexpected(url.error());
    auto signature = string_member(*package, "signature", where);
    if (!signature) return std::unexpected(signature.error());
    // The address is stored in the parser's normalized href form, not as it was written in the
    // description.
    auto parsed = url::parse_url(*url);
    if (!parsed || parsed->scheme != "https")
        return std::unexpected("The release's package address is not an https address: " + *url);
    update.download_url = parsed->href();
    update.signature = *signature;

    // Only a greater version is an update; equal build metadata aside, "0.4.2+b2" is newer
    // than "0.4.2+b1".
    if (compare_semver(*version, *running, BuildMetadata::TieBreak) <= 0) return std::optional<Update>{};
    return std::optional<Update>(std::move(update));
}

Result<std::optional<Update>> read_check_answer(long status, std::string_view body,
                                                const SystemUpdaterSettings& settings) {
    // A 204 means no update, and the body is not read. Any status other than 200 or 204 is an
    // error carrying its status text.
    if (status == 204) return std::optional<Update>{};
    if (status != 200) return std::unexpected("Update check failed with status: " + status_text(status));
    return read_release(body, settings);
}

// Fails as a whole at the first endpoint that, once filled, does not parse or is not https; no
// updater is built from the rest. Later checks use the normalized hrefs.
Result<std::unique_ptr<Updater>> SystemUpdater::build_updater(UpdaterOptions options) {
    if (options.endpoints.empty()) return std::unexpected(std::string("No update endpoint is configured"));
    if (options.timeout.count() <= 0) return std::unexpected(std::string("The update request time-out is not positive"));
    std::vector<std::string> endpoints;
    for (const auto& endpoint : options.endpoints) {
        auto filled = fill_endpoint(endpoint, settings_.target, settings_.arch, settings_.running_version);
        auto parsed = url::parse_url(filled);
        if (!parsed) return std::unexpected("The update endpoint is not a valid address: " + filled);
        if (parsed->scheme != "https") return std::unexpected("The update endpoint is not an https address: " + filled);
        endpoints.push_back(parsed->href());
    }
    return std::make_unique<HttpUpdater>(std::move(endpoints), std::move(options), settings_);
}

// Any 2xx status is accepted here, while the check wants exactly 200. The body is bounded by
// max_download_bytes and by the settings' deadline rule.
Result<std::string> SystemUpdater::download_update(const Update& update) {
    HttpHeaders headers = update.headers;
    if (!has_header(headers, "Accept")) headers.emplace_back("Accept", "application/octet-stream");
    auto answer = get(update.download_url, headers, update.timeout, settings_.max_download_bytes,
                      Bound::GrowingWithSize, settings_.user_agent, settings_.download_deadline);
    if (!answer) return std::unexpected(answer.error());
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected("Download request failed with status: " + status_text(answer->status));
    return std::move(answer->body);
}

// Only delegates; the signature and key are passed on as the Base64 texts received.
Status SystemUpdater::verify_update_signature(std::string_view package, std::string_view signature,
                                              std::string_view public_key) {
    return verify_minisign(package, signature, public_key);
}

}  // namespace zano::platform::updater
