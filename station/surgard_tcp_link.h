#pragma once
// The TCP link to a receiver: a non-blocking socket; connect, writes and reads wait with poll in
// slices. A peer that closed the connection makes the link count as not connected.

#include <atomic>
#include <cstdint>
#include <string>

#include "station/surgard_link.h"
#include "station/surgard_settings.h"

namespace kv::station {

class SurGardTcpLink final : public SurGardLink {
public:
    explicit SurGardTcpLink(SurGardLinkWaits waits) : waits_(std::move(waits)) {}
    ~SurGardTcpLink() override;
    SurGardTcpLink(const SurGardTcpLink&) = delete;
    SurGardTcpLink& operator=(const SurGardTcpLink&) = delete;

    // Connects within `limit`; false with `error` set (code 0 when abandoned).
    bool Connect(const SurGardTcpSettings& settings, std::chrono::milliseconds limit,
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

    SurGardLinkWaits waits_;
    int fd_ = -1;
    std::atomic<bool> dead_{false};
};

}  // namespace kv::station
