/*
 * Tests engine recovery: recovery_for maps each engine failure to a recovery step, and
 * RecoveryLimiter rate-limits recoveries. The limiter keeps the times it recorded within a rolling
 * period; delay says how long until one more would fit, record adds a time, and admit either
 * records now and returns zero or returns the wait without recording.
 */
#include <gtest/gtest.h>

#include "shell/engine_recovery.hpp"

namespace brenvelt::shell {
namespace {

using namespace std::chrono_literals;
using Clock = RecoveryLimiter::Clock;

// Only a renderer or browser process exit gets a recovery; an unresponsive renderer and any other
// failure get none.
TEST(RecoveryFor, EachFailure) {
    EXPECT_EQ(recovery_for(EngineFailure::RenderProcessExited), Recovery::LoadStart);
    EXPECT_EQ(recovery_for(EngineFailure::BrowserProcessExited), Recovery::RecreateView);
    EXPECT_EQ(recovery_for(EngineFailure::RenderProcessUnresponsive), Recovery::None);
    EXPECT_EQ(recovery_for(EngineFailure::Other), Recovery::None);
}

// The default is three per 60 s. With records at 0, 5 and 10 s, a fourth at 20 s must wait until
// the one at 0 s is 60 s old: 0 + 60 - 20 = 40 s.
TEST(RecoveryLimiter, ThreeAMinuteThenWaitsForTheOldestToAge) {
    RecoveryLimiter limiter;
    const Clock::time_point t0{};
    for (auto at : {t0, t0 + 5s, t0 + 10s}) {
        EXPECT_EQ(limiter.delay(at), Clock::duration::zero());
        limiter.record(at);
    }
    EXPECT_EQ(limiter.delay(t0 + 20s), 40s);
    EXPECT_EQ(limiter.delay(t0 + 59s), 1s);
    EXPECT_EQ(limiter.delay(t0 + 60s), Clock::duration::zero());
    limiter.record(t0 + 60s);
    // Still three within the last minute (5 s, 10 s, 60 s): the next waits for the one at 5 s.
    EXPECT_EQ(limiter.delay(t0 + 61s), 4s);
    EXPECT_EQ(limiter.delay(t0 + 200s), Clock::duration::zero());
}

// Limit two per 10 s. The third, at 2 s, would wait 0 + 10 - 2 = 8 s and is not recorded. At 10 s
// the one at 0 has aged out, so it runs; the next at 10 s waits 1 + 10 - 10 = 1 s.
TEST(RecoveryLimiter, AdmitCountsOnlyWhatMayRunNow) {
    RecoveryLimiter limiter(2, 10s);
    const Clock::time_point t0{};
    EXPECT_EQ(limiter.admit(t0), Clock::duration::zero());
    EXPECT_EQ(limiter.admit(t0 + 1s), Clock::duration::zero());
    EXPECT_EQ(limiter.admit(t0 + 2s), 8s);
    // The refused one was not counted: the next is due when the first has aged.
    EXPECT_EQ(limiter.admit(t0 + 10s), Clock::duration::zero());
    EXPECT_EQ(limiter.admit(t0 + 10s), 1s);
}

TEST(RecoveryLimiter, OwnLimitAndPeriod) {
    RecoveryLimiter limiter(1, 10s);
    const Clock::time_point t0{};
    limiter.record(t0);
    EXPECT_EQ(limiter.delay(t0 + 3s), 7s);
    EXPECT_EQ(limiter.delay(t0 + 10s), Clock::duration::zero());
    // A limit of zero behaves like a limit of one: the first is free, and the next waits the whole
    // period.
    RecoveryLimiter at_least_one(0, 10s);
    EXPECT_EQ(at_least_one.delay(t0), Clock::duration::zero());
    at_least_one.record(t0);
    EXPECT_EQ(at_least_one.delay(t0), 10s);
}

}  // namespace
}  // namespace brenvelt::shell
