#pragma once
// Calls from other threads onto the UI thread: one first-in, first-out queue that the UI thread
// drains in order. Each backend supplies only the way to wake its loop.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace brenvelt::shell {

class CallQueue {
  public:
    // `wake` asks the UI thread to call drain() soon. It is called without the queue's lock, once
    // for each batch: after the first post that finds the queue idle.
    explicit CallQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    // Queues `work` after everything queued before it.
    void post(std::function<void()> work);

    // UI thread: runs the queued calls in order until the queue is empty. A drain started from
    // inside a queued call (a nested event loop) returns at once, so that no call overtakes the
    // one still running.
    void drain();

    // Not on the UI thread: waits until every call posted before this one has run, or the
    // deadline has passed. True when they all ran.
    bool flush(std::chrono::steady_clock::time_point deadline);

  private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool wake_pending_ = false;
    bool draining_ = false;  // UI thread only
};

// Runs `work` on the UI thread through `queue` and waits for its answer until `deadline`;
// nothing when none came by then, or when the call was dropped unanswered (the loop ended with
// it still queued). An answer that comes too late is thrown away.
template <class Result>
std::optional<Result> ask(CallQueue& queue, std::function<Result()> work,
                          std::chrono::steady_clock::time_point deadline) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto answer = promise->get_future();
    queue.post([promise, work = std::move(work)] { promise->set_value(work()); });
    if (answer.wait_until(deadline) != std::future_status::ready) {
        return std::nullopt;
    }
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

// Work handed to the web view whose end is reported later (scripts being evaluated), so that a
// clean-up before exit can wait for it.
class PendingWork {
  public:
    void started();
    void finished();
    // True when nothing is pending any more before the deadline.
    bool wait_until_done(std::chrono::steady_clock::time_point deadline);

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    int pending_ = 0;
};

}  // namespace brenvelt::shell
