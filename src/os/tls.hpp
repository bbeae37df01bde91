#pragma once
// The system's own check of a TLS server's certificate, for a TLS stack that leaves it to its
// caller.
#include <expected>
#include <string_view>

#include "os/os.hpp"

namespace brenvelt::os {

// Windows: `session` is the Schannel security context (a CtxtHandle) of a finished handshake.
// The certificate the server presented must chain, through the certificates it sent, to a root
// the system trusts, be valid now and for server authentication, and name `host` (the
// certificate-chain verification and SSL policy of CryptoAPI). Revocation is checked as
// browsers check it, best effort: a certificate known to be revoked fails, one whose revocation
// server cannot be reached (a shop's firewall) or that names none passes. POSIX has no such
// stack: the check fails there.
std::expected<void, OsError> verify_tls_server(const void* session, std::string_view host);

// What the revocation check of a chain found.
enum class Revocation { Good, Unknown, Revoked };

// Whether the chain passes on that account: only a revoked certificate fails.
constexpr bool revocation_passes(Revocation revocation) {
    return revocation != Revocation::Revoked;
}

}  // namespace brenvelt::os
