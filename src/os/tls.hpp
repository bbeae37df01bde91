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
// certificate-chain verification and SSL policy of CryptoAPI). POSIX has no such stack: the
// check fails there.
std::expected<void, OsError> verify_tls_server(const void* session, std::string_view host);

}  // namespace brenvelt::os
