#include "update/download.hpp"

#include <chrono>
#include <limits>
#include <thread>

#include "formats/text.hpp"
#include "net/http.hpp"
#include "update/update_service.hpp"

namespace brenvelt::update {

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    for (const char c : value) {
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) {
            return std::nullopt;
        }
    }
    if (value.starts_with('+')) {
        value.remove_prefix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    std::uint64_t size = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (size > (kMax - digit) / 10) {
            return std::nullopt;
        }
        size = size * 10 + digit;
    }
    return size;
}

std::string download_status_text(int status) {
    const auto phrase = net::reason_phrase(status);
    return "`Download request failed with status: " + std::to_string(status) + " " +
           std::string(phrase ? *phrase : "<unknown status code>") + "`";
}

namespace {

// A dropped connection is taken up again this often, after this pause, before the download
// fails; each time it asks for the rest of the same file, or starts again from zero.
constexpr int kResumeAttempts = 3;
constexpr auto kResumePause = std::chrono::seconds(1);

// What lets a later request ask for the rest of this very file (If-Range): a strong ETag, or
// else the modification date. A weak ETag may not be used for a range.
std::optional<std::string> validator_of(const net::ResponseHead& head) {
    if (const auto etag = head.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/")) {
        return std::string(*etag);
    }
    if (const auto modified = head.header("Last-Modified"); modified && !modified->empty()) {
        return std::string(*modified);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_digits(std::string_view text) {
    if (text.empty() || text.starts_with('+')) {
        return std::nullopt;
    }
    return parse_content_length(text);
}

}  // namespace

bool is_rest_of_file(std::string_view content_range, std::uint64_t first) {
    constexpr std::string_view kUnit = "bytes ";
    if (content_range.size() < kUnit.size() ||
        !formats::equals_ignoring_ascii_case(content_range.substr(0, kUnit.size()), kUnit)) {
        return false;
    }
    content_range.remove_prefix(kUnit.size());
    const auto dash = content_range.find('-');
    const auto slash = content_range.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return false;
    }
    const auto from = parse_digits(content_range.substr(0, dash));
    const auto last = parse_digits(content_range.substr(dash + 1, slash - dash - 1));
    const auto complete = parse_digits(content_range.substr(slash + 1));
    return from && last && complete && *from == first && *last >= *from && *last + 1 == *complete;
}

std::expected<DownloadedPackage, UpdateError> download_package(
    const UpdateRecord& record, const OnChunk& on_chunk,
    const OnDownloadFinished& on_download_finished) {
    os::ByteBuffer buffer;
    // Only bytes the buffer kept are hashed, so the hash is always that of the package.
    PrehashStream prehash;
    // The size the first answer announced; every report carries it.
    std::optional<std::uint64_t> total;
    bool announced = false;
    // Bytes reported so far. After a start from zero the bytes are reported again only beyond
    // this, so that the progress never goes back.
    std::uint64_t reported = 0;
    // The validator of the file the buffer holds the start of.
    std::optional<std::string> validator;
    bool dropped = false;  // a connection dropped after bytes arrived: later attempts may follow

    for (int attempt = 0;; ++attempt) {
        const bool resuming = buffer.size() > 0 && validator.has_value();
        net::Headers extra;
        if (resuming) {
            extra = {{"Range", "bytes=" + std::to_string(buffer.size()) + "-"},
                     {"If-Range", *validator}};
        }
        std::optional<int> refused_status;
        std::optional<os::OsError> store_error;
        bool other_range = false;
        bool callback_threw = false;
        auto outcome = net::get(
            net::Request{record.download_url,
                         net::with_default_accept("application/octet-stream", std::move(extra)),
                         updater_user_agent()},
            [&](const net::ResponseHead& head) {
                if (head.status < 200 || head.status > 299) {
                    refused_status = head.status;
                    return net::Next::Stop;
                }
                if (!announced) {
                    announced = true;
                    if (const auto length = head.header("Content-Length")) {
                        total = parse_content_length(*length);
                    }
                }
                if (resuming && head.status == 206) {
                    // The rest of the same file, or nothing of this answer is kept.
                    const auto range = head.header("Content-Range");
                    const auto etag = head.header("ETag");
                    if (!range || !is_rest_of_file(*range, buffer.size()) ||
                        (etag && validator->starts_with('"') && *etag != *validator)) {
                        other_range = true;
                        return net::Next::Stop;
                    }
                    return net::Next::Continue;
                }
                // The whole file: whatever an earlier attempt kept goes.
                buffer.clear();
                prehash.restart();
                validator = validator_of(head);
                return net::Next::Continue;
            },
            [&](std::span<const std::uint8_t> piece) {
                const std::uint64_t kept = buffer.size() + piece.size();
                if (kept > reported) {
                    try {
                        on_chunk(kept - reported, total);
                    } catch (...) {
                        callback_threw = true;
                        throw;
                    }
                    reported = kept;
                }
                if (auto stored = buffer.append(piece); !stored) {
                    store_error = std::move(stored.error());
                    return net::Next::Stop;
                }
                prehash.add(piece);
                return net::Next::Continue;
            });
        if (!outcome) {
            const auto kind = outcome.error().kind;
            dropped = dropped || (kind == net::ErrorKind::Body && buffer.size() > 0);
            const bool resumable = !callback_threw && (kind == net::ErrorKind::Body ||
                                                       kind == net::ErrorKind::Request);
            if (dropped && resumable && attempt < kResumeAttempts) {
                std::this_thread::sleep_for(kResumePause);
                continue;
            }
            return std::unexpected(UpdateError{UpdateErrorKind::Network, outcome.error().text()});
        }
        if (refused_status) {
            return std::unexpected(UpdateError{UpdateErrorKind::DownloadStatus,
                                               download_status_text(*refused_status)});
        }
        if (store_error) {
            return std::unexpected(UpdateError{UpdateErrorKind::Io, store_error->text()});
        }
        if (other_range) {
            // Not the part asked for: the next attempt asks for the whole file.
            validator.reset();
            if (attempt < kResumeAttempts) {
                continue;
            }
            return std::unexpected(
                UpdateError{UpdateErrorKind::Network,
                            net::HttpError{net::ErrorKind::Body, outcome->head.url}.text()});
        }
        break;
    }
    on_download_finished();
    return DownloadedPackage{std::move(buffer), prehash.finish()};
}

}  // namespace brenvelt::update
