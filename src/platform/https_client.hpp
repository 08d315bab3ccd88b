// The program's one HTTPS client (the server probe and the updater use it): the https scheme
// alone, HTTP/1.1, TLS 1.2 or later, and certificates checked against root authorities built
// into the program, never the machine's trust store or anything added at run time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zano::platform {

// The built-in root certificates, one PEM bundle: the public roots the program was built with
// (test programs link a variant that also holds the tests' authority; cmake/ProbeRoots.cmake).
std::string_view built_in_roots();

// One GET. Each client keeps its own bounds: the probe follows no redirect and bounds the
// whole exchange; the updater follows a few and bounds a package by its announced size.
struct HttpsRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string user_agent;
    // Redirects followed, to https addresses only; 0 follows none.
    long max_redirects = 0;
    // The body is refused past this many bytes; with `refuse_announced_excess`, an answer that
    // announces a larger length is refused before its body.
    std::uint64_t max_body_bytes = 1024 * 1024;
    bool refuse_announced_excess = false;
    // Without `transfer_deadline`, the time-out bounds the whole exchange. With it, the time-out
    // bounds the connection and every silence, and the whole transfer is bounded from its start
    // by the deadline for the length the answer announces (nullopt when none) once its head is
    // in, by the time-out before. The length is the one libcurl goes by: a chunked answer has
    // none, whatever Content-Length it sends.
    std::chrono::milliseconds timeout{10000};
    std::function<std::chrono::milliseconds(std::optional<std::uint64_t> announced)> transfer_deadline;
    // The clock `head_after` is measured on (read on the calling thread); the time-outs run on
    // real time whatever it is.
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

// Why an exchange did not end with a whole answer.
enum class HttpsFailure {
    None,
    SetUp,           // the client could not be set up (only a broken installation causes it)
    OwnTls,          // our own TLS configuration is unusable: no server is at fault
    TimedOut,        // the time-out passed
    Unreachable,     // name resolution, the connection (a proxy's included) or the TLS handshake,
                     // an untrusted, expired or wrongly named certificate included
    NotHttps,        // the request or a redirect is not https
    TooLarge,        // the body, or the length announced, passed the limit
    DeadlinePassed,  // the transfer deadline passed
    Other,
};

struct HttpsAnswer {
    HttpsFailure failure = HttpsFailure::None;
    std::string detail;  // libcurl's own words on a failed exchange
    long status = 0;     // of the last answer, 0 without one
    std::string body;    // what arrived, whole only without a failure
    // From just before the request to the arrival of the first head that is not informational
    // (1xx); nullopt without one.
    std::optional<std::chrono::steady_clock::duration> head_after;
    std::optional<std::uint64_t> announced;  // the length the last answer announced (as above)
    std::chrono::milliseconds allowed{};     // with DeadlinePassed, the time the deadline gave
};

// Runs `request` on the calling thread, which it blocks for up to its bounds. Thread-safe;
// never throws.
HttpsAnswer https_get(const HttpsRequest& request);

}  // namespace zano::platform
