#pragma once
// What the shell does when the web engine's processes fail under a window: the page is loaded
// again from the start address, but only a few times a minute, so that a page that brings its
// renderer down every time does not keep the engine restarting.
#include <chrono>
#include <cstddef>
#include <deque>

namespace brenvelt::shell {

enum class EngineFailure {
    RenderProcessExited,        // the top-level document's renderer is gone
    RenderProcessUnresponsive,  // it hangs; it may come back by itself
    BrowserProcessExited,       // the whole engine is gone with the web view
    Other,                      // processes the engine restarts itself, or frames only
};

enum class Recovery {
    None,
    LoadStart,     // load the start address again in the same web view
    RecreateView,  // make a new web view for the window, then load the start address
};

// A hung renderer is left alone: the page may be busy with the cashier's work, and the engine
// keeps reporting it while it lasts.
Recovery recovery_for(EngineFailure failure);

// Admits at most `limit` recoveries in any `period`.
class RecoveryLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RecoveryLimiter(std::size_t limit = 3,
                             Clock::duration period = std::chrono::minutes(1))
        : limit_(limit == 0 ? 1 : limit), period_(period) {}

    // How long a recovery asked for at `now` has to wait: zero when it may run at once.
    Clock::duration delay(Clock::time_point now);
    // Counts a recovery that runs at `now`.
    void record(Clock::time_point now);
    // A recovery asked for at `now`: counted and zero when it may run at once, otherwise how
    // long it still has to wait.
    Clock::duration admit(Clock::time_point now);

  private:
    void forget_before(Clock::time_point now);

    std::size_t limit_;
    Clock::duration period_;
    std::deque<Clock::time_point> recent_;
};

}  // namespace brenvelt::shell
