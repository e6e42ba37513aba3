#pragma once
// A city's network coming back: every panel of the table registers again at once, and each is
// done when it holds its slot under its new key and has had its first keep-alive acknowledged.
// Panels repeat an unanswered request after their retry period (with a little jitter, as real
// panels drift apart), as a panel does; each repeat derives a new key from new inputs. The
// baseline is the same number of keep-alives, one per panel, at once.
//
// Answers are matched by order per client socket, as in the load generator (load_generator.h),
// and checked whole with the panel's own cipher: size, marker, length, tag, command, number,
// sequence byte, slot, counter.

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/load_generator.h"
#include "bench/load_panels.h"

namespace kv::bench {

struct StormSettings {
    std::chrono::milliseconds retry{1000};  // a panel repeats an unanswered request after this
    double limitSeconds = 120;              // give up (and say so) after this long
    int keepAliveTries = 3;  // keep-alives without an answer before registering again
};

struct StormFigures {
    bool complete = false;
    double seconds = 0;  // until the last panel was done
    std::uint64_t panels = 0;
    std::uint64_t done = 0;
    std::uint64_t requests = 0;         // datagrams sent, repeats included
    std::uint64_t repeats = 0;          // requests repeated after the retry period
    std::uint64_t knownLost = 0;        // requests a later answer showed were never answered
    std::uint64_t lateAnswers = 0;      // answers to a request the panel had already given up on
    std::uint64_t reRegistrations = 0;  // keep-alives went unanswered: the panel registered again
    std::uint64_t wrong = 0;
};

enum class StormKind { Registration, KeepAlive };

// Runs one storm from the client sockets of `clients` against the server on serverPort.
// Registration: on success each panel holds its new key and counters.
StormFigures RunStorm(StormKind kind, LoadClients& clients, std::uint16_t serverPort,
                      std::vector<LoadPanel>& panels, const StormSettings& settings);

}  // namespace kv::bench
