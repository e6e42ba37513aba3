#pragma once
// The serial link to a receiver, opened by the station port's naming rules: "CNCBn" is a built-in
// virtual pair, "/..." a device, "COMn" a system port. Names are case-blind, as the settings
// compare them.

#include <atomic>
#include <memory>
#include <string>

#include "platform/serial_port.h"
#include "platform/virtual_pair.h"
#include "station/surgard_link.h"
#include "station/surgard_settings.h"

namespace kv::station {

// The port settings for the channel's serial settings; codes out of range take the first choice
// (8 data bits, no parity, one stop bit, no flow control).
platform::SerialSettings SurGardSerialSettings(const SurGardComSettings& settings);

// The name as the port is opened: a device path as it stands, any other name in capitals.
std::string SurGardPortName(const std::string& name);

class SurGardSerialLink final : public SurGardLink {
public:
    explicit SurGardSerialLink(SurGardLinkWaits waits) : waits_(std::move(waits)) {}

    // False with `error` set when the port cannot be opened or refuses the settings.
    bool Open(platform::VirtualPairs& pairs, const SurGardComSettings& settings,
              SurGardIoError& error);

    std::uint8_t Transport() const override { return SurGardTransportCom; }
    bool Connected() const override { return port_.IsOpen() && !dead_; }
    bool DiscardInput() override;
    bool WriteAll(std::string_view bytes, std::chrono::milliseconds limit,
                  SurGardIoError& error) override;
    std::optional<std::uint8_t> ReadByte(std::chrono::milliseconds wait,
                                         SurGardIoError& error) override;

private:
    SurGardLinkWaits waits_;
    platform::SerialPort port_;
    std::atomic<bool> dead_{false};
};

}  // namespace kv::station
