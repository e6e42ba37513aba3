#pragma once
// What the Sur-Gard channel reports of an event it was handed with a token and dropped before
// the receiver had every line of it.

#include <cstddef>
#include <cstdint>

namespace kv::station {

// The receiver acknowledged the first `acknowledgedLines` lines of the event; they are not sent
// again when the event is offered to a converter once more.
struct SurGardReturned {
    std::uint64_t token = 0;
    std::size_t acknowledgedLines = 0;

    bool operator==(const SurGardReturned&) const = default;
};

}  // namespace kv::station
