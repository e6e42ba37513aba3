#pragma once
// What the servicing routines work with: the device table and the sender to reach the selected
// panel, the hand-off its answers come back through, the waits, and the reporter that stands for
// the window. A servicing window keeps one for as long as it lives; the routines run on that
// window's thread.

#include <cstdint>
#include <functional>

#include "core/device_table.h"
#include "core/link_sender.h"
#include "core/service_handoff.h"
#include "core/timing.h"
#include "service/service_reporter.h"

namespace kv {
class PanelLink;
}

namespace kv::service {

struct ServiceContext {
    ServiceContext(TBuffClient& table, LinkSender& sender, ServiceHandoff& handoff,
                   const Timing& timing, ServiceReporter& reporter)
        : table(table), sender(sender), handoff(handoff), timing(timing), reporter(reporter) {}
    // The server's own table, sender, hand-off and timing.
    ServiceContext(PanelLink& link, ServiceReporter& reporter);
    // The same with other waits.
    ServiceContext(PanelLink& link, const Timing& timing, ServiceReporter& reporter);

    TBuffClient& table;
    LinkSender& sender;
    ServiceHandoff& handoff;
    const Timing& timing;
    ServiceReporter& reporter;

    // The selected panel's main controller from the last good version answer: 0 = 4620,
    // 1 = 67k22, 2 = 46k22; any other value the panel sent is kept as it came. A failed query
    // leaves it as it was. Read by the firmware loader.
    std::uint8_t MainChipType = 0;

    // Called after each request has left and before its wait begins: a test lets an answer
    // arrive there, ahead of the wait.
    std::function<void()> onRequestSent;
};

}  // namespace kv::service
