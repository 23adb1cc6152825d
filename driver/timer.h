// Wall-clock timer of the timing report: `start` stores the current time, `stop` replaces it by the seconds
// elapsed since then (microsecond resolution).
#pragma once

#include <sys/time.h>

struct Timer {
    double value = 0;
    void start() { value = now(); }
    void stop() { value = now() - value; }
    static double now()
    {
        timeval tv;
        gettimeofday(&tv, nullptr);
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    }
};
