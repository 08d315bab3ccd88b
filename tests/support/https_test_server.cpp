/*
 * Makes certificates at run time with OpenSSL (authorities and leaves, returned as PEM text) and
 * runs a small TLS server on 127.0.0.1. The constructor binds an ephemeral port and starts an
 * acceptor thread that polls the listening socket and a wake pipe. Each accepted connection gets
 * its own worker thread, which does the handshake, reads one request head, records it and hands it
 * to the handler through a Connection. Impl's mutex guards the shared state: the stopping flag,
 * open sockets, workers, requests and the accept count. stop() sets the flag, shuts the sockets
 * down, wakes waiters and the acceptor, then joins every thread.
 */
#include "support/https_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifndef ZANO_TEST_FIXTURES_DIR
#error "ZANO_TEST_FIXTURES_DIR must name tests/fixtures"
#endif

namespace zano::test_support {
namespace {

// These deleters let unique_ptr free OpenSSL objects on every path out, including the exceptions
// thrown by fail().
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct CtxDeleter {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using CtxPtr = std::unique_ptr<SSL_CTX, CtxDeleter>;

// Takes the earliest error from OpenSSL's error queue for this thread and appends its text. When
// the queue is empty, only the message is thrown.
[[noreturn]] void fail(const std::string& what) {
    const unsigned long code = ERR_get_error();
    char detail[256] = "";
    if (code) ERR_error_string_n(code, detail, sizeof detail);
    throw std::runtime_error("test TLS: " + what + (code ? std::string(": ") + detail : ""));
}

// Reads the whole file as bytes and throws when it cannot be opened.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The memory BIO reads `text` in place, so `text` must outlive it. Callers pass a temporary BIO,
// which lives until the end of their statement, after the PEM read.
BioPtr memory_bio(std::string_view text) {
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) fail("BIO_new_mem_buf");
    return bio;
}

X509Ptr certificate_from_pem(std::string_view pem) {
    X509Ptr cert(PEM_read_bio_X509(memory_bio(pem).get(), nullptr, nullptr, nullptr));
    if (!cert) fail("reading a certificate");
    return cert;
}

KeyPtr key_from_pem(std::string_view pem) {
    KeyPtr key(PEM_read_bio_PrivateKey(memory_bio(pem).get(), nullptr, nullptr, nullptr));
    if (!key) fail("reading a private key");
    return key;
}

// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied out before the BIO is
// freed.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(length));
}

std::string to_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("writing a certificate");
    return bio_text(bio.get());
}

std::string to_pem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("writing a private key");
    }
    return bio_text(bio.get());
}

// Every key is a P-256 EC key.
KeyPtr new_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("generating a key");
    return key;
}

// The issuer and subject are set in the context so that values such as "hash" and "keyid" can
// compute key identifiers from the certificates. X509_add_ext stores its own copy, so the local
// extension is freed.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!extension) fail("extension " + value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key`, signed by `issuer` (itself when null).
X509Ptr make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                         bool authority, const LeafOptions& options) {
    X509Ptr cert(X509_new());
    if (!cert) fail("X509_new");
    // Versions count from zero, so 2 makes an X.509 v3 certificate, which the extensions need.
    X509_set_version(cert.get(), 2);
    std::random_device random;
    // Two random_device draws are mixed: the first is shifted left 30 bits and XORed with the
    // second. For example, draws 1 and 5 give 2^30 ^ 5. The mask keeps the serial within 63 bits,
    // so it is never negative.
    const std::int64_t serial = (static_cast<std::int64_t>(random()) << 30) ^ random();
    ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), serial & 0x7fffffffffffffff);
    // Each bound is set to now plus an offset in seconds. The default valid_from of -24 h puts
    // notBefore a day in the past.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(options.valid_from.count()));
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(options.valid_until.count()));
    // The public key is set before the extensions because the "hash" subject key identifier is
    // computed from it.
    X509_set_pubkey(cert.get(), key);

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // A self-signed certificate names itself as issuer.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

    // With no issuer, the certificate is its own signer for the extension context, and it gets no
    // authority key identifier.
    X509* signer = issuer ? issuer : cert.get();
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        std::string names;
        for (const auto& dns : options.dns_names) names += (names.empty() ? "" : ",") + std::string("DNS:") + dns;
        for (const auto& ip : options.ip_addresses) names += (names.empty() ? "" : ",") + std::string("IP:") + ip;
        if (!names.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, names);
    }
    // Signs with the issuer's key, or with the certificate's own key when there is no issuer key.
    if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) fail("signing");
    return cert;
}

