/*
 * Runs numbered tasks on a fixed group of threads, with the calling thread working beside them.
 * run() publishes a task under the mutex, raises the generation and wakes the helpers; all of them
 * then draw indexes from one shared counter until none is left. The task itself runs with the
 * mutex released.
 */
#include "dbf/workers.h"

#include <algorithm>

namespace dbf {

Workers::Workers(size_t threads)
{
    try {
        for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
    } catch (const std::system_error&) {
        // Fewer helpers than asked: the work is only shared more narrowly.
    }
}

Workers::~Workers()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

size_t Workers::helpers_for_build()
{
    // Beyond four the merge that follows, which runs on one thread, gains
    // nothing from smaller runs.
    size_t cores = std::thread::hardware_concurrency();
    // Eight cores give 3 helpers, two give 1; one core, or an unknown count reported as 0, gives
    // none.
    return cores > 1 ? std::min<size_t>(cores, 4) - 1 : 0;
}

void Workers::take_tasks(std::unique_lock<std::mutex>& lock)
{
    while (task_ && next_ < tasks_) {
        size_t i = next_++;
        const auto* task = task_;
        lock.unlock();
        (*task)(i);
        lock.lock();
        if (++finished_ == tasks_) done_.notify_all();
    }
}

void Workers::loop()
{
    std::unique_lock<std::mutex> lock(mu_);
    unsigned long seen = 0;
    for (;;) {
        // Comparing generations catches a run started before this thread began to wait, when the
        // notification itself would be missed.
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        take_tasks(lock);
    }
}

void Workers::run(size_t tasks, const std::function<void(size_t)>& task)
{
    if (tasks == 0) return;
    if (threads_.empty() || tasks == 1) {
        for (size_t i = 0; i < tasks; ++i) task(i);
        return;
    }
    std::unique_lock<std::mutex> lock(mu_);
    task_ = &task;
    tasks_ = tasks;
    next_ = 0;
    finished_ = 0;
    ++generation_;
    wake_.notify_all();
    take_tasks(lock);
    // Helpers may still be inside their last task, and task_ points at the caller's object, so
    // run() must not return earlier.
    done_.wait(lock, [&] { return finished_ == tasks_; });
    task_ = nullptr;
}

} // namespace dbf
