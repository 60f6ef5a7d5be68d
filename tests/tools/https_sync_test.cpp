// The sync over HTTPS with nginx configured as docs/operators.md says: a test
// CA made for the run signs the server's certificate. The launcher syncs when
// it trusts that CA and the certificate names the host, and treats any other
// certificate as an unreachable server at the first refusal, writing nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "content_publisher.h"
#include "fixtures.h"
#include "nginx_server.h"
#include "signing/ed25519.h"
#include "sync/events.h"
#include "sync/run.h"
#include "test_support.h"

namespace kestrin::tools {
namespace {

namespace fs = std::filesystem;
using kestrin::testing::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs openssl and fails the test when it does not succeed.
void openssl(const std::vector<std::string>& args) {
    auto result = testing::run_program("/usr/bin/openssl", args);
    // ASSERT_EQ returns from this helper only: the test is marked failed, but the caller goes on
    // to its next line.
    ASSERT_EQ(result.exit_code, 0) << result.output;
}

// Writes a self-signed CA as ca.key and ca.pem, the names make_server_certificate looks for. The
// key is left unencrypted (-nodes) so that openssl never stops to ask for a passphrase.
void make_ca(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", (folder / "ca.key").string(), "-out", (folder / "ca.pem").string(), "-days",
             "2", "-subj", "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign"});
}

// A server certificate for `subject_alt_name` signed by the CA in `ca`.
testing::TlsFiles make_server_certificate(const fs::path& ca, const fs::path& folder,
                                          const std::string& subject_alt_name) {
    fs::create_directories(folder);
    testing::TlsFiles files{folder / "server.pem", folder / "server.key"};
    // `openssl x509 -req` takes the extensions from this file, not from the request, so the host
    // name has to be given here. The CN below is the same for every certificate and names no host.
    write_text(folder / "extensions.cnf", "subjectAltName=" + subject_alt_name + "\n");
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             files.key.string(), "-out", (folder / "server.csr").string(), "-subj",
             "/CN=kestrin test server"});
    // -CAcreateserial makes the CA's serial number file when there is none yet; the CA in dir/ca
    // signs two certificates in the test.
    openssl({"x509", "-req", "-in", (folder / "server.csr").string(), "-CA",
             (ca / "ca.pem").string(), "-CAkey", (ca / "ca.key").string(), "-CAcreateserial",
             "-out", files.certificate.string(), "-days", "2", "-extfile",
             (folder / "extensions.cnf").string()});
    return files;
}

// Publishes one signed site, then serves it three times with only the server certificate changing,
// so a different outcome can come only from the certificate.
TEST(HttpsSync, SyncsOnlyWithACertificateFromATrustedCaForTheHost) {
    testing::TempDir dir;
    write_text(dir / "packs" / "maps.pak", std::string(100000, 'm'));
    testing::make_tar_gz(dir / "game.tar.gz", {{"bin/game", "#!/bin/sh\necho playing\n"}});
    auto key = signing::PrivateKey::generate();
    ASSERT_TRUE(key);
    write_text(dir / "signing.key", *key->to_pem());

    ContentOptions options;
    options.site = dir / "site";
    options.packs = dir / "packs";
    options.version = "1";
    options.signing = SigningOptions{dir / "signing.key"};
    options.clients.push_back(
        {std::string(sync::PLATFORM_KEY), dir / "game.tar.gz", "bin/game", ""});
    auto published = publish_content(options);
    ASSERT_TRUE(published) << published.error();

    make_ca(dir / "ca", "Kestrin Test CA");
    make_ca(dir / "other-ca", "Someone Else's CA");
    signing::Trust trust;
    // The public half of the key that signs the site. This trust is separate from the TLS CA set
    // below, and both stay the same in all the cases.
    trust.keys = {key->public_key()};
    net::HttpClientOptions http;
    http.ca_file = (dir / "ca" / "ca.pem").string();
    // A refused certificate is refused again on every try: none is waited for.
    int retry_waits = 0;
    // Stands in for the real wait between tries: a retry costs no time and shows up in the count.
    http.retry.sleep = [&retry_waits](std::chrono::milliseconds) { ++retry_waits; };

    struct Case {
        std::string label;
        fs::path ca;
        std::string subject_alt_name;
        std::string refusal;  // empty: the sync succeeds
    };
    const Case cases[] = {
        {"certificate for another name", dir / "ca", "DNS:content.elsewhere.example",
         "SSL: no alternative certificate subject name matches"},
        {"certificate from an untrusted CA", dir / "other-ca", "IP:127.0.0.1",
         "SSL certificate problem"},
        {"trusted CA, right name", dir / "ca", "IP:127.0.0.1", ""},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // case-0, case-1 and case-2 each hold their own certificate, nginx files and player
        // folder, so no case starts with data another one installed.
        const fs::path work = dir / ("case-" + std::to_string(index++));
        const auto certificate = make_server_certificate(c.ca, work / "tls", c.subject_alt_name);
        testing::NginxServer nginx(dir / "site", work / "nginx", certificate);
        ASSERT_THAT(nginx.content_url(), StartsWith("https://127.0.0.1:"));

        const fs::path player = work / "player";
        // The lambda in `http` counts into this one variable for all cases, so it starts again
        // from zero here.
        retry_waits = 0;
        std::vector<sync::SyncEvent> events;
        const Status result = sync::run(
            {nginx.content_url(), nginx.release_url(), player, player / "client"},
            [&](sync::SyncEvent event) { events.push_back(std::move(event)); }, trust, http);
        // This holds for the refused cases too: an unreachable server is reported through the last
        // event, not as a failed result.
        ASSERT_TRUE(result) << result.error();
        ASSERT_FALSE(events.empty());

        if (c.refusal.empty()) {
            EXPECT_EQ(events.back(), sync::SyncEvent(sync::Updated{"1"}));
            EXPECT_EQ(testing::read_text(player / "client" / "bin" / "game"),
                      "#!/bin/sh\necho playing\n");
            continue;
        }
        const auto* error = std::get_if<sync::SyncError>(&events.back());
        ASSERT_NE(error, nullptr);
        EXPECT_FALSE(error->critical);
        // The message names the manifest request, so the run stopped there, and it ends up
        // carrying the TLS reason as well.
        EXPECT_THAT(error->message,
                    StartsWith("Servidor no disponible, usando datos en caché. (GET /manifest"));
        EXPECT_THAT(error->message, HasSubstr(c.refusal));
        EXPECT_EQ(retry_waits, 0);
        std::error_code ec;
        // With an error code, is_empty returns false for a missing folder, so this also requires
        // that data exists.
        EXPECT_TRUE(fs::is_empty(player / "data", ec));
        EXPECT_FALSE(fs::exists(player / "client", ec));
    }
}

}  // namespace
}  // namespace kestrin::tools
