#define SECURITY_WIN32
// The chain parameters with their time limit for revocation lookups.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <windows.h>
// The security headers need windows.h first.
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>
#include <wininet.h>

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

constexpr DWORD kRevocationLookupMilliseconds = 10000;

Revocation revocation_of(DWORD chain_errors) {
    if ((chain_errors & CERT_TRUST_IS_REVOKED) != 0) {
        return Revocation::Revoked;
    }
    if ((chain_errors &
         (CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION)) != 0) {
        return Revocation::Unknown;
    }
    return Revocation::Good;
}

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
    // A revocation server behind a firewall that drops packets must not hold a request for
    // long: all its lookups of one chain together get this much.
    chain_para.dwUrlRetrievalTimeout = kRevocationLookupMilliseconds;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    // The certificate's own store holds the intermediates the server sent.
    if (!::CertGetCertificateChain(nullptr, certificate.get(), nullptr, certificate->hCertStore,
                                   &chain_para,
                                   CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT |
                                       CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT,
                                   nullptr, &built)) {
        return std::unexpected(last_error());
    }
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainRelease> chain(built);
    if (!revocation_passes(revocation_of(chain->TrustStatus.dwErrorStatus))) {
        return std::unexpected(make_error(static_cast<int>(CRYPT_E_REVOKED)));
    }

    const std::u16string host16 = utf8_to_utf16(host);
    std::wstring server_name(host16.begin(), host16.end());
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
    ssl_para.cbSize = sizeof ssl_para;
    ssl_para.dwAuthType = AUTHTYPE_SERVER;
    ssl_para.pwszServerName = server_name.data();
    // Revocation was decided above, from the chain. Wine's SSL policy reads only this flag for
    // it, Windows' also the policy flag below.
    ssl_para.fdwChecks = SECURITY_FLAG_IGNORE_REVOCATION;
    CERT_CHAIN_POLICY_PARA policy_para{};
    policy_para.cbSize = sizeof policy_para;
    // Revocation was decided above; an unknown status is no reason to refuse here.
    policy_para.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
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
