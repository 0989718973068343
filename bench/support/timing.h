#pragma once
// Wall-clock timing for the benchmarks: the best of several runs evens out a busy machine.

#include <time.h>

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

// CPU time the calling thread spends on `work`: unlike wall-clock time it does not grow when
// other programs share the cores, so shares of a core measured on a busy machine hold.
inline double threadCpuSeconds(const std::function<void()>& work) {
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const double t0 = now();
    work();
    return now() - t0;
}

inline double bestCpuOf(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, threadCpuSeconds(work));
    return best;
}

}  // namespace qbox::bench
