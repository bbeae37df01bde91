/*
 * On POSIX the certificate check always fails with ENOTSUP.
 */
#include <cerrno>

#include "os/tls.hpp"

namespace brenvelt::os {

std::expected<void, OsError> verify_tls_server(const void*, std::string_view) {
    return std::unexpected(make_error(ENOTSUP));
}

}  // namespace brenvelt::os
