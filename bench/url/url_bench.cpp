// Speed of the URL parser on the addresses the system handles: server addresses as typed
// (ASCII, international, IPv4, IPv6), the probe's join of "mobile/setup/" and query editing.
// Each figure is the median time of one operation over many batches, printed beside
// libcurl's RFC 3986 parser on the same text in the same run (it does less: no IDNA, no
// IPv4 number forms, no percent-encoding), as a yardstick rather than a target.
//
// Usage: url_bench
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

double median_ns(const std::function<void()>& operation) {
    constexpr int batches = 31, per_batch = 2000;
    std::vector<double> samples;
    for (int b = 0; b < batches; ++b) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < per_batch; ++i) operation();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        samples.push_back(std::chrono::duration<double, std::nano>(elapsed).count() / per_batch);
    }
    std::nth_element(samples.begin(), samples.begin() + batches / 2, samples.end());
    return samples[batches / 2];
}

volatile std::size_t sink;

}  // namespace

int main() {
    const char* addresses[] = {
        "https://EXAMPLE.org:443/x",
        "https://bücher.example/",
        "https://192.168.1.1:8443/",
        "https://[2001:DB8::1]:8443/",
        " https://user@zano.example.org/a/../b/./c?x=1#f ",
    };
    CURLU* handle = curl_url();
    std::printf("%-50s %12s %12s\n", "operation", "ours (ns)", "libcurl (ns)");
    for (const char* address : addresses) {
        const double ours = median_ns([&] {
            auto url = zano::url::parse_url(address);
            sink = url ? url->href().size() : 0;
        });
        // A fresh handle each time: on a handle that already holds a URL, libcurl resolves
        // the text against it.
        const double curl = median_ns([&] {
            CURLU* fresh = curl_url();
            sink = curl_url_set(fresh, CURLUPART_URL, address, CURLU_NON_SUPPORT_SCHEME);
            curl_url_cleanup(fresh);
        });
        std::printf("parse %-44s %12.0f %12.0f\n", address, ours, curl);
    }

    const auto base = *zano::url::parse_url("https://zano.example.org:8443/");
    curl_url_set(handle, CURLUPART_URL, "https://zano.example.org:8443/", 0);
    const double join = median_ns([&] {
        auto url = zano::url::parse_url("mobile/setup/", &base);
        sink = url ? url->href().size() : 0;
    });
    const double curl_join = median_ns([&] {
        CURLU* copy = curl_url_dup(handle);
        sink = curl_url_set(copy, CURLUPART_URL, "mobile/setup/", 0);
        curl_url_cleanup(copy);
    });
    std::printf("%-50s %12.0f %12.0f\n", "join mobile/setup/", join, curl_join);

    const auto page = *zano::url::parse_url("https://zano.example.org/accueil/?onglet=messages#haut");
    const double markers = median_ns([&] {
        auto url = page;
        auto pairs = url.query_pairs();
        pairs.emplace_back("zano_desktop", "1");
        pairs.emplace_back("zano_client", "desktop");
        url.set_query_pairs(pairs);
        sink = url.href().size();
    });
    const double curl_markers = median_ns([&] {
        CURLU* copy = curl_url();
        curl_url_set(copy, CURLUPART_URL, "https://zano.example.org/accueil/?onglet=messages#haut", 0);
        curl_url_set(copy, CURLUPART_QUERY, "zano_desktop=1", CURLU_APPENDQUERY);
        sink = curl_url_set(copy, CURLUPART_QUERY, "zano_client=desktop", CURLU_APPENDQUERY);
        curl_url_cleanup(copy);
    });
    std::printf("%-50s %12.0f %12.0f\n", "add two query markers", markers, curl_markers);
    curl_url_cleanup(handle);
    return 0;
}
