#pragma once
// One source for clocks, waits and time-outs, so that tests can drive or shorten them.
// The defaults are the production values.

#include <chrono>
#include <functional>

namespace kv {

struct LocalTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

LocalTime SystemLocalTime();

struct Timing {
    // The wall clock used for log lines and time answers.
    std::function<LocalTime()> now = SystemLocalTime;
    // Longest idle wait of the Ethernet worker; it is woken earlier by every datagram, tick and
    // stop request, so this only bounds a missed wake-up.
    std::chrono::milliseconds workerIdleWait{100};
    // Longest wait for one route or neighbour command before it is given up.
    std::chrono::milliseconds routeCommandTimeout{5000};
};

}  // namespace kv
