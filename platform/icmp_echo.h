#pragma once
// One ICMP echo request and its reply. A raw ICMP socket is used where the process may open one
// (root or CAP_NET_RAW), else the unprivileged ICMP datagram socket (the group must be within
// net.ipv4.ping_group_range). Only an echo reply from the target with our identifier and
// sequence counts: not our own request seen on loopback, not an error message, not a reply
// meant for someone else.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>

namespace kv::platform {

enum class IcmpSocketKind {
    Automatic,  // raw when allowed, else datagram
    Raw,
    Datagram,
};

struct EchoOptions {
    std::chrono::milliseconds timeout{2000};
    IcmpSocketKind socketKind = IcmpSocketKind::Automatic;
    // Data bytes after the ICMP header (at most MaxEchoPayload).
    std::size_t payloadSize = 32;
};

inline constexpr std::size_t MaxEchoPayload = 1472;

struct EchoResult {
    bool answered = false;
    // From the send to the reply's arrival.
    std::chrono::microseconds roundTrip{0};
    // Data bytes the reply carried after its ICMP header.
    std::size_t replyBytes = 0;
    // The socket that was used (Automatic when none could be opened).
    IcmpSocketKind socketKind = IcmpSocketKind::Automatic;
    // Why there was no answer.
    std::string error;
    // No ICMP socket could be opened at all (no privilege for either kind): nothing was sent, so
    // the result says nothing about the target.
    bool noSocket = false;
};

// Sends one echo request to `host` (dotted IPv4 or a name) and waits for its reply until the
// time-out, or until `stop` is requested. Never throws: every error is a result without answer.
// Resolving a name is not bounded by the time-out.
EchoResult IcmpEcho(const std::string& host, const EchoOptions& options = {},
                    std::stop_token stop = {});

}  // namespace kv::platform
