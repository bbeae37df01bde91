// Revocation checks behind a shop's firewall: best effort, as browsers make them. The server's
// certificate names where its revocation list is; an unreachable one passes, a list that names
// the certificate refuses it. Only the Windows build checks revocation (through the system's
// chain verification); on Linux the unreachable case runs as well, as a plain request.
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/http.hpp"
#include "test_server.hpp"

namespace brenvelt::net {
namespace {

using brenvelt::test_support::run;
using brenvelt::test_support::ScenarioServer;
using brenvelt::test_support::TempDir;
using brenvelt::test_support::write_file;

// A path as the build machine's openssl reads it inside a file.
std::string tool_path(const std::filesystem::path& path) {
#ifdef _WIN32
    return brenvelt::test_support::wine::unix_path(path);
#else
    return path.string();
#endif
}

std::expected<Outcome, HttpError> fetch(const std::string& url) {
    return get(
        Request{url, {}, "brenvelt-kassa-updater/test"},
        [](const ResponseHead&) { return Next::Continue; },
        [](std::span<const std::uint8_t>) { return Next::Continue; });
}

// The test CA's certificates for 127.0.0.1 whose revocation list is at `crl_url`, and that
// list, signed by the CA, naming the revoked ones.
class RevocationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(dir / "index.txt", "");
        write_file(dir / "crlnumber", "01\n");
        write_file(dir / "ca.cnf",
                   "[ca]\ndefault_ca = test\n[test]\ndatabase = " + tool_path(dir / "index.txt") +
                       "\ncrlnumber = " + tool_path(dir / "crlnumber") +
                       "\ndefault_md = sha256\ndefault_crl_days = 1\n");
    }

    std::string issue(const std::string& name, const std::string& crl_url) {
        const auto key = (dir / (name + ".key")).string();
        const auto request = (dir / (name + ".csr")).string();
        const auto cert = (dir / (name + ".crt")).string();
        const auto extensions = dir / (name + ".ext");
        write_file(extensions,
                   "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                   "crlDistributionPoints=URI:" +
                       crl_url + "\n");
        EXPECT_EQ(
            run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", request}),
            0);
        EXPECT_EQ(
            run({"openssl", "x509", "-req", "-in", request, "-CA", tls + "/ca.crt", "-CAkey",
                 tls + "/ca.key", "-days", "1", "-extfile", extensions.string(), "-out", cert}),
            0);
        return name;
    }

    void revoke(const std::string& name) {
        EXPECT_EQ(
            run({"openssl", "ca", "-config", (dir / "ca.cnf").string(), "-keyfile", tls + "/ca.key",
                 "-cert", tls + "/ca.crt", "-revoke", (dir / (name + ".crt")).string()}),
            0);
    }

    // The list, in DER, where the list server serves it.
    void publish_list() {
        const auto pem = (dir / "ca.crl.pem").string();
        EXPECT_EQ(run({"openssl", "ca", "-config", (dir / "ca.cnf").string(), "-keyfile",
                       tls + "/ca.key", "-cert", tls + "/ca.crt", "-gencrl", "-out", pem}),
                  0);
        EXPECT_EQ(run({"openssl", "crl", "-in", pem, "-outform", "DER", "-out",
                       (lists.path() / "ca.crl").string()}),
                  0);
    }

    std::vector<std::string> served(const std::string& name) {
        return {"--cert", (dir / (name + ".crt")).string(), "--key",
                (dir / (name + ".key")).string()};
    }

    const std::string tls = std::getenv("BRENVELT_TEST_TLS_DIR");
    TempDir dir;
    TempDir lists;
};

TEST_F(RevocationTest, AnUnreachableRevocationServerDoesNotFailTheRequest) {
    issue("offline",
          "http://127.0.0.1:" + std::to_string(brenvelt::test_support::unused_port()) + "/ca.crl");
    ScenarioServer server(dir.path(), served("offline"));
    const auto fetched = fetch(server.https("/status/200"));
    ASSERT_TRUE(fetched) << fetched.error().text();
    EXPECT_EQ(fetched->head.status, 200);
}

#ifdef _WIN32
TEST_F(RevocationTest, ARevokedCertificateIsRefusedAndAGoodOneOfTheSameListPasses) {
    ScenarioServer list_server(lists.path());
    const std::string crl_url = list_server.http("/files/ca.crl");
    issue("good", crl_url);
    issue("revoked", crl_url);
    revoke("revoked");
    publish_list();

    ScenarioServer good(dir.path(), served("good"));
    const auto passed = fetch(good.https("/status/200"));
    ASSERT_TRUE(passed) << passed.error().text();

    ScenarioServer revoked(dir.path(), served("revoked"));
    const std::string url = revoked.https("/status/200");
    const auto refused = fetch(url);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "error sending request for url (" + url + ")");
}
#endif

}  // namespace
}  // namespace brenvelt::net
