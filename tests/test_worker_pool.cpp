// The worker pool: tasks handed out in order, each run once, on as many
// threads as asked; a task that fails, or a tick that says stop, ends the
// handing out. Every wait below is for a state another thread reaches, not
// for a time; the bound on a gate only keeps a broken pool from hanging
// the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "engine/worker_pool.h"

namespace {

// Counts of what the tasks did, safe to note from any thread.
class Record {
public:
    explicit Record(int tasks) : runs_(static_cast<size_t>(tasks)) {}

    void Ran(int index, int worker)
    {
        runs_.at(static_cast<size_t>(index)) += 1;
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.insert(worker);
    }
    int RunsOf(int index) const { return runs_.at(static_cast<size_t>(index)).load(); }
    std::set<int> Workers() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return workers_;
    }

private:
    std::vector<std::atomic<int>> runs_;
    mutable std::mutex mutex_;
    std::set<int> workers_;
};

// A point that `count` threads must all reach before any goes on: tasks
// that wait at it prove that that many ran at once. False when they never
// all came.
class Gate {
public:
    explicit Gate(int count) : count_(count) {}

    bool Pass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        cv_.notify_all();
        return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return arrived_ >= count_; });
    }

private:
    const int count_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int arrived_ = 0;
};

// A flag one thread raises and another waits for.
class Signal {
public:
    void Raise()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        raised_ = true;
        cv_.notify_all();
    }
    bool raised()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return raised_;
    }
    bool Await()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

const WaitTick kGoOn = [] { return true; };

// ---- TaskQueue -------------------------------------------------------------------

// Tasks added in groups, some while others run: each runs once, on the
// queue's threads, every one of which takes a share.
TEST(TaskQueue, EveryTaskRunsOnceOnItsWorkers)
{
    for (const int jobs : {1, 3, 4}) {
        SCOPED_TRACE(jobs);
        constexpr int kTasks = 40;
        Record record(kTasks);
        Gate all_at_once(jobs);
        std::atomic<bool> gathered{true};
        TaskQueue queue(jobs, [&](int index, int worker) {
            record.Ran(index, worker);
            // The first `jobs` tasks run together or not at all.
            if (index < jobs && !all_at_once.Pass()) {
                gathered = false;
            }
            return true;
        });
        queue.Add(5);
        EXPECT_TRUE(queue.WaitDone(2, kGoOn));
        queue.Add(kTasks - 5);
        EXPECT_TRUE(queue.WaitDone(kTasks, kGoOn));
        EXPECT_TRUE(gathered) << "fewer than " << jobs << " tasks ran at once";
        for (int i = 0; i < kTasks; ++i) {
            EXPECT_EQ(record.RunsOf(i), 1) << "task " << i;
        }
        const std::set<int> workers = record.Workers();
        EXPECT_EQ(workers.size(), static_cast<size_t>(jobs));
        EXPECT_GE(*workers.begin(), 0);
        EXPECT_LT(*workers.rbegin(), jobs);
    }
}

// WaitDone waits for the tasks below its end only: a later task may still
// be held while it returns.
TEST(TaskQueue, WaitDoneWaitsForTheTasksBelowItsEnd)
{
    Signal release;
    std::atomic<int> finished{0};
    TaskQueue queue(2, [&](int index, int) {
        if (index == 2) {
            release.Await();
        }
        ++finished;
        return true;
    });
    queue.Add(3);
    EXPECT_TRUE(queue.WaitDone(2, kGoOn));
    EXPECT_FALSE(release.raised());
    release.Raise();
    EXPECT_TRUE(queue.WaitDone(3, kGoOn));
    EXPECT_EQ(finished.load(), 3);
}

// On one worker the order is fixed: task 3 fails, no later task is handed
// out, and WaitDone says so, also for tasks added afterwards.
TEST(TaskQueue, AFailingTaskStopsTheHandingOut)
{
    constexpr int kTasks = 10;
    Record record(kTasks + 5);
    TaskQueue queue(1, [&](int index, int worker) {
        record.Ran(index, worker);
        return index != 3;
    });
    queue.Add(kTasks);
    EXPECT_FALSE(queue.WaitDone(kTasks, kGoOn));
    queue.Add(5);
    EXPECT_FALSE(queue.WaitDone(kTasks + 5, kGoOn));
    for (int i = 0; i < kTasks + 5; ++i) {
        EXPECT_EQ(record.RunsOf(i), i <= 3 ? 1 : 0) << "task " << i;
    }
}

