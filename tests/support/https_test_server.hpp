// Real HTTPS servers for tests: certificates made at run time by the test authority, and a
// small TLS server on 127.0.0.1 that records what it was asked and answers, misbehaves or
// stalls as the test scripts it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zano::test_support {

// One certificate and its private key, both as PEM text.
struct CertifiedKey {
    std::string certificate_pem;
    std::string key_pem;
};

// What a leaf certificate says. The validity is relative to now.
struct LeafOptions {
    std::vector<std::string> dns_names{"localhost"};
    std::vector<std::string> ip_addresses{"127.0.0.1"};
    std::chrono::seconds valid_from{-std::chrono::hours(24)};
    std::chrono::seconds valid_until{std::chrono::hours(24)};
};

// A certification authority that issues server certificates.
class TestAuthority {
public:
    // The fixed authority of tests/fixtures, which the test programs' probe trusts.
    static const TestAuthority& fixed();
    // A fresh authority that no program trusts.
    static TestAuthority generate(const std::string& common_name);

    const CertifiedKey& identity() const { return identity_; }
    CertifiedKey issue(const LeafOptions& options = {}) const;

private:
    explicit TestAuthority(CertifiedKey identity) : identity_(std::move(identity)) {}
    CertifiedKey identity_;
};

// A leaf that signs itself: trusted by nobody.
CertifiedKey self_signed_leaf(const LeafOptions& options = {});

// One request as the server read it, with what the TLS handshake told.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::vector<std::string> alpn_offered;  // the client's application protocols
    std::optional<std::string> server_name;  // SNI
    std::string tls_version;                 // "TLSv1.3"

    // The values of a header, by case-insensitive name.
    std::vector<std::string> header_values(std::string_view name) const;
};

// The server side of one connection, handed to the request handler on its own thread.
class ServerConnection {
public:
    virtual ~ServerConnection() = default;
    // Sends raw bytes; false when the client is gone or the server is stopping.
    virtual bool send(std::string_view bytes) = 0;
    // Waits, but returns early (false) when the server stops.
    virtual bool pause(std::chrono::milliseconds duration) = 0;
    // Holds the connection open without a word until the server stops.
    virtual void stall() = 0;
};

using RequestHandler = std::function<void(const ReceivedRequest&, ServerConnection&)>;

// An HTTP/1.1 answer with Content-Length and "Connection: close".
std::string http_response(int status, std::string_view body, std::string_view content_type = "application/json",
                          const std::vector<std::pair<std::string, std::string>>& extra_headers = {});
// A handler that sends `http_response(status, body, content_type)`.
RequestHandler respond(int status, std::string body, std::string content_type = "application/json");

// A TLS server on 127.0.0.1 and an ephemeral port; one thread per connection, each answering
// one request and closing. Stopping (or destroying) it wakes stalled handlers and joins all
// threads.
class HttpsTestServer {
public:
    static std::unique_ptr<HttpsTestServer> start(const CertifiedKey& identity, RequestHandler handler);
    // Accepts TCP connections and never says a word: no TLS handshake, no answer.
    static std::unique_ptr<HttpsTestServer> start_silent();

    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:PORT/"
    std::string address() const;
    std::vector<ReceivedRequest> requests() const;
    // TCP connections accepted so far.
    std::size_t connections() const;
    void stop();

private:
    struct Impl;
    explicit HttpsTestServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
std::uint16_t closed_port();

}  // namespace zano::test_support
