// The task runtime shared by the whole process: worker threads for
// asynchronous commands and a separate pool for jobs that block for long.
// Tasks here are ordinary functions that may block on network I/O; a plain
// thread "drives a task to completion" by calling it directly.
#pragma once

#include "result.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwell {

class ThreadPool {
public:
    explicit ThreadPool(unsigned thread_count)
    {
        for (unsigned i = 0; i < thread_count; ++i)
            m_threads.emplace_back([this](std::stop_token stop) { work(stop); });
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
        }
        m_wake.notify_one();
    }

private:
    void work(std::stop_token stop)
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return stop.stop_requested() || !m_jobs.empty(); });
                if (stop.stop_requested())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::jthread> m_threads;
};

class Runtime {
public:
    Runtime(unsigned workers = 4, unsigned blocking_threads = 8)
        : m_workers(workers)
        , m_blocking(blocking_threads)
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

private:
    ThreadPool m_workers;
    ThreadPool m_blocking;
};

} // namespace tarnwell
