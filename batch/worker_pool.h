// Work shared among threads: tasks 0 to count-1 handed out in order, each
// run once by whichever thread is free. The threads, their counters and
// their lock stay in here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// task(index, worker): worker is the thread's number, below the thread
// count, so a task can use storage of its own thread. A task that returns
// false stops the handing out.
using SharedTask = std::function<bool(int index, int worker)>;

// Called on the waiting thread about ten times a second; false stops the
// handing out.
using WaitTick = std::function<bool()>;

class SharedWork {
public:
    // Starts min(threads, count) threads (at least one) on the tasks.
    SharedWork(int threads, int count, SharedTask task);
    ~SharedWork();  // hands out no more and waits for the threads
    SharedWork(const SharedWork&) = delete;
    SharedWork& operator=(const SharedWork&) = delete;

    // Waits until every thread has ended. True when every task ran and
    // returned true.
    bool Wait(const WaitTick& tick);

    int threads() const { return static_cast<int>(pool_.size()); }

private:
    void Work(int worker);

    const int count_;
    const SharedTask task_;
    std::atomic<int> next_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable finished_cv_;
    int finished_ = 0;
    std::vector<std::thread> pool_;
};

// Runs every task on `threads` threads and waits for them.
bool RunShared(int threads, int count, SharedTask task, const WaitTick& tick);
