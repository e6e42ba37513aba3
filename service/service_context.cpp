/*
 * Two constructors that take the table, sender and hand-off from a PanelLink; the first also takes
 * the link's timing and hands over to the second.
 */
#include "service/service_context.h"

#include "core/panel_link.h"

namespace kv::service {

ServiceContext::ServiceContext(PanelLink& link, ServiceReporter& reporter)
    : ServiceContext(link, link.context.timing, reporter) {}

ServiceContext::ServiceContext(PanelLink& link, const Timing& timing, ServiceReporter& reporter)
    : ServiceContext(link.table, link.sender, link.service, timing, reporter) {}

}  // namespace kv::service
