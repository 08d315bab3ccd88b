#include "platform/https_client.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zano::platform {

namespace {

// The built-in roots, parsed once for the whole process: decoding some 150 certificates costs
// more than a handshake on a near server, and would otherwise be counted in every latency.
// Never freed; every client's TLS context shares it (OpenSSL locks a store's inner cache).
X509_STORE* root_store() {
    static X509_STORE* const store = []() -> X509_STORE* {
        const std::string_view pem = built_in_roots();
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
        X509_STORE* parsed = infos ? X509_STORE_new() : nullptr;
        int added = 0;
        for (int i = 0; parsed && i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO* info = sk_X509_INFO_value(infos, i);
            if (!info->x509) continue;
            // OpenSSL decodes a certificate's extensions (its key identifiers among them) on
            // first use, under a lock that its readers skip; decoded here, before any handshake
            // shares the certificate, they are only ever read.
            (void)X509_check_purpose(info->x509, -1, 0);
            if (X509_STORE_add_cert(parsed, info->x509) == 1) ++added;
        }
        if (infos) sk_X509_INFO_pop_free(infos, X509_INFO_free);
        BIO_free(bio);
        if (parsed && added == 0) {
            X509_STORE_free(parsed);
            parsed = nullptr;
        }
        // The same verification flags libcurl gives the stores it builds itself.
        if (parsed) X509_STORE_set_flags(parsed, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
        // OpenSSL sorts a store's objects on the first look-up, writing the list that other
        // handshakes read at the same time; sorted once here, look-ups only ever read it.
        if (parsed) sk_X509_OBJECT_sort(X509_STORE_get0_objects(parsed));
        return parsed;
    }();
    return store;
}

// Called by libcurl for each TLS context it sets up, after its own (empty) trust set-up.
CURLcode use_built_in_roots(CURL*, void* ssl_context, void*) {
    X509_STORE* store = root_store();
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), store);
    return CURLE_OK;
}

// libcurl's process-wide set-up, done once whichever thread asks first; false when it failed.
bool https_client_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Sets the rules of every request on a libcurl easy handle, an HTTPS proxy's connection
// included, and turns signals off (requests run on threads of their own). False when libcurl
// refuses an option, which only a broken installation can cause.
bool secure_https_client(CURL* handle) {
    const std::string_view roots = built_in_roots();
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    const auto ok = [](CURLcode code) { return code == CURLE_OK; };
    return ok(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https")) &&
           ok(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https")) &&
           // Threads of the async runtime must not get signals for name-resolution time-outs.
           ok(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L)) &&
           ok(curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))) &&
           ok(curl_easy_setopt(handle, CURLOPT_SSLVERSION,
                               static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                                   static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3))) &&
           ok(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L)) &&
           ok(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L)) &&
           // Only the built-in roots: no file or directory (Debian's libcurl would otherwise
           // read /etc/ssl/certs), then the parsed store in place of the empty one.
           ok(curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr)) &&
           ok(curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr)) &&
           ok(curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, use_built_in_roots)) &&
           // An HTTPS proxy from the environment is held to the same roots, whether or not
           // libcurl runs the context function above for the proxy's connection too.
           ok(curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, nullptr)) &&
           ok(curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, nullptr)) &&
           ok(curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO_BLOB, &blob)) &&
           // A proxy tunnel's own head is not the server's answer.
           ok(curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one exchange has seen so far; touched by libcurl's callbacks on the calling thread.
struct Transfer {
    const HttpsRequest* request = nullptr;
    CURL* handle = nullptr;
    std::string body;
    bool too_large = false;
    std::optional<std::chrono::steady_clock::time_point> head_at;  // on the request's clock
    // The answer being received (each answer of a redirect in turn): whether its head is
    // complete, and its announced length.
    bool head_done = false;
    std::optional<std::uint64_t> announced;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::milliseconds allowed{};
    bool deadline_passed = false;
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // The empty line that closes a head. Informational (1xx) heads are followed by the real
    // one, whose arrival is what the latency measures.
    if (!transfer.head_at && (line == "\r\n" || line == "\n")) {
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) transfer.head_at = transfer.request->clock();
    }
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or an interim 1xx): its own head and length.
        transfer.head_done = false;
        transfer.announced.reset();
    } else if (!transfer.head_done && trimmed(line).empty()) {
        transfer.head_done = true;
        // The length libcurl goes by, read when it has taken in the whole head: none for a
        // chunked answer, whatever its Content-Length says (libcurl ignores that header then,
        // and so does its size cap), so a server cannot stretch the deadline with a length it
        // never has to keep to.
        curl_off_t length = -1;
        if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            transfer.announced = static_cast<std::uint64_t>(length);
    }
    return size * count;
}

