/*
 * Waits on one event descriptor per channel event and returns the first ready one. It clears only
 * the event it returns; the other events stay set.
 */
#include "station/surgard_event_set.h"

#include <poll.h>

namespace kv::station {

SurGardEventSet::Event SurGardEventSet::Wait() {
    for (;;) {
        std::array<pollfd, Count> fds{};
        for (int i = 0; i < Count; ++i) fds[i] = {events_[i].fd(), POLLIN, 0};
        // A timeout of -1 blocks until a descriptor is readable; 0 or -1 means interrupted, and
        // the loop polls again.
        const int n = ::poll(fds.data(), fds.size(), -1);
        if (n <= 0) continue;  // interrupted
        // Scans in enum order, so Connect wins over Send when both are set.
        for (int i = 0; i < Count; ++i) {
            if (fds[i].revents & POLLIN) {
                events_[i].Clear();
                return static_cast<Event>(i);
            }
        }
    }
}

}  // namespace kv::station
