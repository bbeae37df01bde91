/*
 * Builds an OsError from a code with the system's message, and formats its text.
 */
#include "os/os.hpp"

namespace brenvelt::os {

std::string OsError::text() const {
    return message + " (os error " + std::to_string(code) + ")";
}

OsError make_error(int code) {
    return OsError{code, system_error_message(code)};
}

}  // namespace brenvelt::os