// Refuses a body past the limit, so that a hostile server cannot fill the memory nor hold the
// client with what it streams.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (transfer.body.size() + length > transfer.request->max_body_bytes) {
        transfer.too_large = true;
        return 0;
    }
    transfer.body.append(data, length);
    return length;
}

// Called by libcurl while the transfer runs, at least about once a second even when nothing
// arrives; a non-zero answer ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto allowed =
        transfer.head_done ? transfer.request->transfer_deadline(transfer.announced) : transfer.request->timeout;
    // Compared in milliseconds: a deadline of many years in the clock's nanoseconds would wrap.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - transfer.start);
    if (elapsed <= allowed) return 0;
    transfer.allowed = allowed;
    transfer.deadline_passed = true;
    return 1;
}

// libcurl's low-speed window in whole seconds, rounded up: a window shorter than the time-out
// would end a slow head before its deadline.
long whole_seconds_rounded_up(long ms) { return std::max(1L, ms / 1000 + (ms % 1000 > 0 ? 1 : 0)); }

bool configure(CURL* handle, const HttpsRequest& request, curl_slist* headers, char* error, Transfer& transfer) {
    const auto ok = [](CURLcode code) { return code == CURLE_OK; };
    const long ms = static_cast<long>(request.timeout.count());
    bool configured = secure_https_client(handle) && ok(curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str())) &&
                      ok(curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str())) &&
                      ok(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers)) &&
                      ok(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L)) &&
                      ok(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error)) &&
                      ok(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header)) &&
                      ok(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer)) &&
                      ok(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body)) &&
                      ok(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
    if (configured && request.max_redirects > 0)
        configured = ok(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.max_redirects));
    if (configured && request.refuse_announced_excess)
        configured =
            ok(curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes)));
    if (configured && !request.transfer_deadline) configured = ok(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, ms));
    if (configured && request.transfer_deadline)
        configured = ok(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, ms)) &&
                     ok(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L)) &&
                     ok(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, whole_seconds_rounded_up(ms))) &&
                     ok(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress)) &&
                     ok(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer)) &&
                     ok(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
    return configured;
}

// Why an exchange failed: the deadline and the size first (libcurl only sees an aborted
// transfer), then a time-out, then a failure to establish the connection, then the rest.
HttpsFailure classify_failure(CURL* handle, CURLcode code, const Transfer& transfer) {
    if (transfer.deadline_passed) return HttpsFailure::DeadlinePassed;
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) return HttpsFailure::TooLarge;
    long os_errno = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
    if (code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT) return HttpsFailure::TimedOut;
    switch (code) {
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_NOT_BUILT_IN:
        case CURLE_FAILED_INIT: return HttpsFailure::OwnTls;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return HttpsFailure::Unreachable;
        case CURLE_UNSUPPORTED_PROTOCOL: return HttpsFailure::NotHttps;
        default: return HttpsFailure::Other;
    }
}

}  // namespace

HttpsAnswer https_get(const HttpsRequest& request) {
    HttpsAnswer answer;
    std::unique_ptr<CURL, EasyDeleter> handle(https_client_ready() ? curl_easy_init() : nullptr);
    if (!handle) {
        answer.failure = HttpsFailure::SetUp;
        return answer;
    }
    std::unique_ptr<curl_slist, ListDeleter> list;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* appended = curl_slist_append(list.get(), line.c_str());
        if (!appended) {
            answer.failure = HttpsFailure::SetUp;
            return answer;
        }
        (void)list.release();
        list.reset(appended);
    }
    Transfer transfer;
    transfer.request = &request;
    transfer.handle = handle.get();
    char error[CURL_ERROR_SIZE] = {};
    if (!configure(handle.get(), request, list.get(), error, transfer)) {
        answer.failure = HttpsFailure::SetUp;
        return answer;
    }

    const auto started = request.clock();
    transfer.start = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(handle.get());
    // Until the head is in, a growing deadline is the time-out, and libcurl's connection
    // time-out and low-speed window are as long. libcurl times them on its own clock (the raw
    // monotonic one), which a clock being slewed sets apart from ours by whole percents, so
    // either may see the time-out pass first: both are this deadline.
    if (code == CURLE_OPERATION_TIMEDOUT && request.transfer_deadline && !transfer.head_done &&
        !transfer.deadline_passed) {
        transfer.deadline_passed = true;
        transfer.allowed = request.timeout;
    }

    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    if (transfer.head_at) answer.head_after = *transfer.head_at - started;
    answer.announced = transfer.announced;
    answer.body = std::move(transfer.body);
    if (code != CURLE_OK) {
        answer.failure = classify_failure(handle.get(), code, transfer);
        answer.allowed = transfer.allowed;
        answer.detail = error[0] ? std::string(error) : curl_easy_strerror(code);
    }
    return answer;
}

}  // namespace zano::platform
