#include "platform/https_client.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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
            if (info->x509 && X509_STORE_add_cert(parsed, info->x509) == 1) ++added;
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

}  // namespace

bool https_client_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool secure_https_client(void* curl_handle) {
    CURL* handle = static_cast<CURL*>(curl_handle);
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

}  // namespace zano::platform
