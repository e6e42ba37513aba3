#pragma once
// The one place every datagram from the panels is looked at: TFTP acknowledgements,
// configuration frames, service answers, link frames of registered panels, registration
// requests and route probes. Runs on the Ethernet worker with Lock held. An answer to the
// servicing side counts only when it comes from where a request to the selected panel went,
// from where that panel was last heard, or inside its own link frame (see ServicePeers for the
// loaders and TFTP); the selection is read once per datagram.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/ethern_thread.h"
#include "core/link_context.h"

namespace kv {

class FrameDispatcher final : public LinkHandlers {
public:
    explicit FrameDispatcher(LinkContext& link) : link_(link) {}

    void HandlerEthernetRead(TableAccess& table, UdpEntry& CurrentEntry) override;
    void ResendPendingRequests(TableAccess& table) override;
    void CheckDuplicateNumber(TableAccess& table) override;
    void WorkerStarting() override;
    void WorkerCaughtUp() override;
    void WorkerBusy() override;
    void WorkerEnding() override;

private:
    void TftpAck(const UdpEntry& entry);
    void ConfigFrame(TableAccess& table, const UdpEntry& entry, std::uint16_t selected);
    void ServiceReplyEnc(TableAccess& table, UdpEntry& entry, std::uint16_t selected);
    // The slot whose key opened an inner frame that is left for the tests after it (an inner
    // plain service frame); nothing when the link frame was handled or dropped.
    std::optional<std::uint16_t> LinkFrame(TableAccess& table, UdpEntry& entry);
    void PlainServiceAnswer(TableAccess& table, UdpEntry& entry,
                            std::optional<std::uint16_t> carrier, std::uint16_t selected);
    void RouteProbe(TableAccess& table, UdpEntry& entry);
    // True when the frame came from the address and port stored for the device in `selected`.
    bool FromSelectedDevice(TableAccess& table, const UdpEntry& entry,
                            std::uint16_t selected) const;
    // True when the frame came from where a service request or radio command to the device in
    // `selected` went while its wait lasts, or from that device's stored address.
    bool FromRequestedAddress(TableAccess& table, const UdpEntry& entry,
                              std::uint16_t selected) const;
    // Whether a plain service answer under `code` counts from its sender. While a HEX loader
    // runs, its answers count from the loader (its host, or the boot address, then the first
    // that answered); an answer inside the selected panel's link frame (`carrier`) counts from
    // any address; any other from where its request went or from the stored address.
    bool AnswerHeard(TableAccess& table, const UdpEntry& entry, std::uint8_t code,
                     std::optional<std::uint16_t> carrier, std::uint16_t selected) const;
    // A debug-mode line for a datagram dropped because of who sent it.
    void TraceStranger(std::string_view what, const UdpEntry& entry);

    LinkContext& link_;
};

}  // namespace kv
