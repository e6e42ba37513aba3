#pragma once
// Switches and settings of the panel link. The GUI thread writes them, the worker threads read
// them without a lock, so each is an atomic byte (or u16).

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace kv {

using Flag = std::atomic<std::uint8_t>;

// A panel's factory address: the only sender the installer edition listens to, and the target
// of loader transfers.
inline constexpr std::string_view FactoryAddress = "10.0.3.1";

struct LinkOptions {
    // Edition chosen at build time: interface 1 only, datagrams accepted only from the
    // factory address, no device file at start, no station port.
    Flag InstallerEdition{0};

    // Registration.
    Flag RegistrationActive{0};
    Flag RegistrationPermanent{0};
    // Byte 0: single-registration mode; bytes 1..3: the number a, b, c it admits;
    // byte 4: a number was just typed and is to be checked for duplicates.
    std::array<Flag, 5> RegOneTarget{};

    // Resending of unanswered requests.
    Flag RepeatRequests{0};
    std::atomic<std::uint16_t> RepeatCount{3};
    std::atomic<std::uint16_t> RepeatPeriod{10};  // one-second ticks

    // Silence limit in supervision passes.
    std::atomic<std::uint16_t> NaruchUOPeriod{10};

    // What goes to the traffic and log views.
    Flag OutCryptTlg{0};
    Flag OutEthern{0};
    Flag OutCom{0};
    Flag COMpust{0};
    Flag TrafficOn{0};
    Flag Memo1Stop{0};
    Flag DebugMode{0};

    // Behaviour switches of the panel link and the station output.
    Flag AutoAllowSubstitution{0};
    Flag BanEventsAfterAvaria{0};
    Flag MultiKTS{0};
    Flag BalanceGsmOff{0};
    Flag BlockAlarmsNoInternet{0};
    Flag MetricActive{0};
    Flag MetricHoldOff{0};  // seconds during which the default-route choice pauses

    Flag SurGardStarted{0};
    Flag SurGardMode{0};
};

}  // namespace kv
