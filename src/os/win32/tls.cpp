#define SECURITY_WIN32
#include <windows.h>
// The security headers need windows.h first.
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <memory>
#include <string>

#include "os/tls.hpp"

namespace brenvelt::os {
namespace {

struct CertificateRelease {
    void operator()(const CERT_CONTEXT* certificate) const {
        ::CertFreeCertificateContext(certificate);
    }
};
struct ChainRelease {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};

}  // namespace

std::expected<void, OsError> verify_tls_server(const void* session, std::string_view host) {
    auto* context = static_cast<CtxtHandle*>(const_cast<void*>(session));
    PCCERT_CONTEXT presented = nullptr;
    const SECURITY_STATUS queried =
        ::QueryContextAttributesW(context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &presented);
    if (queried != SEC_E_OK || presented == nullptr) {
        return std::unexpected(make_error(static_cast<int>(queried)));
    }
    const std::unique_ptr<const CERT_CONTEXT, CertificateRelease> certificate(presented);

    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {server_auth};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    // The certificate's own store holds the intermediates the server sent.
    if (!::CertGetCertificateChain(nullptr, certificate.get(), nullptr, certificate->hCertStore,
                                   &chain_para, 0, nullptr, &built)) {
        return std::unexpected(last_error());
    }
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainRelease> chain(built);

    const std::u16string host16 = utf8_to_utf16(host);
    std::wstring server_name(host16.begin(), host16.end());
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
    ssl_para.cbSize = sizeof ssl_para;
    ssl_para.dwAuthType = AUTHTYPE_SERVER;
    ssl_para.pwszServerName = server_name.data();
    CERT_CHAIN_POLICY_PARA policy_para{};
    policy_para.cbSize = sizeof policy_para;
    policy_para.pvExtraPolicyPara = &ssl_para;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy_para,
                                            &status)) {
        return std::unexpected(last_error());
    }
    if (status.dwError != 0) {
        return std::unexpected(make_error(static_cast<int>(status.dwError)));
    }
    return {};
}

}  // namespace brenvelt::os
