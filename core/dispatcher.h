#pragma once
// The one place every datagram from the panels is looked at: TFTP acknowledgements,
// configuration frames, service answers, link frames of registered panels, registration
// requests and route probes. Runs on the Ethernet worker with Lock held. An answer to the
// servicing side counts only when it comes from where the request went.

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
    void ConfigFrame(TableAccess& table, const UdpEntry& entry);
    void ServiceReplyEnc(TableAccess& table, UdpEntry& entry);
    void LinkFrame(TableAccess& table, UdpEntry& entry);
    void PlainServiceAnswer(TableAccess& table, UdpEntry& entry);
    void RouteProbe(TableAccess& table, UdpEntry& entry);
    // The selected slot when the frame came from the device stored there.
    std::optional<std::uint16_t> FromSelectedDevice(TableAccess& table,
                                                    const UdpEntry& entry) const;
    // True when the frame came from where service requests go now: the loader's address (IP and
    // port of the link's target) while a HEX loader runs, else the selected device's.
    bool FromServicedAddress(TableAccess& table, const UdpEntry& entry) const;
    // A debug-mode line for a datagram dropped because of who sent it.
    void TraceStranger(std::string_view what, const UdpEntry& entry);

    LinkContext& link_;
};

}  // namespace kv
