#ifndef TAVIK_FILESYSTEM_SRC_WORK_POOL_HPP
#define TAVIK_FILESYSTEM_SRC_WORK_POOL_HPP

// The threads of one parallel tree operation and the directories they hand
// each other: a thread that meets a directory while another waits for work
// gives it over; the first failure stops them all and is rethrown on the
// calling thread once every thread has stopped.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavik {
namespace filesystem {
namespace detail {

template <class Task>
class work_pool {
public:
    /// threads counts the calling thread too; 1 runs everything on it.
    explicit work_pool(unsigned threads) : m_threads(threads) {}
    work_pool(const work_pool&) = delete;
    work_pool& operator=(const work_pool&) = delete;

    unsigned threads() const noexcept { return m_threads; }
    bool parallel() const noexcept { return m_threads > 1; }
    bool stopped() const noexcept { return m_stopped.load(std::memory_order_relaxed); }

    /// Ends the work: no thread takes another task.
    void stop()
    {
        if (!parallel()) {
            m_stopped = true;
            return;
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_wake.notify_all();
    }
    /// Ends the work with e, unless another failure came first.
    void fail(std::exception_ptr e)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_failure)
            m_failure = std::move(e);
        m_stopped = true;
        m_wake.notify_all();
    }

    /// True when a thread waits for a task that none has been given yet, or
    /// one could be started for it.
    bool wants_work() const noexcept
    {
        return m_idle.load(std::memory_order_relaxed) > m_queued.load(std::memory_order_relaxed) ||
               m_started.load(std::memory_order_relaxed) < m_threads;
    }
    void give(Task&& task)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_queued = m_tasks.size();
        // Threads start with the first tasks, so that a tree with nothing
        // to share (one flat directory) starts none.
        if (m_idle == 0 && m_started < m_threads && m_start_helper) {
            try {
                m_start_helper();
                ++m_started;
            } catch (...) {
                // Fewer threads: the task waits for one of those there are.
                m_start_helper = nullptr;
            }
        }
        m_wake.notify_one();
    }

    /// Runs first(worker) on the calling thread, then on every thread the
    /// tasks given, run_task(worker, task), until none is left or the work
    /// stopped, and after(worker) after each; each thread has its own
    /// worker, made by make_worker(). Rethrows the first failure once all
    /// threads have stopped.
    template <class MakeWorker, class First, class RunTask, class After>
    void run(MakeWorker make_worker, First first, RunTask run_task, After after)
    {
        std::vector<std::thread> helpers;
        auto worker = make_worker();
        if (parallel())
            m_start_helper = [&] {
                helpers.emplace_back([&] {
                    // An exception leaving a thread would end the process.
                    try {
                        auto helper = make_worker();
                        take_tasks(helper, run_task, after);
                    } catch (...) {
                        fail(std::current_exception());
                    }
                });
            };
        try {
            first(worker);
        } catch (...) {
            fail(std::current_exception());
        }
        after(worker);
        done();
        take_tasks(worker, run_task, after);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_start_helper = nullptr;
        }
        for (std::thread& helper : helpers)
            helper.join();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    template <class Worker, class RunTask, class After>
    void take_tasks(Worker& worker, RunTask& run_task, After& after)
    {
        Task task;
        while (take(task)) {
            try {
                run_task(worker, task);
            } catch (...) {
                fail(std::current_exception());
            }
            after(worker);
            task = Task();
            done();
        }
    }

    /// Waits for a task; false when the work is over.
    bool take(Task& task)
    {
        // Counted idle while it looks, so that others hand tasks over.
        ++m_idle;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_stopped || (m_tasks.empty() && m_active == 0)) {
                --m_idle;
                return false;
            }
            if (!m_tasks.empty()) {
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
                m_queued = m_tasks.size();
                ++m_active;
                --m_idle;
                return true;
            }
            // A task usually comes within microseconds: waiting that long
            // beats being woken.
            lock.unlock();
            for (int spin = 0; spin < 2000 && m_queued.load(std::memory_order_relaxed) == 0 &&
                               !m_stopped.load(std::memory_order_relaxed) &&
                               !m_finished.load(std::memory_order_relaxed);
                 ++spin)
                std::this_thread::yield();
            lock.lock();
            if (m_tasks.empty() && m_active != 0 && !m_stopped)
                m_wake.wait(lock);
        }
    }
    /// A thread finished a task (the first one counts as one).
    void done()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_active == 0 && m_tasks.empty()) {
            // Spinning threads look at this, not at m_active, which the mutex guards.
            m_finished = true;
            m_wake.notify_all();
        }
    }

    const unsigned m_threads;
    // Threads running, the calling one included, and how to start another.
    std::atomic<unsigned> m_started{1};
    std::function<void()> m_start_helper;
    std::atomic<bool> m_stopped{false};
    // No task is left and none runs: the work is over.
    std::atomic<bool> m_finished{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    std::atomic<std::size_t> m_queued{0};
    std::atomic<std::size_t> m_idle{0};
    int m_active = 1;
    std::exception_ptr m_failure;
};

} // namespace detail
} // namespace filesystem
} // namespace tavik

#endif
