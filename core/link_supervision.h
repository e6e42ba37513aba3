#pragma once
// Link supervision: every pass counts the silence of each registered device and declares the
// link lost when the silence reaches the configured limit.

#include <cstdint>
#include <functional>

#include "core/device_table.h"

namespace kv {

// One pass over the table (Lock held). A device silent for `NaruchUOPeriod` + 2 passes goes from
// link state 0 to 1. While `AlarmsBlockedNoInternet` answers true the silence is not counted.
void SuperviseLinks(TableAccess& table, std::uint16_t NaruchUOPeriod,
                    const std::function<bool()>& AlarmsBlockedNoInternet);

}  // namespace kv
