/*
 * Tests CallQueue, which any thread can post calls to and one thread drains in order. The queue's
 * constructor takes a wake callback; a post that finds the queue with nothing pending calls it
 * once, and later posts in the same batch do not. flush and ask wait, up to a deadline, for a
 * drain to reach what they queued. UiThread plays the draining thread, while the single-threaded
 * tests call drain themselves. PendingWork is a separate counter of started and finished pieces
 * that can be waited on until it reaches zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/call_queue.hpp"

namespace brenvelt::shell {
namespace {

using namespace std::chrono_literals;

// A stand-in for a UI thread: it drains the queue whenever woken, until stopped.
class UiThread {
  public:
    // The wake callback only counts and signals under the mutex; the queue itself is drained by
    // loop on thread_. The queue is declared before thread_, so it exists before loop can first
    // drain it.
    UiThread()
        : queue([this] {
              std::lock_guard lock(mutex_);
              ++wakes_;
              woken_.notify_one();
          }),
          thread_([this] { loop(); }) {}
    // stop_ is set under the lock so loop cannot miss it between its check and its wait; join then
    // ensures no drain runs once the members start being destroyed.
    ~UiThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            woken_.notify_one();
        }
        thread_.join();
    }
    int wakes() {
        std::lock_guard lock(mutex_);
        return wakes_;
    }

    CallQueue queue;

  private:
    // seen remembers the last wake count handled, so a wake that came before the wait began still
    // ends the wait.
    void loop() {
        int seen = 0;
        while (true) {
            {
                std::unique_lock lock(mutex_);
                woken_.wait(lock, [&] { return stop_ || wakes_ != seen; });
                if (stop_) {
                    return;
                }
                seen = wakes_;
            }
            // Drains outside the lock, so calls that post again (and so wake again) do not
            // deadlock on mutex_.
            queue.drain();
        }
    }

    std::mutex mutex_;
    std::condition_variable woken_;
    int wakes_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// Three threads each post 500 calls at the same time; they may interleave in any way, but each
// thread's own calls must run in the order it posted them.
TEST(CallQueue, CallsFromSeveralThreadsRunInTheOrderEachPostedThem) {
    UiThread ui;
    std::vector<std::pair<int, int>> ran;  // touched by the UI thread only
    constexpr int kPerThread = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&ui, &ran, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ui.queue.post([&ran, t, i] { ran.emplace_back(t, i); });
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // Returns only after every call posted before the flush has run on the UI thread, which makes
    // reading ran afterwards race-free.
    ASSERT_TRUE(ui.queue.flush(std::chrono::steady_clock::now() + 30s));
    ASSERT_EQ(ran.size(), 3u * kPerThread);
    std::vector<int> next(3, 0);
    // next[t] is the index expected next from thread t; any skip or swap within one thread fails
    // here.
    for (const auto& [t, i] : ran) {
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
}

// Both posts land before any drain, so they count as one batch: one wake. After the drain empties
// the queue, the next post wakes again.
TEST(CallQueue, WakesOncePerBatch) {
    int wakes = 0;
    CallQueue queue([&wakes] { ++wakes; });
    std::vector<int> ran;
    queue.post([&] { ran.push_back(1); });
    queue.post([&] { ran.push_back(2); });
    EXPECT_EQ(wakes, 1);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    queue.post([&] { ran.push_back(3); });
    EXPECT_EQ(wakes, 2);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// A call posted while drain is running goes to the back of the queue and still runs in that same
// drain; it needs no new wake.
TEST(CallQueue, CallsPostedWhileDrainingRunInTheSameDrainAfterTheOthers) {
    int wakes = 0;
    CallQueue queue([&wakes] { ++wakes; });
    std::vector<int> ran;
    queue.post([&] {
        ran.push_back(1);
        queue.post([&] { ran.push_back(3); });
    });
    queue.post([&] { ran.push_back(2); });
    queue.drain();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(wakes, 1);
}

// The inner drain returns without running "second", which is queued behind a call that has not
// finished; the outer drain runs it after the first call returns.
TEST(CallQueue, NestedDrainLetsNoCallOvertakeTheRunningOne) {
    CallQueue queue([] {});
    std::vector<std::string> ran;
    queue.post([&] {
        ran.push_back("first starts");
        queue.drain();  // as a modal loop inside a call would
        ran.push_back("first ends");
    });
    queue.post([&] { ran.push_back("second"); });
    queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"first starts", "first ends", "second"}));
}

// ask posts the call, blocks until the UI thread has run it, and returns its result; the recorded
// thread id shows it did not run on the caller's thread.
TEST(CallQueue, AskWaitsForTheAnswerFromTheUiThread) {
    UiThread ui;
    std::atomic<std::thread::id> answered_on;
    const auto answer = ask<int>(
        ui.queue,
        [&answered_on] {
            answered_on = std::this_thread::get_id();
            return 42;
        },
        std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 42);
    EXPECT_NE(answered_on.load(), std::this_thread::get_id());
}

// No drain happens before the 20 ms deadline, so ask returns empty. The call stays queued, and
// running it later touches nothing the finished ask owned.
TEST(CallQueue, AskGivesUpAtTheDeadlineAndALateAnswerIsDropped) {
    CallQueue queue([] {});
    bool ran = false;
    const auto answer = ask<int>(
        queue,
        [&ran] {
            ran = true;
            return 1;
        },
        std::chrono::steady_clock::now() + 20ms);
    EXPECT_FALSE(answer.has_value());
    queue.drain();  // the call still runs, and its answer goes nowhere
    EXPECT_TRUE(ran);
}

// flush queues a barrier and waits for it; with nobody draining, it returns false at the deadline.
TEST(CallQueue, FlushGivesUpAtTheDeadlineWhenNothingDrains) {
    CallQueue queue([] {});
    EXPECT_FALSE(queue.flush(std::chrono::steady_clock::now() + 20ms));
    queue.drain();  // the barrier is still queued and runs harmlessly
}

// With no piece started, wait_until_done returns true even with a deadline already past. Two
// starts need two finishes before it returns true again.
TEST(PendingWork, WaitsUntilEveryStartedPieceHasFinished) {
    PendingWork pending;
    EXPECT_TRUE(pending.wait_until_done(std::chrono::steady_clock::now()));
    pending.started();
    pending.started();
    EXPECT_FALSE(pending.wait_until_done(std::chrono::steady_clock::now() + 10ms));
    std::thread finisher([&] {
        pending.finished();
        pending.finished();
    });
    EXPECT_TRUE(pending.wait_until_done(std::chrono::steady_clock::now() + 30s));
    finisher.join();
}

}  // namespace
}  // namespace brenvelt::shell
