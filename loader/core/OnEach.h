#pragma once
// fn(i) for each i below n, each on a thread of its own when there are
// several (the first on the caller's): each database's statements wait on
// its own server, not one after the other.
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

inline void OnEach(size_t n, const std::function<void(size_t)>& fn)
{
    std::vector<std::thread> threads;
    for (size_t i = 1; i < n; ++i)
        threads.emplace_back(fn, i);
    if (n > 0)
        fn(0);
    for (std::thread& t : threads)
        t.join();
}
