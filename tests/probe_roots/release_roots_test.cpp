// A program that does not ask for the test roots (as the application does not) must not
// trust the test authority.
#include <gtest/gtest.h>

#include "probe/probe.hpp"
#include "support/https_test_server.hpp"
#include "support/scoped_env.hpp"

namespace {

using zano::test_support::HttpsTestServer;
using zano::test_support::TestAuthority;

TEST(ReleaseRoots, TheTestAuthorityIsNotTrusted) {
#ifdef ZANO_HAS_EXTRA_ROOTS
    // Extra roots may include this authority, so the check would not hold for such a build.
    GTEST_SKIP() << "built with ZANO_EXTRA_ROOT_CERTS, which may name any authority";
#endif
    const std::string_view roots = zano::probe::built_in_roots();
    std::string authority = TestAuthority::fixed().identity().certificate_pem;
    while (!authority.empty() && authority.back() == '\n') authority.pop_back();
    EXPECT_EQ(roots.find(authority), std::string_view::npos);
    // Guards against an empty bundle, which would make the previous check pass trivially.
    EXPECT_NE(roots.find("-----BEGIN CERTIFICATE-----"), std::string_view::npos);

    zano::test_support::ScopedEnv env;
    // Proxies are cleared so that the probe connects straight to the local server.
    env.clear_proxies();
    auto server = HttpsTestServer::start(
        TestAuthority::fixed().issue(),
        zano::test_support::respond(200, R"({"service":"zano-web","reachable":true,"backend_reachable":true})"));
    const auto d = zano::probe::probe_address(*zano::url::parse_url(server->address()), std::chrono::seconds(8));
    EXPECT_FALSE(d.address_ok);
    EXPECT_EQ(d.message, "Serveur injoignable. Vérifiez l’adresse et votre connexion Internet.");
    // At least one connection but no request shows that the TLS handshake was refused before any
    // HTTP was sent.
    EXPECT_GE(server->connections(), 1u);
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
