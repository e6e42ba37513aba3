#pragma once
// The panel side of the load generator: each panel's key, counters and sequence bytes, the link
// frames it sends and the checks it makes on every answer. Frames are built and answers
// deciphered with the panel's own cipher layer (the simulated panel's), never with the server's
// code, so that an answer the server gets wrong cannot pass by agreeing with itself.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/rc6.h"
#include "tests/support/sim_panel_cipher.h"

namespace kv::bench {

using test::ByteString;

// Frames in flight: keep-alive (E9 55 08) and panel event (FE 03 ... code).
enum class FrameKind : std::uint8_t { KeepAlive, Event };

// Every station queue holds eight events; nothing drains them here, so the ninth event of a
// panel is refused without an acknowledgement.
inline constexpr int StationQueueDepth = 8;

// The server accepts a panel frame up to five counter values ahead of the one it expects, and
// a panel accepts an answer that far ahead of its own receive counter.
inline constexpr std::uint32_t CounterSlack = 5;

struct LoadPanel {
    std::uint16_t slot = 0;
    test::PanelNumber number{};
    test::PanelId id{};
    Rc6Key key{};
    SubKeys keys{};                    // round keys of the working key (number folded in)
    std::uint32_t sendCounter = 0;     // next value for a frame to the server
    std::uint32_t receiveCounter = 0;  // value the next answer must use
    // Answers that may have been sent but never arrived since the last good one: the server's
    // send counter may be that far ahead (at most CounterSlack).
    std::uint32_t unsure = 0;
    // Frames in a row that drew no answer: after six the server may be out of step with this
    // panel (a real panel registers again); such a panel is retired from the run.
    int silentInRow = 0;
    bool retired = false;
    std::uint32_t frames = 0;  // sent so far in the ordinary mix: every tenth is an event
    std::uint8_t aliveSeq = 0;
    std::uint8_t eventSeq = 0;
    int eventsQueued = 0;     // events the server acknowledged, so queued for the station
    int eventsUncertain = 0;  // events whose acknowledgement never came: queued or lost
};

// A panel with its key set up; the number, id and key follow from the slot, the counters are
// derived as at registration.
LoadPanel MakePanel(std::uint16_t slot);

// Sets the working round keys after `key` or `number` changed.
void SetUpKeys(LoadPanel& panel);

// A link frame as sent: EA L slot_hi slot_lo, the enciphered inner frame, CRC. Advances the
// panel's send counter and the sequence byte of the kind. `seq` receives the sequence byte.
ByteString BuildLinkDatagram(LoadPanel& panel, FrameKind kind, std::uint8_t& seq);

// Command code of the answer to a frame of this kind: 08 keep-alive, 09 event acknowledgement.
std::uint8_t AnswerCode(FrameKind kind);

// Cheap test of an enciphered answer of at least two blocks: its first six body bytes,
// deciphered with `keys` and a counter from `counter` to `counter + slack`, read `head`.
bool BodyStartsWith(const SubKeys& keys, std::uint32_t counter, std::uint32_t slack,
                    const std::uint8_t* data, std::size_t size,
                    const std::array<std::uint8_t, 6>& head);

// Cheap test whether an answer may be the one to this request: its body, deciphered with the
// panel's key and any counter it may accept, begins 55 code N1 N2 N3 seq.
bool MayAnswer(const LoadPanel& panel, FrameKind kind, std::uint8_t seq, const std::uint8_t* data,
               std::size_t size);

// Full check of an answer: deciphered with the panel's own key and receive counter, its size,
// CRC, marker, length, tag, command, number, sequence byte and counter value. On success the
// panel's receive counter moves past the value used. `why` says what failed.
bool JudgeAnswer(LoadPanel& panel, FrameKind kind, std::uint8_t seq, const std::uint8_t* data,
                 std::size_t size, std::string& why);

// The answer deciphered with counter values around the expected one, for the report of a wrong
// answer: "counter expected-1: EA 07 ..." or "no counter from expected-8 to +9 fits".
std::string Diagnose(const LoadPanel& panel, const std::uint8_t* data, std::size_t size);

std::string Hex(const std::uint8_t* data, std::size_t size);

}  // namespace kv::bench
