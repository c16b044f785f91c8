// A few threads for the pure computing parts of a bulk build (making keys,
// sorting runs).  They never touch a file: every DOS call stays on the
// calling thread.  run() hands out tasks 0..n-1 to the threads and the
// caller alike and returns when all are done.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dbf {

class Workers {
public:
    // threads: helpers beside the caller (0: the caller does everything).
    explicit Workers(size_t threads);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Threads that share the work, the caller included.
    size_t width() const { return threads_.size() + 1; }
    void run(size_t tasks, const std::function<void(size_t)>& task);

    // Helpers a build gets on this machine: a few, never more than its cores.
    static size_t helpers_for_build();

private:
    void loop();
    void take_tasks(std::unique_lock<std::mutex>& lock);

    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable wake_, done_;
    const std::function<void(size_t)>* task_ = nullptr;
    size_t tasks_ = 0, next_ = 0, finished_ = 0;
    unsigned long generation_ = 0;
    bool stop_ = false;
};

} // namespace dbf
