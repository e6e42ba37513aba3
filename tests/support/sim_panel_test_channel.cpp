// The simulated panel's channel test: the server tells it over which channels its answers are
// to be held back (answered with the channels echoed, or with another result on request), and
// resets its network chip (never answered); the server's acknowledgement of a good answer is
// only recorded. Its own codes and checks, apart from the server's.

#include <utility>

#include "tests/support/sim_panel.h"

namespace kv::test {

namespace {

constexpr std::uint8_t PlainMarker = 0xEF;
constexpr std::uint8_t CipherMarker = 0xE9;
constexpr std::uint8_t Tag = 0x55;

constexpr std::uint8_t CodeTestAck = 0x00;
constexpr std::uint8_t CodeTest = 0x64;
constexpr std::uint8_t SubChannels = 0x01;
constexpr std::uint8_t SubChipReset = 0x05;
constexpr std::uint8_t ChipResetKey = 0x7B;

}  // namespace

bool IsTestChannelCode(std::uint8_t code) {
    return code == CodeTest || code == CodeTestAck;
}

std::optional<ByteString> SimPanel::TestChannelAnswer(ServiceRequest& request, bool apply) {
    const ByteString& plain = request.plain;
    const ByteString data(plain.begin() + 4, plain.end() - 1);
    auto refuse = [&](const char* why) -> std::optional<ByteString> {
        request.why = std::string(why) + ": " + HexString(plain);
        return std::nullopt;
    };
    if (plain[3] == CodeTestAck) {
        if (plain[0] != PlainMarker || !data.empty()) {
            return refuse("the acknowledgement comes plain without data");
        }
        return std::nullopt;
    }
    if (plain[0] != CipherMarker) return refuse("the channel test comes enciphered");
    if (data.size() == 3 && data[0] == SubChannels) {
        if (apply) service_.testChannels = {data[1], data[2]};
        return WithLengthAndCrc({PlainMarker, 0, Tag, CodeTest, service_.testResult, data[1]});
    }
    if (data.size() == 2 && data[0] == SubChipReset && data[1] == ChipResetKey) {
        if (apply) ++service_.chipResets;
        return std::nullopt;
    }
    return refuse("neither a channel test nor a chip reset");
}

}  // namespace kv::test
