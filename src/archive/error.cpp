/*
 * Turns an ArchiveError into one line of text: the kind picks the prefix, and an Io error drops
 * its detail entirely.
 */
#include "archive/archive.hpp"

namespace brenvelt::archive {

std::string ArchiveError::text() const {
    switch (kind) {
        case ArchiveErrorKind::Invalid:
            return "invalid Zip archive: " + detail;
        case ArchiveErrorKind::Unsupported:
            return "unsupported Zip archive: " + detail;
        case ArchiveErrorKind::Io:
            break;
    }
    return "i/o error";
}

}  // namespace brenvelt::archive
