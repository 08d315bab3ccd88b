// The server probe: one HTTPS request for a server's discovery document, turned into a
// diagnostic with three flags, a latency and one French sentence for the user.
//
// A probe never fails: every outcome, including a client that cannot be set up, is a
// `ServerDiagnostic`. It takes no lock, shares nothing with other probes and may run on any
// thread; it blocks its thread for at most the time-out, so callers run it as a task on the
// async runtime, never on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "platform/https_client.hpp"
#include "platform/platform.hpp"
#include "url/url.hpp"

namespace zano::probe {

// The result of one probe. The fields are declared in the order of the JSON keys.
// Invariants: `web_ok` implies `address_ok`; `backend_ok` implies `web_ok`.
struct ServerDiagnostic {
    std::string url;  // the probed address as the caller gave it, not the discovery URL
    bool address_ok = false;   // an HTTP answer came back (any status)
    bool web_ok = false;       // the document names the web platform and says it is reachable
    bool backend_ok = false;   // the document says the data service is up, and the status was 2xx
    std::uint64_t latency_ms = 0;  // just before the request to the answer's head; 0 without answer
    std::string message;           // the French verdict

    bool fully_ok() const { return address_ok && web_ok && backend_ok; }
    bool operator==(const ServerDiagnostic&) const = default;
};

// The whole-request time-outs of the callers: the check of the active server is quicker to
// give up than a test of a typed address.
inline constexpr std::chrono::milliseconds kActiveCheckTimeout{5000};
inline constexpr std::chrono::milliseconds kServerProbeTimeout{10000};

// Latencies above this many milliseconds are reported as slow (the check still passes).
inline constexpr std::uint64_t kSlowLatencyMs = 2500;

// The user agent of every probe.
inline constexpr std::string_view kUserAgent = config::kUserAgent;

// The clock a probe measures its latency with: a reading of steady time. The application's is
// std::chrono::steady_clock::now; a test gives one it moves by hand, so that a slow answer
// costs it no waiting. Called on the probing thread.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Probes `address`, a parsed canonical HTTPS address ("https://host[:port]/"): a GET of its
// "mobile/setup/" within `timeout` for the whole exchange (name resolution, connection, TLS
// handshake, head and body), the latency read on `now`. The time-out is the network's own
// and runs on real time whatever the clock. Blocking and thread-safe; has no error result.
ServerDiagnostic probe_address(const url::Url& address, std::chrono::milliseconds timeout,
                               const SteadyClock& now = std::chrono::steady_clock::now);

// How the commands probe a server, registered as managed state: the probe function and the
// clock it reads. Without one registered, callers take this default, the real probe on the
// steady clock; a benchmark registers an instant stand-in, a test the real probe on a clock it
// moves itself.
struct Prober {
    using Function = ServerDiagnostic (*)(const url::Url& address, std::chrono::milliseconds timeout,
                                          const SteadyClock& now);
    Function function = probe_address;
    SteadyClock clock = std::chrono::steady_clock::now;

    ServerDiagnostic operator()(const url::Url& address, std::chrono::milliseconds timeout) const {
        return function(address, timeout, clock);
    }
};

// The diagnostic of a probe that got no answer: all flags false, latency 0, `message` as given.
ServerDiagnostic probe_failure(std::string address_text, std::string message);

// The diagnostic of a probe that got an answer: `address_ok` true, `latency_ms` as measured,
// the rest by the verdict table. `document` is the parsed body, nullopt when the body could
// not be read or was not JSON.
ServerDiagnostic probe_verdict(std::string address_text, bool status_2xx,
                               const std::optional<nlohmann::json>& document, std::uint64_t latency_ms);

// Appends the diagnostic to `out` as compact JSON with the keys "url", "address_ok",
// "web_ok", "backend_ok", "latency_ms", "message" in that order; texts keep their non-ASCII
// characters as UTF-8. False, with `out` unchanged, when a text is not valid UTF-8.
[[nodiscard]] bool write_diagnostic(const ServerDiagnostic& diagnostic, std::string& out);

// The command answer of a diagnostic: the text `write_diagnostic` writes, handed over as it
// is. "Diagnostic non transmissible." when a text is not valid UTF-8, which none of ours is.
platform::Result<platform::JsonText> diagnostic_answer(const ServerDiagnostic& diagnostic);

// The root certificates the probe trusts: those of every HTTPS client of the program.
using platform::built_in_roots;

}  // namespace zano::probe
