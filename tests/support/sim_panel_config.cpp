// The simulated panel's configuration side: its memory, the answers a panel gives to the
// configuration frames, and the faults it commits on request. Its own codes and checks, apart
// from the server's configurator code.

#include "tests/support/sim_panel_config.h"

#include <algorithm>
#include <utility>

#include "core/frame.h"

namespace kv::test {

namespace {

constexpr std::uint8_t Marker = 0xFE;
constexpr std::uint8_t Address = 0x01;
constexpr std::uint8_t Tag = 0x7F;

constexpr std::uint8_t CodeIdentify = 0xD0;
constexpr std::uint8_t CodeIdentifyAnswer = 0xD1;
constexpr std::uint8_t CodeAfterIdentify = 0xD4;
constexpr std::uint8_t CodeAfterIdentifyAnswer = 0xD3;
constexpr std::uint8_t CodeReadBlock = 0xC8;
constexpr std::uint8_t CodeBlock = 0xC9;
constexpr std::uint8_t CodeWriteBlock = 0xCA;
constexpr std::uint8_t CodeWritten = 0xCB;
constexpr std::uint8_t CodeReadKey = 0xCE;
constexpr std::uint8_t CodeKey = 0xCF;
constexpr std::uint8_t CodeEnd = 0xD7;

constexpr std::size_t BlockBytes = 48;
constexpr std::uint8_t ErasedByte = 0xFF;

// Requests carry a 24-bit little-endian offset in bytes 7..9, so 00 01 00 gives 256.
std::size_t OffsetOf(const ByteString& request) {
    return std::size_t{request[7]} | std::size_t{request[8]} << 8 | std::size_t{request[9]} << 16;
}

// The byte count up to and including the last byte its command's reader looks at.
std::size_t NeededBytes(std::uint8_t command) {
    // Used by the Short fault, which cuts an answer just before the last byte counted here.
    switch (command) {
        case CodeIdentifyAnswer:
            return 9;  // type at 7, version at 8
        case CodeKey:
            return 8;  // key or "none" at 7
        default:
            return 7;  // the command at 6
    }
}

}  // namespace

// Type FB gets 2048 bytes of memory and any other type 256, all zero. The role joins the panel at
// once, and the destructor calls back into the same panel to leave.
SimPanelConfigRole::SimPanelConfigRole(SimPanel& panel, std::uint8_t type, std::uint8_t version)
    : type(type), version(version), memory(type == 0xFB ? 2048 : 256, 0), panel_(panel) {
    panel_.TakeRole(this);
}

SimPanelConfigRole::~SimPanelConfigRole() {
    panel_.LeaveRole(this);
}

ByteString SimPanelConfigRole::Frame(std::uint8_t seq, std::uint8_t command,
                                     const ByteString& data) {
    // The header is FE L 01 7F seq 00 command, then the data; WithLengthAndCrc fills in L and
    // appends the CRC.
    ByteString frame = {Marker, 0, Address, Tag, seq, 0x00, command};
    frame.insert(frame.end(), data.begin(), data.end());
    return WithLengthAndCrc(std::move(frame));
}

bool SimPanelConfigRole::Serve(const RawDatagram& in) {
    const ByteString& bytes = in.bytes;
    // Only datagrams from the configured server address and port with the configuration header are
    // claimed; anything else goes on to the other sides. Once claimed, even a malformed request is
    // recorded and not offered further.
    if (in.ip != panel_.Config().serverIp || in.port != panel_.Config().serverPort) return false;
    if (bytes.size() < 4 || bytes[0] != Marker || bytes[2] != Address || bytes[3] != Tag) {
        return false;
    }
    // A held answer goes out before the request that releases it is served.
    for (const ByteString& late : std::exchange(held_, {})) Send(late);

    ConfigRequest request;
    request.bytes = bytes;
    const std::size_t length = bytes[1];
    // L must match the datagram size and reach the command byte at offset 6.
    if (bytes.size() != length + 2 || length < 6) {
        request.why = "length byte does not match the datagram";
    } else if (Crc8Bytes(bytes.data(), length + 1) != bytes[length + 1]) {
        request.why = "CRC wrong";
    } else {
        ByteString answer = Answer(bytes);
        // The end command gets no answer and is recorded without a reason; other unanswered
        // requests are marked.
        if (answer.empty() && bytes[6] != CodeEnd) {
            request.why = "not answered: unknown command or size";
        }
        if (!answer.empty()) {
            ConfigAnswerFault fault = faultAlways;
            // A fault is taken only for a request that has an answer: planned ones first, in
            // order, then faultAlways.
            if (!planned_.empty()) {
                fault = planned_.front();
                planned_.pop_front();
            }
            switch (fault) {
                case ConfigAnswerFault::None:
                    Send(answer);
                    break;
                case ConfigAnswerFault::Silent:
                    answer.clear();
                    break;
                case ConfigAnswerFault::OtherSeq:
                    // The answer keeps the same command and data, with seq one up (FF wraps to
                    // 00).
                    answer = Frame(static_cast<std::uint8_t>(answer[4] + 1), answer[6],
                                   ByteString(answer.begin() + 7, answer.end() - 1));
                    Send(answer);
                    break;
                case ConfigAnswerFault::Short: {
                    // Keeps the bytes before the last one the reader needs, then redoes L and the
                    // CRC. An identify answer keeps the type and loses the version, which leaves 9
                    // bytes.
                    ByteString cut(answer.begin(), answer.begin() + NeededBytes(answer[6]) - 1);
                    answer = WithLengthAndCrc(std::move(cut));
                    Send(answer);
                    break;
                }
                case ConfigAnswerFault::Twice:
                    Send(answer);
                    Send(answer);
                    break;
                case ConfigAnswerFault::TwoInOne: {
                    ByteString both = answer;
                    // Both copies travel in one datagram.
                    both.insert(both.end(), answer.begin(), answer.end());
                    answer = both;
                    Send(answer);
                    break;
                }
                case ConfigAnswerFault::UntilNextRequest:
                    held_.push_back(answer);
                    break;
                case ConfigAnswerFault::OldBlock:
                    // For a block read, replays the previous block answer; any other command goes
                    // unanswered.
                    answer = bytes[6] == CodeReadBlock ? lastBlockAnswer_ : ByteString{};
                    if (!answer.empty()) Send(answer);
                    break;
            }
            // The replay source follows what this fault produced, so after Silent it is empty and
            // after Short it is the cut answer.
            if (bytes[6] == CodeReadBlock && fault != ConfigAnswerFault::OldBlock) {
                lastBlockAnswer_ = answer;
            }
            request.answer = answer;
        }
    }
    requests_.push_back(std::move(request));
    return true;
}

ByteString SimPanelConfigRole::Answer(const ByteString& request) {
    const std::uint8_t seq = request[4];
    switch (request[6]) {
        case CodeIdentify:
            return Frame(seq, CodeIdentifyAnswer, {type, version});
        case CodeAfterIdentify:
            return Frame(seq, CodeAfterIdentifyAnswer);
        case CodeReadBlock:
            // A read must be 12 bytes and ask for exactly 48 bytes.
            if (request.size() != 12 || request[10] != BlockBytes) return {};
            return Frame(seq, CodeBlock, ReadBlock(OffsetOf(request)));
        case CodeWriteBlock:
            // A write is the 10 header bytes, 48 data bytes and the CRC, 59 bytes in all.
            if (request.size() != 10 + BlockBytes + 1) return {};
            WriteBlock(OffsetOf(request), request);
            return Frame(seq, CodeWritten);
        case CodeReadKey:
            // keyPolls_ counts every key read. With noKeyPolls = 2, the first two reads get 00
            // (none) and the third gets the key.
            if (++keyPolls_ <= noKeyPolls) return Frame(seq, CodeKey, {0x00});
            return Frame(seq, CodeKey, key);
        default:
            return {};
    }
}

ByteString SimPanelConfigRole::ReadBlock(std::size_t offset) const {
    // Bytes beyond memory read as erased: offset 240 in 256 bytes gives 16 memory bytes, then 32
    // bytes of FF.
    ByteString block(BlockBytes, ErasedByte);
    for (std::size_t i = 0; i < BlockBytes && offset + i < memory.size(); ++i) {
        block[i] = memory[offset + i];
    }
    return block;
}

void SimPanelConfigRole::WriteBlock(std::size_t offset, const ByteString& request) {
    // Data starts at request byte 10; bytes that would land beyond memory are dropped.
    for (std::size_t i = 0; i < BlockBytes && offset + i < memory.size(); ++i) {
        memory[offset + i] = request[10 + i];
    }
}

void SimPanelConfigRole::Send(const ByteString& datagram) {
    // Goes through SendRaw, so the panel's link faults do not apply.
    panel_.SendRaw(datagram);
}

}  // namespace kv::test