// An authority is valid from a day ago to a year ahead, longer than a leaf's default of one day.
LeafOptions authority_validity() {
    LeafOptions options;
    options.valid_from = -std::chrono::hours(24);
    options.valid_until = std::chrono::hours(24 * 365);
    return options;
}

// Writing to a client that went away must end the write, not the test program.
void ignore_sigpipe() {
    // SIGPIPE is ignored once for the whole process, however many servers start or however many
    // threads start them at once.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// This is the ALPN callback. Its app data is the ReceivedRequest that serve_tls attached before
// the handshake. It records each length-prefixed protocol the client offered and stops at a length
// that runs past the list.
int select_alpn(SSL* ssl, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                unsigned int in_length, void*) {
    auto* request = static_cast<ReceivedRequest*>(SSL_get_app_data(ssl));
    for (unsigned int i = 0; i < in_length;) {
        const unsigned int length = in[i];
        if (i + 1 + length > in_length) break;
        request->alpn_offered.emplace_back(reinterpret_cast<const char*>(in + i + 1), length);
        i += 1 + length;
    }
    // This is wire format: a length byte of 8, then "http/1.1". `sizeof - 1` drops the literal's
    // trailing NUL.
    static const unsigned char http11[] = "\x08http/1.1";
    // The callback accepts only when the client offered http/1.1. Otherwise it returns NOACK, and
    // the handshake goes on without ALPN.
    if (SSL_select_next_proto(const_cast<unsigned char**>(out), out_length, http11, sizeof http11 - 1, in,
                              in_length) == OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_OK;
    }
    return SSL_TLSEXT_ERR_NOACK;
}

// The four-iterator std::equal makes strings of different lengths unequal. The cast to unsigned
// char keeps tolower's argument in range.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Fills method, target, version and headers from a request head; false when it is no HTTP.
bool parse_head(std::string_view head, ReceivedRequest& request) {
    // `head` ends with the last header line's CRLF. For example, "GET / HTTP/1.1\r\nHost: x\r\n"
    // gives method "GET", target "/", version "HTTP/1.1" and one header ("Host", "x"). The next
    // search finds no CRLF, so the field after it is empty and the loop stops.
    size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    const size_t first = line.find(' ');
    const size_t second = line.find(' ', first + 1);
    // A request line with fewer than two spaces is rejected. Everything after the second space
    // becomes the version.
    if (first == std::string_view::npos || second == std::string_view::npos) return false;
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    request.version = line.substr(second + 1);
    while (end != std::string_view::npos) {
        const size_t start = end + 2;
        end = head.find("\r\n", start);
        // When no CRLF follows, the rest of `head` is taken as the field.
        const std::string_view field = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
        if (field.empty()) break;
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos) return false;
        // Names are kept as sent. Only the value is trimmed.
        request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(trim(field.substr(colon + 1))));
    }
    return true;
}

}  // namespace

// --- Certificates -------------------------------------------------------------------------

const TestAuthority& TestAuthority::fixed() {
    // The macro and the literal join into one path at compile time. The function-local static
    // reads the files once. If read_file throws, the static is left uninitialised, and the next
    // call tries again.
    static const TestAuthority authority(CertifiedKey{read_file(ZANO_TEST_FIXTURES_DIR "/test-ca.pem"),
                                                      read_file(ZANO_TEST_FIXTURES_DIR "/test-ca.key")});
    return authority;
}

TestAuthority TestAuthority::generate(const std::string& common_name) {
    KeyPtr key = new_key();
    // The authority is self-signed: it has no issuer and no issuer key.
    X509Ptr cert = make_certificate(key.get(), common_name, nullptr, nullptr, true, authority_validity());
    return TestAuthority(CertifiedKey{to_pem(cert.get()), to_pem(key.get())});
}

CertifiedKey TestAuthority::issue(const LeafOptions& options) const {
    // The authority's own certificate and key are parsed from PEM again on every issue.
    X509Ptr issuer = certificate_from_pem(identity_.certificate_pem);
    KeyPtr issuer_key = key_from_pem(identity_.key_pem);
    KeyPtr key = new_key();
    // The leaf's common name is its first DNS name, or "test server" when there is none.
    const std::string name = options.dns_names.empty() ? "test server" : options.dns_names.front();
    X509Ptr cert = make_certificate(key.get(), name, issuer.get(), issuer_key.get(), false, options);
    return CertifiedKey{to_pem(cert.get()), to_pem(key.get())};
}