// Stopped by a failing task while another still runs: WaitDone returns
// only once that one has finished, ticking meanwhile (the tick lets it go).
TEST(TaskQueue, WaitDoneReturnsWhenNoTaskRunsAnyMore)
{
    Signal second_started;
    Signal release;
    std::atomic<bool> second_finished{false};
    TaskQueue queue(2, [&](int index, int) {
        if (index == 0) {
            second_started.Await();  // both are taken before the stop
            return false;
        }
        second_started.Raise();
        release.Await();
        second_finished = true;
        return true;
    });
    queue.Add(2);
    int ticks = 0;
    const bool done = queue.WaitDone(2, [&] {
        ++ticks;
        release.Raise();
        return true;
    });
    EXPECT_FALSE(done);
    EXPECT_GE(ticks, 1);
    EXPECT_TRUE(second_finished.load());
}

// A tick that says stop ends the handing out: the running task finishes,
// no other starts, and WaitDone is false once it has.
TEST(TaskQueue, ATickThatSaysStopEndsTheHandingOut)
{
    constexpr int kTasks = 6;
    Record record(kTasks);
    Signal stopped;
    TaskQueue queue(1, [&](int index, int worker) {
        record.Ran(index, worker);
        stopped.Await();
        return true;
    });
    queue.Add(kTasks);
    // The task goes on only after the first tick has said stop.
    int ticks = 0;
    const bool done = queue.WaitDone(kTasks, [&] {
        if (++ticks > 1) {
            stopped.Raise();
        }
        return false;
    });
    EXPECT_FALSE(done);
    EXPECT_GE(ticks, 2);
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(record.RunsOf(i), i == 0 ? 1 : 0) << "task " << i;
    }
}

// ---- SharedWork ------------------------------------------------------------------

// A fixed count of tasks: each runs once, on min(threads, count) threads
// (one at least), each of which takes a share.
TEST(SharedWork, EveryTaskRunsOnceOnItsThreads)
{
    struct Case {
        int threads;
        int count;
        int started;
    };
    for (const Case& c : {Case{1, 20, 1}, Case{3, 20, 3}, Case{8, 3, 3}, Case{0, 5, 1},
                          Case{4, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " tasks");
        Record record(c.count);
        const int together = std::min(c.started, c.count);
        Gate all_at_once(together);
        std::atomic<bool> gathered{true};
        SharedWork work(c.threads, c.count, [&](int index, int worker) {
            record.Ran(index, worker);
            if (index < together && !all_at_once.Pass()) {
                gathered = false;
            }
            return true;
        });
        EXPECT_EQ(work.threads(), c.started);
        EXPECT_TRUE(work.Wait(kGoOn));
        EXPECT_TRUE(gathered);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(record.RunsOf(i), 1) << "task " << i;
        }
        const std::set<int> workers = record.Workers();
        EXPECT_EQ(workers.size(), static_cast<size_t>(together));
        if (!workers.empty()) {
            EXPECT_GE(*workers.begin(), 0);
            EXPECT_LT(*workers.rbegin(), c.started);
        }
    }
}

// On one thread: task 2 fails, no later one runs, and Wait is false.
TEST(SharedWork, AFailingTaskStopsTheHandingOut)
{
    constexpr int kTasks = 8;
    Record record(kTasks);
    SharedWork work(1, kTasks, [&](int index, int worker) {
        record.Ran(index, worker);
        return index != 2;
    });
    EXPECT_FALSE(work.Wait(kGoOn));
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(record.RunsOf(i), i <= 2 ? 1 : 0) << "task " << i;
    }
}

// A tick that says stop: the running task finishes, no other starts, and
// Wait is false.
TEST(SharedWork, ATickThatSaysStopEndsTheHandingOut)
{
    constexpr int kTasks = 5;
    Record record(kTasks);
    Signal stopped;
    SharedWork work(1, kTasks, [&](int index, int worker) {
        record.Ran(index, worker);
        stopped.Await();
        return true;
    });
    // The task goes on only after the first tick has said stop.
    int ticks = 0;
    EXPECT_FALSE(work.Wait([&] {
        if (++ticks > 1) {
            stopped.Raise();
        }
        return false;
    }));
    EXPECT_GE(ticks, 2);
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(record.RunsOf(i), i == 0 ? 1 : 0) << "task " << i;
    }
}

}  // namespace
