// Runs fn(i) for i in [0, n) on a few threads at once.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace station {

inline void in_parallel(int n, const std::function<void(int)>& fn)
{
    const int workers = 6;
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            for (int i; (i = next++) < n;) fn(i);
        });
    for (std::thread& t : pool) t.join();
}

} // namespace station
