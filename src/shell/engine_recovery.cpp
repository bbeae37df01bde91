/*
 * Maps engine failures to a recovery and limits recoveries with a sliding window of their start
 * times.
 */
#include "shell/engine_recovery.hpp"

namespace brenvelt::shell {

Recovery recovery_for(EngineFailure failure) {
    switch (failure) {
        case EngineFailure::RenderProcessExited:
            return Recovery::LoadStart;
        case EngineFailure::BrowserProcessExited:
            return Recovery::RecreateView;
        case EngineFailure::RenderProcessUnresponsive:
        case EngineFailure::Other:
            return Recovery::None;
    }
    return Recovery::None;
}

void RecoveryLimiter::forget_before(Clock::time_point now) {
    // Times exactly one period old are dropped, so they no longer count.
    while (!recent_.empty() && now - recent_.front() >= period_) {
        recent_.pop_front();
    }
}

// With limit 3, a 60 s period and recoveries at 0, 10 and 20 s, a request at 30 s waits 0 + 60 −
// 30 = 30 s.
RecoveryLimiter::Clock::duration RecoveryLimiter::delay(Clock::time_point now) {
    forget_before(now);
    if (recent_.size() < limit_) {
        return Clock::duration::zero();
    }
    // The oldest of the last `limit_` leaves the period first.
    return recent_[recent_.size() - limit_] + period_ - now;
}

void RecoveryLimiter::record(Clock::time_point now) {
    forget_before(now);
    recent_.push_back(now);
}

RecoveryLimiter::Clock::duration RecoveryLimiter::admit(Clock::time_point now) {
    // Only an admitted recovery is recorded; a delayed one counts when it is admitted later.
    const Clock::duration wait = delay(now);
    if (wait == Clock::duration::zero()) {
        record(now);
    }
    return wait;
}

}  // namespace brenvelt::shell
