#pragma once
// The service commands behind the remote-service window. Each sends its request to the panel
// selected in the grid (SelectedSlot, read once when the routine starts), with its fixed number
// of tries and waits (Timing: serviceReplyWait, versionReplyWait, serviceStepPause), writes one
// line per step to the reporter's message list and drives its progress bars. The window's
// controls come in as plain values. All run on the window's thread; a routine observes AbortFlag
// where its steps say so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/frame.h"
#include "service/service_context.h"

namespace kv::service {

// User name, then password (UTF-8, sent as code page 1251), up to 3 tries each. True when the
// panel accepted both. A refusal ends the check at once: no password after a refused name.
bool CheckUserPassword(ServiceContext& context, std::string_view user, std::string_view password);

// The new user name, then the new password, each enciphered, up to 3 tries each. True when the
// panel took both. The window keeps both at 5 to 16 characters.
bool SetNewUserPassword(ServiceContext& context, std::string_view user, std::string_view password);

// The panel's ident (answered enciphered), up to 3 tries; nothing when no good answer came.
// AbortFlag is not looked at: with it set every try fails at once.
std::optional<std::uint16_t> ReadIdent(ServiceContext& context);

// Writes the low 16 bits of `ident` as the panel's new ident, enciphered, up to 3 tries. True
// when the panel confirmed it. AbortFlag is not looked at.
bool WriteIdent(ServiceContext& context, std::uint32_t ident);

// Switches the panel's WEB interface on; the request carries the first two bytes of the last
// working key of the cipher as they stand when each try is built. AbortFlag during a wait ends
// it without a line; three failed tries set AbortFlag. True when the panel confirmed it.
bool EnableWeb(ServiceContext& context);

// Asks the panel for its versions and writes them as one line; a good answer sets
// context.MainChipType (0 for the short form). AbortFlag during a wait ends it without a line;
// three failed tries set AbortFlag and leave MainChipType as it was. True on a good answer.
bool QueryVersions(ServiceContext& context);

// The version line of a good 0x15 answer, empty for a length that has none.
std::string VersionLine(const Frame& reply);

}  // namespace kv::service
