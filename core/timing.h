#pragma once
// One source for clocks, waits and time-outs, so that tests can drive or shorten them.
// The defaults are the production values.

#include <chrono>
#include <functional>

namespace kv {

struct LocalTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

LocalTime SystemLocalTime();

struct Timing {
    // The wall clock used for log lines and time answers.
    std::function<LocalTime()> now = SystemLocalTime;
    // Longest idle wait of the Ethernet worker; it is woken earlier by every datagram, tick and
    // stop request, so this only bounds a missed wake-up.
    std::chrono::milliseconds workerIdleWait{100};
    // Longest wait of a datagram for its card's new socket while the card is being rebound; a
    // rebind that has not bound the card by then counts as a stop. Binding takes far less.
    std::chrono::milliseconds cardRebindWait{500};
    // Longest wait for one route or neighbour command before it is given up.
    std::chrono::milliseconds routeCommandTimeout{5000};

    // The main window's timers: the heartbeat (one tick of the worker's second), the
    // registration window's count, the deferred save, the route choice, and the hiding at start.
    std::chrono::milliseconds heartbeatPeriod{1000};
    std::chrono::milliseconds registrationCountPeriod{1000};
    std::chrono::milliseconds deferredSavePeriod{10000};
    std::chrono::milliseconds routeChoicePeriod{2000};
    std::chrono::milliseconds hideDelay{100};

    // The station's serial link: a read ends when the line has been quiet this long; a write may
    // take the multiplier per byte plus the constant.
    std::chrono::milliseconds stationReadInterval{10};
    std::chrono::milliseconds stationWriteMultiplier{100};
    std::chrono::milliseconds stationWriteConstant{1000};
    // The station thread: how long a read waits for the first byte before the thread looks for
    // injected requests and stop requests again; the pause before an unacknowledged frame is
    // sent again; the pause of each pass.
    std::chrono::milliseconds stationFirstByteWait{20};
    std::chrono::milliseconds stationResendPause{300};
    std::chrono::milliseconds stationPassPause{1};

    // The Internet check: the pause from the end of one check to the next, and how long one echo
    // request waits for its reply.
    std::chrono::milliseconds internetCheckPeriod{5000};
    std::chrono::milliseconds internetReplyTimeout{2000};
    // How long an echo request to the GSM gateway waits for its reply.
    std::chrono::milliseconds gsmPingTimeout{2000};

    // Service exchanges with the selected panel: the wait for one answer, the shorter wait for a
    // version answer, and the short pause between the steps of a servicing action.
    std::chrono::milliseconds serviceReplyWait{15000};
    std::chrono::milliseconds versionReplyWait{8000};
    std::chrono::milliseconds serviceStepPause{100};

    // The network-settings exchanges: the wait for a network-settings answer, the wait for a
    // version, SMS or time-settings answer, and the pause between the three reset requests.
    std::chrono::milliseconds netConfigReplyWait{10000};
    std::chrono::milliseconds smsConfigReplyWait{8000};
    std::chrono::milliseconds netResetPause{1};

    // The TFTP upload of the network chip's firmware: the pause after the go-to-loader command
    // (the chip restarts into its loader), and how long a write request and a data block wait for
    // their acknowledgement.
    std::chrono::milliseconds tftpLoaderPause{2000};
    std::chrono::milliseconds tftpRequestWait{6000};
    std::chrono::milliseconds tftpBlockWait{4000};

    // The main controller's HEX upload: the pause after the go-to-loader command, the wait for
    // the answer to the clear command (the loader erases meanwhile), and the wait for the
    // acknowledgement of each packet of records.
    std::chrono::milliseconds hexLoaderPause{1000};
    std::chrono::milliseconds hexClearWait{10000};
    std::chrono::milliseconds hexPacketWait{4000};

    // The radio extensions' table exchange: the wait for one answer from either kind, and the
    // pause after the zone map's echo before the owner codes go.
    std::chrono::milliseconds radioRieltaReplyWait{8000};
    std::chrono::milliseconds radioAstraReplyWait{6000};
    std::chrono::milliseconds radioWritePause{300};
};

}  // namespace kv
