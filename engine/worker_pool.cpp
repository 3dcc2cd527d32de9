/*
 * Two thread pools run one SharedTask. SharedWork hands out a fixed count through an atomic
 * counter, and its threads end when the tasks run out. TaskQueue's threads wait on a condition
 * variable for the tasks that Add makes available. In both, a task or a tick returning false sets
 * stopped_; after that no new index is handed out and the waiting call returns false.
 */
#include "engine/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <utility>

SharedWork::SharedWork(int threads, int count, SharedTask task)
    : count_(count), task_(std::move(task))
{
    // With threads 8 and count 3, three threads start; with count 0 one thread starts, finds
    // nothing and ends.
    threads = std::max(1, std::min(threads, count));
    pool_.reserve(static_cast<size_t>(threads));
    for (int w = 0; w < threads; ++w) {
        pool_.emplace_back([this, w] { Work(w); });
    }
}

SharedWork::~SharedWork()
{
    stopped_.store(true);
    for (std::thread& t : pool_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

void SharedWork::Work(int worker)
{
    while (!stopped_.load()) {
        // fetch_add gives each index to exactly one thread; an index at or past count_ is drawn
        // and dropped.
        const int index = next_.fetch_add(1);
        if (index >= count_) {
            break;
        }
        if (!task_(index, worker)) {
            stopped_.store(true);
        }
    }
    // finished_ is counted under the lock, so Wait's check cannot miss the last thread to end.
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
    finished_cv_.notify_one();
}

bool SharedWork::Wait(const WaitTick& tick)
{
    const int threads = static_cast<int>(pool_.size());
    std::unique_lock<std::mutex> lock(mutex_);
    while (finished_ < threads) {
        // The wait is timed so tick runs about every 100 ms even when no thread ends. The lock is
        // released around tick so that threads can report meanwhile.
        finished_cv_.wait_for(lock, std::chrono::milliseconds(100));
        lock.unlock();
        if (!tick()) {
            stopped_.store(true);
        }
        lock.lock();
    }
    lock.unlock();
    for (std::thread& t : pool_) {
        if (t.joinable()) {
            t.join();
        }
    }
    // False if a task or tick stopped the work, even when every task had already run.
    return !stopped_.load();
}


TaskQueue::TaskQueue(int threads, SharedTask task) : task_(std::move(task))
{
    threads = std::max(1, threads);
    pool_.reserve(static_cast<size_t>(threads));
    for (int w = 0; w < threads; ++w) {
        pool_.emplace_back([this, w] { Work(w); });
    }
}

TaskQueue::~TaskQueue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : pool_) {
        t.join();
    }
}

void TaskQueue::Add(int count)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        added_ += count;
        // finished_ grows with added_, so every index that can be handed out has its slot.
        finished_.resize(static_cast<size_t>(added_), false);
    }
    work_cv_.notify_all();
}

void TaskQueue::Work(int worker)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_cv_.wait(lock, [this] { return closing_ || stopped_ || next_ < added_; });
        // A stop leaves added but unstarted tasks unrun; running tasks still finish.
        if (closing_ || stopped_) {
            return;
        }
        const int index = next_++;
        ++running_;
        lock.unlock();
        const bool ok = task_(index, worker);
        lock.lock();
        --running_;
        finished_[static_cast<size_t>(index)] = true;
        stopped_ = stopped_ || !ok;
        done_cv_.notify_all();
    }
}

// Called under mutex_; an `end` past what has been added is never done.
bool TaskQueue::DoneBelow(int end) const
{
    for (int i = 0; i < end; ++i) {
        if (i >= static_cast<int>(finished_.size()) || !finished_[static_cast<size_t>(i)]) {
            return false;
        }
    }
    return true;
}

bool TaskQueue::WaitDone(int end, const WaitTick& tick)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // False comes only once the running tasks have drained.
        if (stopped_ && running_ == 0) {
            return false;
        }
        // A stop wins over a finished range.
        if (!stopped_ && DoneBelow(end)) {
            return true;
        }
        done_cv_.wait_for(lock, std::chrono::milliseconds(100));
        lock.unlock();
        const bool go_on = tick();
        lock.lock();
        if (!go_on && !stopped_) {
            stopped_ = true;
            work_cv_.notify_all();
        }
    }
}
