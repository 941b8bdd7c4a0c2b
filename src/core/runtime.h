// The task runtime shared by the whole process: worker threads for
// asynchronous commands and a separate pool for jobs that block for long.
// Tasks here are ordinary functions that may block on network I/O; a plain
// thread "drives a task to completion" by calling it directly.
#pragma once

#include "result.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwell {

// Threads for jobs that may block on the network or on D-Bus. A job never
// waits behind another while the pool has room: when every thread is busy, a
// new one starts, up to `max_threads`; past that, jobs queue.
class ThreadPool {
public:
    ThreadPool(unsigned ready_threads, unsigned max_threads) : m_max_threads(std::max(ready_threads, max_threads))
    {
        std::lock_guard lock(m_mutex);
        for (unsigned i = 0; i < ready_threads; ++i)
            start_thread();
    }

    ~ThreadPool()
    {
        {
            // Under the lock, so a worker between its check and its wait cannot miss the wake-up.
            std::lock_guard lock(m_mutex);
            for (auto& thread : m_threads)
                thread.request_stop();
        }
        m_wake.notify_all();
    }

    ThreadPool(ThreadPool const&) = delete;
    ThreadPool& operator=(ThreadPool const&) = delete;

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            // Woken threads count as idle until they take their job, so
            // compare with the jobs waiting, not with zero.
            if (m_idle < m_jobs.size() && m_threads.size() < m_max_threads)
                start_thread();
        }
        m_wake.notify_one();
    }

    unsigned thread_count()
    {
        std::lock_guard lock(m_mutex);
        return static_cast<unsigned>(m_threads.size());
    }

private:
    // Called with the lock held.
    // Called with the lock held. A new thread counts as idle from the start.
    void start_thread()
    {
        ++m_idle;
        m_threads.emplace_back([this](std::stop_token stop) { work(stop); });
    }

    void work(std::stop_token stop)
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return stop.stop_requested() || !m_jobs.empty(); });
                if (stop.stop_requested())
                    return;
                --m_idle;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
            std::lock_guard lock(m_mutex);
            ++m_idle;
        }
    }

    unsigned const m_max_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    size_t m_idle { 0 };
    std::vector<std::jthread> m_threads;
};

class Runtime {
public:
    // Each pool keeps its first threads ready and grows to `max_threads` when
    // its jobs block, so a slow token endpoint or a hung keyring holds only
    // the calls that wait for it.
    Runtime(unsigned workers = 4, unsigned blocking_threads = 8, unsigned max_threads = 64)
        : m_workers(workers, max_threads)
        , m_blocking(blocking_threads, max_threads)
    {
    }

    // Starts a task at once beside the others; the caller does not wait.
    void spawn(std::function<void()> task) { m_workers.post(std::move(task)); }

    // Runs a blocking job on the blocking pool and waits for its result, so
    // the workers go on meanwhile.
    template<typename T>
    Result<T> run_blocking(std::function<Result<T>()> job)
    {
        auto promise = std::make_shared<std::promise<Result<T>>>();
        auto future = promise->get_future();
        m_blocking.post([promise, job = std::move(job)] { promise->set_value(job()); });
        return future.get();
    }

    // Starts a job that blocks for long on the blocking pool and does not
    // wait for it, so no worker is held while it blocks.
    void spawn_blocking(std::function<void()> job) { m_blocking.post(std::move(job)); }

    unsigned worker_count() { return m_workers.thread_count(); }

private:
    ThreadPool m_workers;
    ThreadPool m_blocking;
};

} // namespace tarnwell
