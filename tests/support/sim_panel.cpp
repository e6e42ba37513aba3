/*
 * Plays a panel over UDP against the server: registration, keep-alive, time and event exchanges,
 * raw sends, and answers to the link commands the server starts. Each exchange first drains stale
 * datagrams, takes a one-shot or standing misbehaviour, seals and sends its frame, then waits up
 * to the configured time-out. While waiting it serves link commands, acknowledgements and role
 * requests that arrive, and judges the first other datagram into an Exchange verdict with a
 * reason. Registration fills the shared state_ (slot, key, send and receive counters), and link
 * exchanges refuse to send until it has passed. Describe turns exchanges and commands into
 * one-line hex reports.
 */
#include "tests/support/sim_panel.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "core/frame.h"

namespace kv::test {

namespace {

// Values read at fixed frame positions: service frames carry their tag at byte 2 and code at byte
// 3, and link commands carry LinkCommandTag at byte 2 and their code at byte 8.
constexpr std::uint8_t LinkCommandTag = 0x03;
constexpr std::uint8_t CodeIdentity = 0x04;
constexpr std::uint8_t CodeRegister = 0x07;
constexpr std::uint8_t CodeKeepAlive = 0x08;
constexpr std::uint8_t CodeEventAck = 0x09;
constexpr std::uint8_t CodeTime = 0x80;

// A link frame's outer length byte covers the slot, the enciphered inner frame and the CRC,
// and the whole must fit the 128-byte buffer the server reads it into.
constexpr std::size_t MaxInnerOnWire = MaxPlainLength - 3;

// One byte as two upper-case hex digits, for example 0x0D gives "0D".
std::string Hex2(std::uint8_t value) {
    return HexString({value});
}

void Fail(Exchange& exchange, Verdict verdict, std::string why) {
    // The reason is what Describe prints after the verdict.
    exchange.verdict = verdict;
    exchange.why = std::move(why);
}

// Checks one byte of an answer; false with `why` set when it differs.
bool Expect(const ByteString& frame, std::size_t index, std::uint8_t value, const char* name,
            std::string& why) {
    // An index past the end counts as a mismatch reported as "missing", so a short answer is never
    // read beyond its size; a 3-byte frame checked for seq 05 at index 7 gives "seq missing,
    // expected 05".
    if (frame.size() > index && frame[index] == value) return true;
    why = std::string(name) + " " + (frame.size() > index ? Hex2(frame[index]) : "missing") +
          ", expected " + Hex2(value);
    return false;
}

bool ExpectNumber(const ByteString& frame, std::size_t at, const PanelNumber& number,
                  std::string& why) {
    // The three number bytes must match in order; on the first difference the reason shows
    // whatever of those three bytes the frame has.
    for (std::size_t i = 0; i < 3; ++i) {
        if (frame.size() <= at + i || frame[at + i] != number[i]) {
            why = "number " +
                  HexString(ByteString(frame.begin() + std::min(at, frame.size()),
                                       frame.begin() + std::min(at + 3, frame.size()))) +
                  ", expected " + HexString({number.begin(), number.end()});
            return false;
        }
    }
    return true;
}

}  // namespace

// Space-separated upper-case pairs: {0xEA, 0x07} gives "EA 07", and an empty string gives "".
std::string HexString(const ByteString& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        // High nibble first, then low.
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool IsLoopback(const std::string& address) {
    in_addr parsed{};
    // Only numeric IPv4 text parses, so a host name such as "localhost" counts as not loopback.
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
    return (ntohl(parsed.s_addr) >> 24) == 127;
}

SimPanel::SimPanel(const SimPanelConfig& config) : config_(config) {
    // A server outside 127.x.x.x is refused at construction unless the config allows it, so
    // nothing is sent there by default.
    if (!config_.allowNonLoopback && !IsLoopback(config_.serverIp)) {
        throw std::invalid_argument("simulated panel: server " + config_.serverIp +
                                    " is not a loopback address");
    }
    std::string error;
    auto socket = platform::UdpSocket::Bind(config_.localIp, config_.localPort, error);
    if (!socket) throw std::runtime_error("simulated panel: bind failed: " + error);
    socket_ = std::move(*socket);
    // Sequence numbers start from the config and advance with each registration or automatic
    // event.
    state_.registrationSeq = config_.registrationSeq;
    state_.eventSeq = config_.eventSeq;
}

Misbehaviour SimPanel::TakeMisbehaviour() {
    // A one-shot misbehaviour wins once and is cleared; otherwise the standing one applies to
    // every exchange.
    if (!next_) return always_;
    Misbehaviour fault = *next_;
    next_.reset();
    return fault;
}

// ---- sending ---------------------------------------------------------------------------------

bool SimPanel::SendBytes(const ByteString& datagram, std::string& error) {
    return socket_.SendTo(config_.serverIp, config_.serverPort, datagram.data(), datagram.size(),
                          error);
}

bool SimPanel::Transmit(const ByteString& datagram, const Misbehaviour& fault, Exchange& exchange) {
    // Recorded before any fault, so a dropped datagram still appears in the report and can be sent
    // later with ResendLast.
    exchange.sent = datagram;
    last_ = datagram;
    // The delay happens before the drop check, so a dropped exchange still takes the delayed time.
    if (fault.delay.count() > 0) std::this_thread::sleep_for(fault.delay);
    if (fault.drop) {
        Fail(exchange, Verdict::NotSent, "dropped on request");
        return false;
    }
    // With sendTwice the same bytes go out twice; a failing send stops at once with NotSent.
    const int copies = fault.sendTwice ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        std::string error;
        if (!SendBytes(datagram, error)) {
            Fail(exchange, Verdict::NotSent, "send failed: " + error);
            return false;
        }
    }
    return true;
}

ByteString SimPanel::SealLinkFrame(ByteString inner, const Misbehaviour& fault,
                                   Exchange& exchange) {
    // The inner CRC is spoiled before sentPlain is taken, so the report shows the spoiled bytes.
    if (fault.corruptInnerCrc && !inner.empty()) inner.back() ^= 0xFF;
    exchange.sentPlain = inner;
    // An empty return tells the callers that nothing was sealed; they leave the verdict NotSent
    // set here.
    if (inner.size() < 2 || inner[1] == 0 || EncipheredSize(inner[1]) > MaxInnerOnWire) {
        Fail(exchange, Verdict::NotSent, "inner frame does not fit a link frame");
        return {};
    }
    ByteString enciphered;
    if (fault.keyIn4 || fault.keyIn6) {
        // Another panel's frame: its own key and counters, untouched by ours.
        const PanelKey foreign = DerivePanelKey(fault.keyIn4.value_or(config_.keyIn4),
                                                fault.keyIn6.value_or(config_.keyIn6));
        // The foreign counter is never stored, so every foreign frame starts again from the
        // counter derived from those key inputs.
        std::uint32_t counter = foreign.counter + fault.skipCounter;
        enciphered = EncipherFrame(inner, PanelWorkingKeys(foreign.key, config_.number), counter);
    } else {
        // The skip is added to our stored counter, so the gap stays for every later frame.
        state_.sendCounter += fault.skipCounter;
        enciphered =
            EncipherFrame(inner, PanelWorkingKeys(state_.key, config_.number), state_.sendCounter);
    }
    // Byte 1 is left as a zero length place, followed by the slot high byte and then the low byte.
    ByteString outer = {MarkerLink, 0, static_cast<std::uint8_t>(state_.slot >> 8),
                        static_cast<std::uint8_t>(state_.slot & 0xFF)};
    outer.insert(outer.end(), enciphered.begin(), enciphered.end());
    outer = WithLengthAndCrc(std::move(outer));
    // Only the outer CRC is spoiled here, after it was computed, so the enciphered inner frame
    // stays intact.
    if (fault.corruptOuterCrc) outer.back() ^= 0xFF;
    return outer;
}

// ---- receiving -------------------------------------------------------------------------------

std::optional<RawDatagram> SimPanel::ReceiveUntil(Clock::time_point deadline) {
    for (;;) {
        // Rounds the remaining time up to whole milliseconds and clamps it at zero, so a past
        // deadline polls once without waiting; DrainStale relies on this by passing Clock::now().
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{socket_.fd(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        // A signal interrupting poll retries with the time left; a time-out or other error ends
        // with no datagram.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        ByteString buffer(2048);
        auto datagram = socket_.ReceiveNow(buffer.data(), buffer.size());
        // A read that yields nothing goes back to polling within the same deadline.
        if (!datagram) continue;
        buffer.resize(datagram->size);
        return RawDatagram{std::move(buffer), datagram->peerIp, datagram->peerPort};
    }
}

bool SimPanel::FromServer(const RawDatagram& in, std::string& why) const {
    // Address and port must both match the configured server.
    if (in.ip == config_.serverIp && in.port == config_.serverPort) return true;
    why = "came from " + in.ip + ":" + std::to_string(in.port) + ", not from the server";
    return false;
}

// Link commands, and the server's acknowledgements of our answers to them, can arrive at any
// time; they are taken here so that an exchange only ever judges its own answer.
bool SimPanel::ServeIfOwn(const RawDatagram& in, std::optional<Expected> expected) {
    // The hook sees every datagram offered here, including those that end up stale.
    if (onServed) onServed(in);
    if (ServeServiceRequest(in)) return true;
    for (SimPanelRole* role : roles_) {
        if (role->Serve(in)) return true;
    }
    // Link traffic is only looked for after registration, since the key and counters come from it.
    if (!state_.registered) return false;
    std::string why;
    if (!FromServer(in, why)) return false;
    // Deciphers with a copy of the counter and commits it only when the frame is taken, so a
    // datagram left to the exchange deciphers again under the unchanged counter.
    std::uint32_t counter = state_.receiveCounter;
    auto plain = DecipherFrame(in.bytes.data(), in.bytes.size(),
                               PanelWorkingKeys(state_.key, config_.number), counter, why);
    if (!plain || (*plain)[0] != MarkerLink) return false;
    const ByteString& frame = *plain;
    if (frame[2] == LinkCommandTag) {
        state_.receiveCounter = counter;
        ServeCommand(in, frame);
        return true;
    }
    // A 9-byte frame with length 7 and the event-ack code; byte 7 holds the acknowledged sequence
    // number.
    if (frame.size() == 9 && frame[1] == 7 && frame[2] == ServiceTag && frame[3] == CodeEventAck) {
        const std::uint8_t seq = frame[7];
        // The ack of the exchange under way is left to that exchange to judge.
        if (expected && expected->code == CodeEventAck && expected->seq == seq) return false;
        for (LinkCommand& command : commands_) {
            // Matches the first unacknowledged answer whose seq byte equals this one; a repeated
            // ack after that finds none and is not taken.
            if (command.answerPlain.size() > 7 && !command.acknowledged &&
                command.answerPlain[7] == seq) {
                state_.receiveCounter = counter;
                command.acknowledged = true;
                return true;
            }
        }
    }
    return false;
}

void SimPanel::ServeCommand(const RawDatagram& in, ByteString plain) {
    LinkCommand command;
    // Every command is recorded, including those refused or not answered.
    command.datagram = in.bytes;
    command.plain = std::move(plain);
    const ByteString& frame = command.plain;
    // EA L 03 N1 N2 N3 00 seq code [data] CRC: the code at [8] needs L >= 8.
    if (frame[1] < 8) {
        command.why = "too short for a link command";
    } else if (ExpectNumber(frame, 3, config_.number, command.why) && answerCommands_) {
        std::optional<ByteString> taught;
        // A taught answer replaces the default as a complete inner frame.
        if (commandAnswer_) taught = commandAnswer_(frame);
        ByteString answer;
        if (taught) {
            answer = std::move(*taught);
        } else {
            // The default answer repeats the command's seq at byte 7 under MarkerStation with the
            // panel's number.
            answer = {MarkerStation,     0,    LinkCommandTag, config_.number[0], config_.number[1],
                      config_.number[2], 0x00, frame[7]};
            // Copies from the code at byte 8 up to the command's CRC, which is left out; seq 05
            // with code 21 and no data gives ... 00 05 21 and a fresh CRC.
            answer.insert(answer.end(), frame.begin() + 8, frame.end() - 1);  // code and data
            answer = WithLengthAndCrc(std::move(answer));
        }
        Exchange exchange;
        // Only the standing misbehaviour applies, so a one-shot fault meant for the next exchange
        // is not used up by this answer.
        const ByteString datagram = SealLinkFrame(std::move(answer), always_, exchange);
        if (datagram.empty()) {
            command.why = exchange.why;
        } else {
            command.answerPlain = exchange.sentPlain;
            command.answerDatagram = datagram;
            // Transmit also makes this answer last_, so ResendLast repeats it.
            Transmit(datagram, always_, exchange);
        }
    }
    commands_.push_back(std::move(command));
}

int SimPanel::DrainStale(std::optional<Expected> expected) {
    int stale = 0;
    // Polls with no wait until nothing is left; whatever ServeIfOwn does not take is counted and
    // thrown away.
    while (auto in = ReceiveUntil(Clock::now())) {
        if (!ServeIfOwn(*in, expected)) ++stale;
    }
    return stale;
}

int SimPanel::ServePending() {
    // Returns how many link commands arrived during this call.
    const std::size_t before = commands_.size();
    SendDueAnswers(false);
    DrainStale(std::nullopt);
    SendDueAnswers(false);
    // Roles are polled last, after the queued datagrams were served.
    for (SimPanelRole* role : roles_) role->Poll();
    return static_cast<int>(commands_.size() - before);
}

std::optional<LinkCommand> SimPanel::AwaitLinkCommand() {
    // The first command recorded from here on is the one returned.
    const std::size_t index = commands_.size();
    auto deadline = Clock::now() + config_.timeout;
    while (commands_.size() == index) {
        auto in = ReceiveUntil(deadline);
        // No command within the time-out gives no result.
        if (!in) return std::nullopt;
        ServeIfOwn(*in, std::nullopt);
    }
    // A fresh time-out is given for the server's acknowledgement of our answer; a command that was
    // refused or not answered is returned without waiting.
    deadline = Clock::now() + config_.timeout;
    while (!commands_[index].answerPlain.empty() && !commands_[index].acknowledged) {
        auto in = ReceiveUntil(deadline);
        if (!in) break;
        ServeIfOwn(*in, std::nullopt);
    }
    return commands_[index];
}

// ---- registration ----------------------------------------------------------------------------

Exchange SimPanel::Register(std::uint8_t code) {
    Exchange exchange;
    exchange.what = "registration";
    // Stale datagrams go first so the answer judged below belongs to this request.
    exchange.stale = DrainStale(std::nullopt);
    const Misbehaviour fault = TakeMisbehaviour();
    // A misbehaviour may replace the id and key inputs so the request appears to come from another
    // identity.
    const PanelId id = fault.id.value_or(config_.id);
    const KeyInput4 in4 = fault.keyIn4.value_or(config_.keyIn4);
    const KeyInput6 in6 = fault.keyIn6.value_or(config_.keyIn6);
    const PanelKey derived = DerivePanelKey(in4, in6);
    const SubKeys keys = PanelWorkingKeys(derived.key, config_.number);
    // Both sides start from the derived counter; the identity block uses the first send value.
    std::uint32_t sendCounter = derived.counter + fault.skipCounter;
    std::uint32_t receiveCounter = derived.counter;
    // Advanced even when registration fails, so each attempt uses the next seq.
    const std::uint8_t seq = state_.registrationSeq++;

    ByteString identity =
        WithLengthAndCrc({MarkerService, 0, ServiceTag, CodeIdentity, id[0], id[1]});
    if (fault.corruptInnerCrc) identity.back() ^= 0xFF;
    exchange.sentPlain = identity;
    // Plain header: marker, length place, tag, code, the panel's number and seq, followed by both
    // key inputs and the enciphered identity block.
    ByteString request = {
        MarkerPlain,       0,  ServiceTag, code, config_.number[0], config_.number[1],
        config_.number[2], seq};
    request.insert(request.end(), in4.begin(), in4.end());
    request.insert(request.end(), in6.begin(), in6.end());
    const ByteString sealed = EncipherFrame(identity, keys, sendCounter);
    request.insert(request.end(), sealed.begin(), sealed.end());
    request = WithLengthAndCrc(std::move(request));
    if (fault.corruptOuterCrc) request.back() ^= 0xFF;
    if (!Transmit(request, fault, exchange)) return exchange;

    const auto deadline = Clock::now() + config_.timeout;
    while (auto in = ReceiveUntil(deadline)) {
        std::string why;
        std::optional<ByteString> plain;
        if (FromServer(*in, why)) {
            std::uint32_t counter = receiveCounter;
            // An answer is first tried with the new key.
            plain = DecipherFrame(in->bytes.data(), in->bytes.size(), keys, counter, why);
            if (plain) receiveCounter = counter;
            // Under the old key it may be a link command that crossed our request.
            if (!plain && ServeIfOwn(*in, std::nullopt)) continue;
        }
        // A datagram from anywhere but the server keeps plain empty and fails with FromServer's
        // reason.
        exchange.received = in->bytes;
        if (!plain) {
            Fail(exchange, Verdict::Failed, "answer refused: " + why);
            return exchange;
        }
        exchange.answer = *plain;
        const ByteString& a = exchange.answer;
        if (!Expect(a, 0, MarkerLink, "marker", why) || !Expect(a, 1, 9, "length", why) ||
            !Expect(a, 2, ServiceTag, "byte 2", why) || !Expect(a, 3, CodeRegister, "code", why) ||
            !ExpectNumber(a, 4, config_.number, why) || !Expect(a, 7, seq, "seq", why)) {
            Fail(exchange, Verdict::Failed, why);
            return exchange;
        }
        // The slot is big-endian at bytes 8 and 9: 01 02 gives 258.
        exchange.slot = static_cast<std::uint16_t>(a[8] << 8 | a[9]);
        exchange.verdict = Verdict::Passed;
        // The shared state changes only on success, so a failed registration leaves the previous
        // key and counters in use.
        state_.registered = true;
        state_.slot = exchange.slot;
        state_.key = derived.key;
        state_.sendCounter = sendCounter;
        state_.receiveCounter = receiveCounter;
        return exchange;
    }
    exchange.verdict = Verdict::NoAnswer;
    return exchange;
}

// ---- link frames -----------------------------------------------------------------------------

Exchange SimPanel::LinkExchange(Exchange exchange, ByteString inner, Expected expected) {
    // Nothing is sent before registration.
    if (!state_.registered) {
        Fail(exchange, Verdict::NotSent, "not registered");
        return exchange;
    }
    // Passing `expected` makes an early ack with the seq about to be used count as stale, since
    // nothing has been sent yet.
    exchange.stale = DrainStale(expected);
    const Misbehaviour fault = TakeMisbehaviour();
    const ByteString datagram = SealLinkFrame(WithLengthAndCrc(std::move(inner)), fault, exchange);
    if (datagram.empty() || !Transmit(datagram, fault, exchange)) return exchange;

    const auto deadline = Clock::now() + config_.timeout;
    while (auto in = ReceiveUntil(deadline)) {
        // Our own traffic is served and waiting goes on; the first other datagram is judged and
        // ends the exchange.
        if (ServeIfOwn(*in, expected)) continue;
        JudgeLinkAnswer(*in, expected, exchange);
        return exchange;
    }
    exchange.verdict = Verdict::NoAnswer;
    return exchange;
}

void SimPanel::JudgeLinkAnswer(const RawDatagram& in, const Expected& expected,
                               Exchange& exchange) {
    exchange.received = in.bytes;
    std::string why;
    if (!FromServer(in, why)) {
        Fail(exchange, Verdict::Failed, why);
        return;
    }
    // Deciphers with the stored receive counter.
    auto plain = Decipher(in.bytes, why);
    if (!plain) {
        Fail(exchange, Verdict::Failed, "answer refused: " + why);
        return;
    }
    exchange.answer = *plain;
    const ByteString& a = exchange.answer;
    if (!Expect(a, 0, MarkerLink, "marker", why) || !Expect(a, 2, ServiceTag, "byte 2", why) ||
        !Expect(a, 3, expected.code, "code", why) || !ExpectNumber(a, 4, config_.number, why) ||
        !Expect(a, 7, expected.seq, "seq", why)) {
        Fail(exchange, Verdict::Failed, why);
        return;
    }
    const std::uint8_t length = a[1];
    // Keep-alive answers have length 7, or length 8 with 01 at byte 8 to ban events; banEvents
    // follows the length alone.
    if (expected.code == CodeKeepAlive) {
        // EA 07 ... seq, or EA 08 ... seq 01 when the panel is to hold its events back.
        exchange.banEvents = length == 8;
        if (length != 7 && !(length == 8 && a[8] == 0x01)) {
            why = length == 8 ? "ban flag " + Hex2(a[8]) + ", expected 01"
                              : "length " + Hex2(length) + ", expected 07 or 08";
        }
    } else if (expected.code == CodeTime) {
        // Six bytes from index 8 are copied into exchange.time only after the length check, so
        // they are never read past the end.
        if (Expect(a, 1, 0x0D, "length", why)) {
            std::copy(a.begin() + 8, a.begin() + 14, exchange.time.begin());
            const auto& t = exchange.time;
            // t[1] must be 1 to 12, t[2] 1 to 31, t[3] at most 23, and t[4] and t[5] at most 59;
            // t[0] is not checked.
            if (t[1] < 1 || t[1] > 12 || t[2] < 1 || t[2] > 31 || t[3] > 23 || t[4] > 59 ||
                t[5] > 59) {
                why = "time fields out of range: " + HexString({t.begin(), t.end()});
            }
        }
    } else {
        // Any other expected code, such as the event ack, must have length 7.
        Expect(a, 1, 7, "length", why);
    }
    // Every check above writes its reason into why, so any non-empty why fails the answer.
    if (!why.empty()) {
        Fail(exchange, Verdict::Failed, why);
        return;
    }
    exchange.verdict = Verdict::Passed;
}

Exchange SimPanel::SendKeepAlive(std::uint8_t seq) {
    Exchange exchange;
    exchange.what = "keep-alive";
    // Service frame with the caller's seq; the answer must carry the same code and seq.
    return LinkExchange(std::move(exchange),
                        {MarkerService, 0, ServiceTag, CodeKeepAlive, config_.number[0],
                         config_.number[1], config_.number[2], seq},
                        {CodeKeepAlive, seq});
}

Exchange SimPanel::RequestTime(std::uint8_t seq) {
    Exchange exchange;
    exchange.what = "time";
    return LinkExchange(std::move(exchange),
                        {MarkerService, 0, ServiceTag, CodeTime, config_.number[0],
                         config_.number[1], config_.number[2], seq},
                        {CodeTime, seq});
}

Exchange SimPanel::SendEvent(std::uint8_t code, const ByteString& data,
                             std::optional<std::uint8_t> seq) {
    Exchange exchange;
    exchange.what = "event";
    // An explicit seq leaves the automatic counter alone; otherwise the counter's value is used
    // and advanced.
    const std::uint8_t used = seq ? *seq : state_.eventSeq++;
    // Shaped like a link command: tag at byte 2, 00 at byte 6, seq at 7 and the event code at 8,
    // followed by the data.
    ByteString inner = {MarkerStation,
                        0,
                        LinkCommandTag,
                        config_.number[0],
                        config_.number[1],
                        config_.number[2],
                        0x00,
                        used,
                        code};
    inner.insert(inner.end(), data.begin(), data.end());
    return LinkExchange(std::move(exchange), std::move(inner), {CodeEventAck, used});
}

// ---- the raw way -----------------------------------------------------------------------------

bool SimPanel::SendRaw(const ByteString& datagram) {
    // Goes out with no misbehaviour and no change to the shared state, and becomes what ResendLast
    // repeats.
    last_ = datagram;
    std::string error;
    return SendBytes(datagram, error);
}

bool SimPanel::ResendLast() {
    std::string error;
    // False when nothing has been sent or built yet.
    return !last_.empty() && SendBytes(last_, error);
}

std::optional<RawDatagram> SimPanel::ReceiveRaw(std::optional<std::chrono::milliseconds> timeout) {
    // Returns the datagram as it arrived, without serving link commands or acks.
    return ReceiveUntil(Clock::now() + timeout.value_or(config_.timeout));
}

ByteString SimPanel::BuildLinkDatagram(const ByteString& innerPlain) {
    Exchange unused;
    // Sealed with no faults under the current key and counter but not sent; it is kept in last_
    // only when sealing succeeded, so ResendLast can send it.
    ByteString datagram = SealLinkFrame(innerPlain, Misbehaviour{}, unused);
    if (!datagram.empty()) last_ = datagram;
    return datagram;
}

std::optional<ByteString> SimPanel::Decipher(const ByteString& datagram, std::string& why) {
    return DecipherFrame(datagram.data(), datagram.size(),
                         PanelWorkingKeys(state_.key, config_.number), state_.receiveCounter, why);
}

// ---- descriptions ----------------------------------------------------------------------------

namespace {

const char* VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Passed:
            return "passed";
        case Verdict::NoAnswer:
            return "no answer";
        case Verdict::Failed:
            return "FAILED";
        case Verdict::NotSent:
            return "not sent";
    }
    // Reached only by a value outside the four verdicts.
    return "?";
}

}  // namespace

std::string Describe(const Exchange& exchange) {
    // Example: "keep-alive: sent … (plain …); got … (plain …) -> passed", with parts omitted where
    // there is nothing recorded.
    std::string line = exchange.what + ": sent " + HexString(exchange.sent);
    if (!exchange.sentPlain.empty()) line += " (plain " + HexString(exchange.sentPlain) + ")";
    if (!exchange.received.empty()) line += "; got " + HexString(exchange.received);
    if (!exchange.answer.empty()) line += " (plain " + HexString(exchange.answer) + ")";
    line += " -> ";
    line += VerdictText(exchange.verdict);
    if (!exchange.why.empty()) line += ": " + exchange.why;
    // The slot is reported only for a registration that is Ok.
    if (exchange.Ok() && exchange.what == "registration") {
        line += ", slot " + std::to_string(exchange.slot);
    }
    if (exchange.banEvents) line += ", events banned";
    if (exchange.stale > 0) line += " (" + std::to_string(exchange.stale) + " stale thrown away)";
    return line;
}

std::string Describe(const LinkCommand& command) {
    // Ends with "refused", "not answered", or the answer followed by whether the server has
    // acknowledged it.
    std::string line = "link command: got " + HexString(command.datagram) + " (plain " +
                       HexString(command.plain) + ")";
    if (!command.why.empty()) return line + " -> refused: " + command.why;
    if (command.answerPlain.empty()) return line + " -> not answered";
    line += "; answered " + HexString(command.answerDatagram) + " (plain " +
            HexString(command.answerPlain) + ")";
    return line + (command.acknowledged ? " -> acknowledged" : " -> no acknowledgement yet");
}

}  // namespace kv::test