CertifiedKey self_signed_leaf(const LeafOptions& options) {
    KeyPtr key = new_key();
    const std::string name = options.dns_names.empty() ? "test server" : options.dns_names.front();
    X509Ptr cert = make_certificate(key.get(), name, nullptr, nullptr, false, options);
    return CertifiedKey{to_pem(cert.get()), to_pem(key.get())};
}

// --- Requests and answers -----------------------------------------------------------------

std::vector<std::string> ReceivedRequest::header_values(std::string_view name) const {
    // Every matching header is returned, in the order it was sent. The result is empty when there
    // is none.
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) values.push_back(value);
    }
    return values;
}

std::string http_response(int status, std::string_view body, std::string_view content_type,
                          const std::vector<std::pair<std::string, std::string>>& extra_headers) {
    // The reason phrase is "Status" whatever the code. Content-Length counts the body's bytes.
    std::string text = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    if (!content_type.empty()) text += "Content-Type: " + std::string(content_type) + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : extra_headers) text += name + ": " + value + "\r\n";
    text += "Connection: close\r\n\r\n";
    text += body;
    return text;
}

RequestHandler respond(int status, std::string body, std::string content_type) {
    // The answer is built once, when respond() is called. Every request then gets the same bytes,
    // and send's result is ignored.
    return [answer = http_response(status, body, content_type)](const ReceivedRequest&, ServerConnection& connection) {
        connection.send(answer);
    };
}

// --- The server ---------------------------------------------------------------------------

struct HttpsTestServer::Impl {
    CtxPtr context;  // null for a silent server
    RequestHandler handler;
    int listen_fd = -1;
    // stop() writes to wake[1], and the acceptor polls wake[0] next to the listening socket.
    int wake[2] = {-1, -1};
    std::thread acceptor;

    // Guards everything below it. It is mutable so that const readers can lock it.
    mutable std::mutex mutex;
    std::condition_variable stopping_changed;
    bool stopping = false;
    // Sockets of live connections, so that stop() can shut them down and break a worker's blocked
    // SSL read or write.
    std::vector<int> open_fds;
    std::vector<std::thread> workers;
    std::vector<ReceivedRequest> requests;
    // Counts every accepted TCP connection, including those whose handshake failed and those of a
    // silent server.
    std::size_t accepted = 0;

    class Connection final : public ServerConnection {
    public:
        Connection(Impl& server, SSL* ssl) : server_(server), ssl_(ssl) {}
        // Writes until every byte is out, moving past the count each SSL_write reports. It returns
        // false on the first failure.
        bool send(std::string_view bytes) override {
            if (server_.is_stopping()) return false;
            while (!bytes.empty()) {
                const int written = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
                if (written <= 0) return false;
                bytes.remove_prefix(static_cast<size_t>(written));
            }
            return true;
        }
        bool pause(std::chrono::milliseconds duration) override {
            std::unique_lock lock(server_.mutex);
            // The predicate wait returns true once stopping is set, so the negation gives true
            // after a full wait and false when stop() cut it short.
            return !server_.stopping_changed.wait_for(lock, duration, [this] { return server_.stopping; });
        }
        void stall() override { server_.wait_for_stop(); }

    private:
        Impl& server_;
        SSL* ssl_;
    };

