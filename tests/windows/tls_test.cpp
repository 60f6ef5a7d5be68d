// HTTPS through Windows' own TLS (Schannel) and trust store. The servers run
// on 127.0.0.1 outside Wine (tls_servers, started by the test run): one with a
// certificate signed by a test CA that the test puts into the user's root
// store, one with a self-signed certificate that nothing trusts.

#include <windows.h>
// (after windows.h, which it needs)
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "test_support.h"

namespace kestrin::net {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path SERVERS = KESTRIN_TLS_SERVERS;

std::string url_of(const std::string& server) {
    std::string port = testing::read_text(SERVERS / (server + ".port"));
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
    return "https://127.0.0.1:" + port + "/";
}

// The certificate in `pem` put into the current user's root store for the
// life of the object. (Windows asks the user to confirm this; Wine does not.)
class TrustedRoot {
  public:
    explicit TrustedRoot(const fs::path& pem) {
        const std::string text = testing::read_text(pem);
        DWORD size = 0;
        if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            throw std::runtime_error("reading the test CA");
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()),
                                  CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
            throw std::runtime_error("reading the test CA");
        store_ =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (store_ == nullptr) throw std::runtime_error("opening the user's root store");
        if (!CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size,
                                              CERT_STORE_ADD_REPLACE_EXISTING, &added_))
            throw std::runtime_error("adding the test CA to the user's root store");
    }
    ~TrustedRoot() {
        if (added_ != nullptr) CertDeleteCertificateFromStore(added_);  // frees it too
        if (store_ != nullptr) CertCloseStore(store_, 0);
    }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;

  private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
};

// True when running under Wine rather than Windows: Wine's ntdll exports
// wine_get_version.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(Schannel, TalksToAServerWhoseCertificateTheStoreTrusts) {
    const TrustedRoot trusted(SERVERS / "ca.pem");
    HttpClient client;
    auto response = client.get(url_of("trusted"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status(), 200);
}

TEST(Schannel, RefusesCertificatesTheStoreDoesNotTrust) {
    // A self-signed certificate, and one signed by the test CA while the CA is
    // not in the store.
    for (const std::string server : {"stranger", "trusted"}) {
        SCOPED_TRACE(server);
        HttpClient client;
        auto response = client.get(url_of(server));
        if (response.has_value() && under_wine()) {
            // Wine's Schannel leaves the server's certificate unchecked (it
            // ignores automatic credential validation), so it cannot show the
            // refusal; on Windows the checks below apply.
            GTEST_SKIP() << "Wine's Schannel does not validate server certificates";
        }
        ASSERT_FALSE(response.has_value()) << "status " << response->status();
        EXPECT_THAT(response.error().message, HasSubstr("SSL")) << response.error().message;
        EXPECT_EQ(response.error().kind, RequestError::Kind::Certificate);
    }
}

}  // namespace
}  // namespace kestrin::net
