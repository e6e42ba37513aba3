// The whole road of an Internet loss to the station: the real check pings 127.0.0.1 inside a
// network namespace of the test's own where the kernel ignores echo requests, and the station,
// polling over the built-in virtual pair, is told in place of an idle answer. Then the echo
// comes back and so does the report.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "station/internet_check.h"
#include "tests/support/namespace_sysctl.h"
#include "tests/support/net_namespace.h"
#include "tests/support/station_link.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* IgnoreEcho = "ipv4/icmp_echo_ignore_all";

// The station link's CRC-8 (Dallas/Maxim 1-Wire: reflected polynomial 0x8C, initial 0),
// written here again so that the server's own is checked, not trusted.
Bytes WithCrc(Bytes bytes) {
    std::uint8_t crc = 0;
    for (std::uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = ((crc ^ byte) & 1) != 0;
            crc = static_cast<std::uint8_t>(crc >> 1);
            if (mix) crc ^= 0x8C;
            byte = static_cast<std::uint8_t>(byte >> 1);
        }
    }
    bytes.push_back(crc);
    return bytes;
}

bool Logged(const test::RecordingNotifier& notifier, const std::string& text) {
    const std::vector<std::string> texts = notifier.LogTexts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

void InsideNamespace() {
    ASSERT_EQ(test::WriteNamespaceSysctl(IgnoreEcho, "1"), "");

    test::StationLink link;
    link.PlaceDevice(0, {5, 1, 1});
    // Alarms are held back while the Internet is absent, as the operator may choose.
    link.server->options.BlockAlarmsNoInternet = 1;
    link.server->hooks.AlarmsBlockedNoInternet = [&link] {
        return station::AlarmsBlockedNoInternet(link.server->options.BlockAlarmsNoInternet,
                                                link.internet, link.com.StationAckAwaited);
    };
    link.com.Start();

    Timing checkTiming;
    checkTiming.internetCheckPeriod = 10ms;
    checkTiming.internetReplyTimeout = 300ms;
    station::TCheckInetThread check(link.internet, checkTiming, "127.0.0.1");
    check.SetActive(true);
    ASSERT_TRUE(test::WaitUntil([&] { return link.internet.FWentOffline.load() != 0; }));

    const Bytes poll = {0xFE, 0x04, 0x01, 0x05, 0x00, 0x5E};
    ASSERT_EQ(poll, WithCrc({0xFE, 0x04, 0x01, 0x05, 0x00}));
    ASSERT_TRUE(link.station->SendRaw(poll));
    test::StationRead answer = link.station->ReadFrame();
    EXPECT_EQ(answer.bytes, WithCrc({0xFE, 0x08, 0x01, 0x05, 0x00, 0x01, 0x33, 0x02, 0x00}))
        << answer.why;
    EXPECT_TRUE(link.server.notifier.WaitFor(
        [&] { return Logged(link.server.notifier, "\"Нет Глобальной сети!\""); }));
    EXPECT_EQ(link.internet.FWentOffline.load(), 0);

    // Acknowledged, the report is done; the idle answers are now held back.
    ASSERT_TRUE(link.station->SendRaw(WithCrc({0xFE, 0x05, 0x01, 0x05, 0x00, 0x01})));
    ASSERT_TRUE(test::WaitUntil([&] { return link.com.StationAckAwaited.load() == 0; }));
    ASSERT_TRUE(link.station->SendRaw(poll));
    EXPECT_EQ(link.station->ExpectSilence(300ms), Bytes{});

    // The echo comes back: three answers in a row make the Internet present again.
    ASSERT_EQ(test::WriteNamespaceSysctl(IgnoreEcho, "0"), "");
    ASSERT_TRUE(test::WaitUntil([&] { return link.internet.FWentOnline.load() != 0; }));
    ASSERT_TRUE(link.station->SendRaw(poll));
    answer = link.station->ReadFrame();
    EXPECT_EQ(answer.bytes, WithCrc({0xFE, 0x08, 0x01, 0x05, 0x00, 0x02, 0x33, 0x01, 0x00}))
        << answer.why;
    EXPECT_TRUE(link.server.notifier.WaitFor(
        [&] { return Logged(link.server.notifier, "\"Глобальная сеть OK!\""); }));

    ASSERT_TRUE(link.station->SendRaw(WithCrc({0xFE, 0x05, 0x01, 0x05, 0x00, 0x02})));
    ASSERT_TRUE(test::WaitUntil([&] { return link.com.StationAckAwaited.load() == 0; }));
    ASSERT_TRUE(link.station->SendRaw(poll));
    answer = link.station->ReadFrame();
    EXPECT_EQ(answer.bytes, poll) << answer.why;

    check.Terminate();
    link.com.Stop();
}

TEST(InternetStationTest, ALossAndTheReturnReachTheStationInPlaceOfIdleAnswers) {
    const std::string hostIgnore = test::ReadNetSysctl(IgnoreEcho);
    const std::string refused = test::InOwnNamespace({}, InsideNamespace);
    EXPECT_EQ(test::ReadNetSysctl(IgnoreEcho), hostIgnore);
    if (!refused.empty()) GTEST_SKIP() << "network namespaces are not allowed here: " << refused;
}

}  // namespace
}  // namespace kv