    bool is_stopping() const {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void wait_for_stop() {
        std::unique_lock lock(mutex);
        stopping_changed.wait(lock, [this] { return stopping; });
    }

    void accept_loop() {
        for (;;) {
            // Blocks until there is an event on either descriptor. Any event on the wake pipe ends
            // the loop, EINTR retries, and any other poll error also ends it.
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            const int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            // stop() shuts sockets down under this same lock. So either this fd is already in
            // open_fds when stop() runs, or the acceptor sees `stopping` here and closes it
            // unserved.
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            ++accepted;
            open_fds.push_back(fd);
            workers.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        // Without a context, the connection is held silently until stop().
        if (context) {
            serve_tls(fd);
        } else {
            wait_for_stop();
        }
        // The fd leaves open_fds before it is closed, under the lock. This way stop() never shuts
        // down a descriptor number that may already have been reused.
        std::lock_guard lock(mutex);
        open_fds.erase(std::find(open_fds.begin(), open_fds.end(), fd));
        ::close(fd);
    }

    void serve_tls(int fd) {
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
        if (!ssl) return;
        ReceivedRequest request;
        // Points the ALPN callback at this local request. The callback runs inside SSL_accept.
        SSL_set_app_data(ssl.get(), &request);
        SSL_set_fd(ssl.get(), fd);
        // A failed handshake records no request, though the connection was still counted.
        if (SSL_accept(ssl.get()) != 1) return;
        if (const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name)) request.server_name = name;
        request.tls_version = SSL_get_version(ssl.get());

        std::string head;
        char buffer[4096];
        size_t end;
        // Reads until the blank line that ends the head. It gives up when the peer closes, a read
        // fails, or more than 64 KiB is already buffered. Any bytes after the blank line, such as
        // a body, are left unread.
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            const int got = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (got <= 0 || head.size() > 65536) return;
            head.append(buffer, static_cast<size_t>(got));
        }
        // Keeps the last header's CRLF and drops the blank line.
        if (!parse_head(std::string_view(head).substr(0, end + 2), request)) return;
        {
            std::lock_guard lock(mutex);
            // The request is recorded before the handler runs, so a test sees it even when the
            // handler stalls.
            requests.push_back(request);
        }
        Connection connection(*this, ssl.get());
        handler(request, connection);
        // Sends close_notify after the handler returns, without waiting for the client's reply.
        SSL_shutdown(ssl.get());
    }
};

HttpsTestServer::HttpsTestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    ignore_sigpipe();
    // Binding port 0 lets the kernel pick a free port, which getsockname then reads back.
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listen_fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl_->listen_fd, 128) != 0 ||
        ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(impl_->wake, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // The thread keeps a raw Impl pointer. This holds because impl_ lives until the destructor,
    // and the destructor joins the acceptor through stop() first.
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

std::unique_ptr<HttpsTestServer> HttpsTestServer::start(const CertifiedKey& identity, RequestHandler handler) {
    auto impl = std::make_unique<Impl>();
    impl->context.reset(SSL_CTX_new(TLS_server_method()));
    if (!impl->context) fail("SSL_CTX_new");
    // Clients are held to TLS 1.2 at least.
    SSL_CTX_set_min_proto_version(impl->context.get(), TLS1_2_VERSION);
    X509Ptr cert = certificate_from_pem(identity.certificate_pem);
    KeyPtr key = key_from_pem(identity.key_pem);
    // The context takes its own references to the certificate and key, so the local owners may
    // free theirs.
    if (SSL_CTX_use_certificate(impl->context.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(impl->context.get(), key.get()) != 1) {
        fail("server identity");
    }
    SSL_CTX_set_alpn_select_cb(impl->context.get(), select_alpn, nullptr);
    impl->handler = std::move(handler);
    return std::unique_ptr<HttpsTestServer>(new HttpsTestServer(std::move(impl)));
}

std::unique_ptr<HttpsTestServer> HttpsTestServer::start_silent() {
    // An Impl with a null context makes every worker wait silently for stop().
    return std::unique_ptr<HttpsTestServer>(new HttpsTestServer(std::make_unique<Impl>()));
}

HttpsTestServer::~HttpsTestServer() { stop(); }

// The steps run in order: set the flag and shut the sockets down, wake the pause and stall
// waiters, wake the acceptor, then join. A second call returns at once, because the flag is
// already set.
void HttpsTestServer::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping) return;
        impl_->stopping = true;
        for (const int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    impl_->stopping_changed.notify_all();
    const char byte = 0;
    // One byte is enough to make poll return. It is never read back.
    [[maybe_unused]] const auto ignored = ::write(impl_->wake[1], &byte, 1);
    // The acceptor is joined first, so no worker is added while `workers` is walked.
    impl_->acceptor.join();
    for (auto& worker : impl_->workers) worker.join();
    ::close(impl_->listen_fd);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

std::string HttpsTestServer::address() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

// Returns a copy, in the order the workers recorded requests, which across threads need not be the
// order of connecting.
std::vector<ReceivedRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t HttpsTestServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

// The socket is bound to port 0 but never listens. It is closed, and its port is returned while
// nothing is bound there.
std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace zano::test_support
