/*
 * Counts the silent passes of each used, idle device and declares its link lost at the limit.
 */
#include "core/link_supervision.h"

namespace kv {

void SuperviseLinks(TableAccess& table, std::uint16_t NaruchUOPeriod,
                    const std::function<bool()>& AlarmsBlockedNoInternet) {
    // With a period of 10 the limit is 12: C_Miss climbs from 0 to 12, and the next pass turns
    // LinkOk into LinkLost.
    const unsigned limit = static_cast<unsigned>(NaruchUOPeriod) + 2;
    for (DeviceRecord& record : table.Records()) {
        if (record.C_Busy != 0 || record.C_Used == 0) continue;
        if (record.C_Miss < limit) {
            ++record.C_Miss;
            if (AlarmsBlockedNoInternet && AlarmsBlockedNoInternet()) record.C_Miss = 0;
        } else if (record.C_Link == LinkOk) {
            record.C_Link = LinkLost;
            record.C_Miss = 0;
        }
    }
}

}  // namespace kv
