#pragma once
// Wall-clock timing for the benchmarks: the best of several runs evens out a busy machine.

#include <algorithm>
#include <chrono>
#include <functional>

namespace qbox::bench {

inline double seconds(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of `runs` timings; `before` (not timed) puts things back before every run.
inline double bestOf(int runs, const std::function<void()>& work, const std::function<void()>& before = {}) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        if (before) before();
        best = std::min(best, seconds(work));
    }
    return best;
}

}  // namespace qbox::bench
