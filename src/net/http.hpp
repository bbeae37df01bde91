#pragma once
// One HTTP GET over libcurl: the head is handed over before the body, the body as a stream of
// pieces. TLS is always verified against the system's certificate store.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvelt::net {

enum class ErrorKind {
    Builder,   // the request cannot be set up (bad URL, scheme, header)
    Request,   // no response: connection, name resolution, TLS, malformed response head
    Redirect,  // too many redirects, or a redirect to anything but https
    Body,      // the body broke off
    Decode,    // the body is not what the caller can read
    Upgrade,
};

struct HttpError {
    ErrorKind kind;
    std::optional<std::string> url;
    // The kind's text, then " for url (<url>)" when the error concerns a URL.
    std::string text() const;
};

std::string_view kind_text(ErrorKind kind);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string url;
    Headers headers;  // sent as given, after the User-Agent
    std::string user_agent;
    // A transfer that receives nothing for this long fails, so that a dead connection on a bad
    // network ends in an error the user can retry from, not in an endless wait. It limits no
    // slow but moving download.
    std::chrono::seconds stall_limit = std::chrono::seconds(120);
};

struct ResponseHead {
    int status = 0;
    Headers headers;  // in arrival order; values without surrounding whitespace
    std::string url;  // the URL that answered, after redirects
    // The first header of that name (compared case-insensitively), as received.
    std::optional<std::string_view> header(std::string_view name) const;
};

enum class Next { Continue, Stop };

// Called once with the final response's head; Stop leaves the body unread.
using OnHead = std::function<Next(const ResponseHead&)>;
// Called for every body piece in arrival order; Stop ends the transfer.
using OnBodyPiece = std::function<Next(std::span<const std::uint8_t>)>;

struct Outcome {
    ResponseHead head;
    bool stopped = false;  // a callback said Stop; the body was not read to its end
};

inline constexpr int kMaxRedirects = 10;

std::expected<Outcome, HttpError> get(const Request& request, const OnHead& on_head,
                                      const OnBodyPiece& on_body);

// The standard reason phrase of an IANA-registered status code.
std::optional<std::string_view> reason_phrase(int status);

// `extra` with Accept: `media_type` added unless one of them is an Accept header (in any letter
// case). The update facility may be given extra request headers; this build gives it none.
Headers with_default_accept(std::string_view media_type, Headers extra = {});

}  // namespace brenvelt::net
