#pragma once
// The TCP link to a receiver: a non-blocking socket; connect, writes and reads wait with poll in
// slices. A peer that closed the connection makes the link count as not connected.

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "station/surgard_link.h"
#include "station/surgard_settings.h"

namespace kv::station {

// One address a receiver's host name resolved to, with the port.
struct SurGardTcpAddress {
    sockaddr_storage address{};
    socklen_t size = 0;
};

// Every address of the host and port, in the order the resolver gives them (a name may stand for
// an IPv6 and an IPv4 address, and the receiver may listen on only one). Empty with `error` set
// when the name does not resolve.
std::vector<SurGardTcpAddress> ResolveSurGardHost(const SurGardTcpSettings& settings,
                                                  SurGardIoError& error);

class SurGardTcpLink final : public SurGardLink {
public:
    explicit SurGardTcpLink(SurGardLinkWaits waits) : waits_(std::move(waits)) {}
    ~SurGardTcpLink() override;
    SurGardTcpLink(const SurGardTcpLink&) = delete;
    SurGardTcpLink& operator=(const SurGardTcpLink&) = delete;

    // Connects within `limit`, resolution included; false with `error` set (code 0 when
    // abandoned).
    bool Connect(const SurGardTcpSettings& settings, std::chrono::milliseconds limit,
                 SurGardIoError& error);
    // Tries the addresses in order until one connects; one that refuses or fails gives way to
    // the next at once, and `limit` bounds the whole attempt. When all fail, `error` is the last
    // one's.
    bool Connect(const std::vector<SurGardTcpAddress>& addresses, std::chrono::milliseconds limit,
                 SurGardIoError& error);

    std::uint8_t Transport() const override { return SurGardTransportTcp; }
    bool Connected() const override;
    bool DiscardInput() override;
    bool WriteAll(std::string_view bytes, std::chrono::milliseconds limit,
                  SurGardIoError& error) override;
    std::optional<std::uint8_t> ReadByte(std::chrono::milliseconds wait,
                                         SurGardIoError& error) override;

private:
    enum class Wait { Ready, Timeout, Abandoned, Failed };
    Wait WaitFor(short events, std::chrono::steady_clock::time_point deadline) const;
    bool ConnectWithin(const std::vector<SurGardTcpAddress>& addresses,
                       std::chrono::steady_clock::time_point deadline, SurGardIoError& error);
    // Connected; Failed: the next address may do better; Ended: time is up or the channel is
    // no longer wanted.
    enum class Attempt { Connected, Failed, Ended };
    Attempt ConnectTo(const SurGardTcpAddress& to, std::chrono::steady_clock::time_point deadline,
                      SurGardIoError& error);
    void CloseSocket();

    SurGardLinkWaits waits_;
    int fd_ = -1;
    std::atomic<bool> dead_{false};
};

}  // namespace kv::station
