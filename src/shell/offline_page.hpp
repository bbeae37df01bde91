#pragma once
// What the till shows when the application's own page cannot be loaded at all: a page of the
// client's own that says so, counts down to the next attempt and offers to try at once. The
// backends only report how a top-level load ended and show the page; the decisions are here.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brenvelt::shell {

// How a top-level document's load failed, in the words both engines can be read in.
enum class LoadFailure {
    NameNotResolved,
    ConnectionRefused,  // nothing listens, or the address cannot be reached
    ConnectionReset,    // reset, aborted or closed before an answer
    TimedOut,
    Tls,        // the server's certificate or the handshake
    Cancelled,  // stopped by the shell's own policy, by the page or by a newer navigation
    Other,      // anything else, the server's own error answers included
};

// Only failures to reach the server: a cancelled load is the policy's doing, and anything else
// is left to the engine.
bool shows_offline_page(LoadFailure failure);

// The pause before each new attempt: a few seconds at first, doubling up to a minute.
class RetryPause {
  public:
    static constexpr std::chrono::seconds kFirst{5};
    static constexpr std::chrono::seconds kLongest{60};

    // The pause after one more failed attempt.
    std::chrono::seconds next();
    // The application answered: the next failure starts over with the first pause.
    void reset() { failures_ = 0; }

  private:
    unsigned failures_ = 0;
};

// One window's offline state: whether its page is the offline page and how long to wait.
class OfflineState {
  public:
    // A top-level load failed; when the offline page is to be shown, the pause before the
    // next attempt (which the page counts down).
    std::optional<std::chrono::seconds> load_failed(LoadFailure failure);
    // A document of the application itself has been committed.
    void application_loaded() { pause_.reset(); }

  private:
    RetryPause pause_;
};

// The offline page in Russian, like the application. Its button is a plain link to `retry_url`
// (the start address), so that trying now is an ordinary navigation, which the navigation
// policy decides like any other; the page needs no bridge to the shell.
std::string offline_page_html(std::string_view retry_url, std::chrono::seconds retry_in);

}  // namespace brenvelt::shell
