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

// Tasks handed out in order as they are added, on threads that live as long
// as the queue: tasks added while others run start as soon as a thread is
// free, so that no thread waits for the slowest task of a group before the
// next group starts.
class TaskQueue {
public:
    TaskQueue(int threads, SharedTask task);
    ~TaskQueue();  // hands out no more and waits for the threads
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Tasks added_so_far to added_so_far + count - 1 may be handed out.
    void Add(int count);

    // Waits until every task below `end` has finished, calling tick() about
    // ten times a second; tick() returning false stops the handing out. False
    // once the handing out has stopped (a task returned false, or tick), and
    // then only when no task is running any more.
    bool WaitDone(int end, const WaitTick& tick);

private:
    void Work(int worker);
    bool DoneBelow(int end) const;

    const SharedTask task_;
    std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    int added_ = 0;
    int next_ = 0;
    int running_ = 0;
    bool stopped_ = false;
    bool closing_ = false;
    std::vector<bool> finished_;
    std::vector<std::thread> pool_;
};
