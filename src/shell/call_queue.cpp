/*
 * Implements the cross-thread call queue and a counter of pending engine work.
 */
#include "shell/call_queue.hpp"

#include <utility>

namespace brenvelt::shell {

void CallQueue::post(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        // Only the post that finds no wake pending calls wake_. drain clears the flag under the
        // lock once the queue is empty, so the next post wakes again.
        wake = !std::exchange(wake_pending_, true);
    }
    if (wake) {
        wake_();
    }
}

void CallQueue::drain() {
    if (draining_) {
        return;
    }
    draining_ = true;
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                wake_pending_ = false;
                break;
            }
            // The call runs outside the lock so it may post more work, which this same drain then
            // runs.
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
    draining_ = false;
}

bool CallQueue::flush(std::chrono::steady_clock::time_point deadline) {
    auto reached = std::make_shared<std::promise<void>>();
    auto barrier = reached->get_future();
    // Because it is queued last, the barrier's promise is set only after every earlier call has
    // run.
    post([reached] { reached->set_value(); });
    return barrier.wait_until(deadline) == std::future_status::ready;
}

void PendingWork::started() {
    std::lock_guard lock(mutex_);
    ++pending_;
}

void PendingWork::finished() {
    std::lock_guard lock(mutex_);
    // A finished with no matching started leaves the count at zero rather than negative.
    if (pending_ > 0) {
        --pending_;
    }
    done_.notify_all();
}

bool PendingWork::wait_until_done(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return done_.wait_until(lock, deadline, [this] { return pending_ == 0; });
}

}  // namespace brenvelt::shell
