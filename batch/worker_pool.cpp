/*
 * Runs tasks on a fixed pool of threads. Each thread takes the next index from an atomic counter
 * until the indices run out or the shared stop flag is set. It then adds itself to a finished
 * count under the mutex, which Wait watches while calling the tick.
 */
#include "worker_pool.h"

#include <algorithm>
#include <chrono>
#include <utility>

SharedWork::SharedWork(int threads, int count, SharedTask task)
    : count_(count), task_(std::move(task))
{
    // For example, 8 threads and 3 tasks give 3 threads, while 0 tasks still start one thread,
    // which ends at once.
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
        // fetch_add gives each index to exactly one thread.
        const int index = next_.fetch_add(1);
        if (index >= count_) {
            break;
        }
        if (!task_(index, worker)) {
            stopped_.store(true);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
    finished_cv_.notify_one();
}

bool SharedWork::Wait(const WaitTick& tick)
{
    const int threads = static_cast<int>(pool_.size());
    std::unique_lock<std::mutex> lock(mutex_);
    while (finished_ < threads) {
        // The timeout lets the tick run about ten times a second even when no thread ends; the
        // lock is released around the tick so that workers can report.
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
    // False when a task or the tick set the stop flag.
    return !stopped_.load();
}

bool RunShared(int threads, int count, SharedTask task, const WaitTick& tick)
{
    SharedWork work(threads, count, std::move(task));
    return work.Wait(tick);
}
