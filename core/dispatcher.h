#pragma once
// The one place every datagram from the panels is looked at: TFTP acknowledgements,
// configuration frames, service answers, link frames of registered panels, registration
// requests and route probes. Runs on the Ethernet worker with Lock held.

#include <cstdint>
#include <optional>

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
    void ConfigFrame(TableAccess& table, const UdpEntry& entry);
    void ServiceReplyEnc(TableAccess& table, UdpEntry& entry);
    void LinkFrame(TableAccess& table, UdpEntry& entry);
    void PlainServiceAnswer(TableAccess& table, UdpEntry& entry);
    void RouteProbe(TableAccess& table, UdpEntry& entry);
    // The selected slot when the frame came from the device stored there.
    std::optional<std::uint16_t> FromSelectedDevice(TableAccess& table,
                                                    const UdpEntry& entry) const;

    LinkContext& link_;
};

}  // namespace kv
