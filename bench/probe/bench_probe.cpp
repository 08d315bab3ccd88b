// The probe against a local HTTPS server, measured beside baselines taken in the same run:
//   1. one probe beside one bare libcurl request in this same process, with the same roots
//      parsed once (as the probe parses them) and the same request; rounds interleaved, every
//      figure in microseconds;
//   2. the wall time of 50 probes started at once beside that of one probe.
// The curl program is no baseline: it parses its whole root bundle again for every handshake,
// which costs more than the exchange itself on a near server.
// Usage: bench_probe [rounds]   (default 60)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "probe/probe.hpp"
#include "support/https_test_server.hpp"
#include "support/scoped_env.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zano::test_support;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double us_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The same roots as the probe's, parsed once for the whole run.
X509_STORE* parsed_roots() {
    static X509_STORE* const store = [] {
        const std::string_view pem = zano::probe::built_in_roots();
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
        X509_STORE* parsed = X509_STORE_new();
        for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO* info = sk_X509_INFO_value(infos, i);
            if (info->x509) X509_STORE_add_cert(parsed, info->x509);
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
        BIO_free(bio);
        X509_STORE_set_flags(parsed, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
        return parsed;
    }();
    return store;
}

CURLcode use_parsed_roots(CURL*, void* ssl_context, void*) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), parsed_roots());
    return CURLE_OK;
}

size_t keep_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct Baseline {
    double wall_us = 0;  // handle set-up to the whole body
    double head_us = 0;  // libcurl's own start-transfer time: request to the first byte of the answer
};

// One GET of the discovery document with a fresh handle, as the probe does it, minus the
// probe's own work (its address rules, its verdict, its JSON).
std::optional<Baseline> libcurl_once(const std::string& url) {
    const auto start = Clock::now();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    std::string body;
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_USERAGENT, std::string(zano::probe::kUserAgent).c_str());
    curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle.get(), CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle.get(), CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle.get(), CURLOPT_SSL_CTX_FUNCTION, use_parsed_roots);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(handle.get());
    curl_slist_free_all(headers);
    long status = 0;
    curl_off_t head = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(handle.get(), CURLINFO_STARTTRANSFER_TIME_T, &head);
    handle.reset();
    if (code != CURLE_OK || status != 200 || body.empty()) return std::nullopt;
    return Baseline{us_since(start), static_cast<double>(head)};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    constexpr int kConcurrent = 50;

    ScopedEnv env;
    env.clear_proxies();
    auto server = HttpsTestServer::start(
        TestAuthority::fixed().issue(),
        respond(200, R"({"service":"zano-web","reachable":true,"backend_reachable":true})"));
    const auto address = zano::url::parse_url(server->address());
    const std::string discovery = server->address() + "mobile/setup/";

    const auto probe = [&] { return zano::probe::probe_address(*address, zano::probe::kServerProbeTimeout); };
    // Both warm up once: libcurl's global set-up and the parse of the roots are paid here.
    if (!probe().fully_ok() || !libcurl_once(discovery)) {
        std::fprintf(stderr, "the probe or the libcurl baseline does not pass against the local server\n");
        return 1;
    }

    // 1. One at a time, interleaved (and the order swapped every round) so that both see the
    //    same machine state.
    std::vector<double> probe_wall, probe_latency_ms, curl_wall, curl_head;
    for (int i = 0; i < rounds; ++i) {
        for (int side = 0; side < 2; ++side) {
            if ((side + i) % 2 == 0) {
                const auto start = Clock::now();
                const auto d = probe();
                probe_wall.push_back(us_since(start));
                if (!d.fully_ok()) {
                    std::fprintf(stderr, "probe failed: %s\n", d.message.c_str());
                    return 1;
                }
                probe_latency_ms.push_back(static_cast<double>(d.latency_ms));
            } else {
                const auto b = libcurl_once(discovery);
                if (!b) {
                    std::fprintf(stderr, "the libcurl baseline failed\n");
                    return 1;
                }
                curl_wall.push_back(b->wall_us);
                curl_head.push_back(b->head_us);
            }
        }
    }
    std::printf("one request at a time, medians of %d interleaved rounds (microseconds)\n", rounds);
    std::printf("  probe_address, set-up to verdict:        %9.0f us   (its latency field, whole ms: %.0f ms)\n",
                median(probe_wall), median(probe_latency_ms));
    std::printf("  libcurl, same roots, set-up to body:     %9.0f us   (request to first byte: %.0f us)\n",
                median(curl_wall), median(curl_head));
    std::printf("  ratio probe / libcurl:                   %9.2f\n", median(probe_wall) / median(curl_wall));

    // 2. Fifty at once, beside one at a time.
    std::vector<double> batch_walls;
    for (int round = 0; round < 5; ++round) {
        std::vector<std::future<zano::probe::ServerDiagnostic>> running;
        const auto start = Clock::now();
        for (int i = 0; i < kConcurrent; ++i) running.push_back(std::async(std::launch::async, probe));
        int passed = 0;
        for (auto& f : running) passed += f.get().fully_ok() ? 1 : 0;
        batch_walls.push_back(us_since(start));
        if (passed != kConcurrent) {
            std::fprintf(stderr, "%d of %d concurrent probes failed\n", kConcurrent - passed, kConcurrent);
            return 1;
        }
    }
    const double one = median(probe_wall);
    const double fifty = median(batch_walls);
    std::printf("%d concurrent probes: median wall %.0f us; one probe: %.0f us; ratio %.2f (%.1f%% of %d sequential)\n",
                kConcurrent, fifty, one, fifty / one, 100.0 * fifty / (one * kConcurrent), kConcurrent);
    return 0;
}
