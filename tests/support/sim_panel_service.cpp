// The simulated panel's service side: the requests a servicing window sends it (user and
// password check, new user and password, ident, WEB switch-on, versions), answered as a panel
// does and recorded deciphered. Its own codes and checks, apart from the server's service code.

#include <utility>

#include "core/frame.h"
#include "tests/support/sim_panel.h"

namespace kv::test {

namespace {

// Byte 0 says how a frame travels: EF plain, E9 enciphered, FE as the version query must come;
// byte 2 is always 55, and a refused answer carries its command code with the top bit set (01
// becomes 81).
constexpr std::uint8_t PlainMarker = 0xEF;
constexpr std::uint8_t CipherMarker = 0xE9;
constexpr std::uint8_t LoaderMarker = 0xFE;
constexpr std::uint8_t Tag = 0x55;
constexpr std::uint8_t RefusedBit = 0x80;

constexpr std::uint8_t CodeCheckUser = 0x01;
constexpr std::uint8_t CodeCheckPassword = 0x02;
constexpr std::uint8_t CodeUserOrIdent = 0x04;  // enciphered with a name: new user; plain: ident
constexpr std::uint8_t CodeNewPassword = 0x05;
constexpr std::uint8_t CodeWriteIdent = 0x06;
constexpr std::uint8_t CodeEnableWeb = 0x0A;
constexpr std::uint8_t CodeVersions = 0x15;

// Byte 1 starts as zero and the frame goes to WithLengthAndCrc without a CRC, the same way Reseal
// hands it a frame whose old CRC it has dropped.
ByteString AnswerFrame(std::uint8_t marker, std::uint8_t code, const ByteString& data = {}) {
    ByteString frame = {marker, 0, Tag, code};
    frame.insert(frame.end(), data.begin(), data.end());
    return WithLengthAndCrc(std::move(frame));
}

// The same frame with its CRC made to match again.
ByteString Reseal(ByteString frame) {
    // Dropping the old CRC first keeps the frame at its size, so an altered marker or tag goes out
    // with a CRC that matches and only the altered byte is wrong.
    frame.pop_back();
    return WithLengthAndCrc(std::move(frame));
}

// Byte 1 counts the bytes after it, CRC included: for EF 03 55 01 CRC the length is 3, the frame
// must be 5 bytes, and the CRC over bytes 0..3 sits at index 4. The size test comes first, so
// index length + 1 is read only when it exists.
bool CrcMatches(const ByteString& frame) {
    const std::size_t length = frame[1];
    return frame.size() == length + 2 && Crc8Bytes(frame.data(), length + 1) == frame[length + 1];
}

// Only the commands this panel serves are taken; anything else is left to the link side, which
// counts it as stale or judges it as a wrong answer, as it always has.
bool IsServedCommand(std::uint8_t code) {
    // The enciphered path asks this before it keeps the new receive counter, so a frame meant for
    // the link side leaves the counter as it was.
    switch (code) {
        case CodeCheckUser:
        case CodeCheckPassword:
        case CodeUserOrIdent:
        case CodeNewPassword:
        case CodeWriteIdent:
        case CodeEnableWeb:
        case CodeVersions:
            return true;
        default:
            return IsTestChannelCode(code) || IsNetConfigCode(code);
    }
}

}  // namespace

// A false return leaves the datagram to the link side: too short to hold a code, a marker other
// than EF, FE or E9, a sender FromServer rejects, or a request ReadServiceRequest does not take.
bool SimPanel::ServeServiceRequest(const RawDatagram& in) {
    if (in.bytes.size() < 4) return false;
    const std::uint8_t marker = in.bytes[0];
    if (marker != PlainMarker && marker != LoaderMarker && marker != CipherMarker) return false;
    std::string why;
    if (!FromServer(in, why)) return false;
    ServiceRequest request;
    request.datagram = in.bytes;
    if (!ReadServiceRequest(in, request)) return false;

    // A held answer goes out before the request that releases it is served.
    SendDueAnswers(true);
    // A request that failed a check is recorded with its reason but never answered; with
    // answerService_ off every request is only recorded.
    if (request.why.empty() && answerService_) AnswerService(request);
    serviceRequests_.push_back(std::move(request));
    return true;
}

bool SimPanel::ReadServiceRequest(const RawDatagram& in, ServiceRequest& request) {
    if (in.bytes[0] != CipherMarker) {
        request.plain = in.bytes;
    } else {
        // Until the panel is registered an enciphered frame is not taken at all.
        if (!state_.registered) return false;
        // The counter is worked on in a copy and written back only once the frame has deciphered
        // and carries a served command; a failure leaves receiveCounter untouched.
        std::uint32_t counter = state_.receiveCounter;
        std::string why;
        auto plain = DecipherFrame(in.bytes.data(), in.bytes.size(),
                                   PanelWorkingKeys(state_.key, config_.number), counter, why);
        if (!plain || (*plain)[1] < 3 || !IsServedCommand((*plain)[3])) return false;
        state_.receiveCounter = counter;
        request.enciphered = true;
        request.counter = counter - 1;
        request.plain = std::move(*plain);
    }
    const ByteString& plain = request.plain;
    // A frame that is taken but has a wrong length, CRC or tag stays taken: it is recorded with
    // `why` set, and ServeServiceRequest then does not answer it.
    if (plain[1] < 3 || !IsServedCommand(plain[3])) return false;
    if (!CrcMatches(plain)) {
        request.why = "length or CRC wrong";
    } else if (plain[2] != Tag) {
        request.why = "byte 2 is not 55";
    }
    return true;
}

// The answer a panel gives, with the request's effect on the service state (none when `apply`
// is false: a refused request changes nothing). Nothing, with `why` set, for a request a panel
// does not take.
std::optional<ByteString> SimPanel::ServiceAnswer(ServiceRequest& request, bool apply) {
    // The data runs from index 4 up to the CRC: EF 05 55 01 AA BB CRC gives AA BB.
    const ByteString& plain = request.plain;
    const std::uint8_t marker = plain[0];
    const std::uint8_t code = plain[3];
    const ByteString data(plain.begin() + 4, plain.end() - 1);
    auto refuse = [&](const std::string& why) -> std::optional<ByteString> {
        request.why = why + ": " + HexString(plain);
        return std::nullopt;
    };
    switch (code) {
        case CodeCheckUser:
        case CodeCheckPassword: {
            // A check answers with its own code on a match and with the refused bit otherwise: a
            // wrong user gives 81.
            if (marker != PlainMarker) return refuse("a check comes plain");
            const ByteString& expected = code == CodeCheckUser ? service_.user : service_.password;
            return AnswerFrame(PlainMarker, data == expected ? code : code | RefusedBit);
        }
        case CodeUserOrIdent:
            // Code 04 does two things: plain without data reads the ident, answered enciphered
            // with the low byte first (ident 0x1234 gives 34 12); enciphered with a name it sets
            // the user.
            if (marker == PlainMarker && data.empty()) {
                return AnswerFrame(CipherMarker, code,
                                   {static_cast<std::uint8_t>(service_.ident & 0xFF),
                                    static_cast<std::uint8_t>(service_.ident >> 8)});
            }
            if (marker != CipherMarker || data.empty()) {
                return refuse("0x04 is a plain ident read or an enciphered new name");
            }
            // With `apply` false the answer is still built, so a refusing fault can tell what the
            // request was, but the service state keeps its old values.
            if (apply) service_.user = data;
            return AnswerFrame(PlainMarker, code);
        case CodeNewPassword:
            if (marker != CipherMarker || data.empty()) {
                return refuse("a new password comes enciphered");
            }
            if (apply) service_.password = data;
            return AnswerFrame(PlainMarker, code);
        case CodeWriteIdent:
            if (marker != CipherMarker || data.size() != 2) {
                return refuse("a new ident comes enciphered, two bytes");
            }
            // Low byte first, as the ident read sends it: 34 12 becomes 0x1234.
            if (apply) service_.ident = static_cast<std::uint16_t>(data[0] | data[1] << 8);
            return AnswerFrame(PlainMarker, code);
        case CodeEnableWeb:
            if (marker != CipherMarker || data.size() != 2) {
                return refuse("the WEB switch-on comes enciphered, two bytes");
            }
            if (apply) {
                service_.webEnabled = true;
                service_.webKey = data;
            }
            return AnswerFrame(PlainMarker, code);
        case CodeVersions:
            if (marker != LoaderMarker || !data.empty()) {
                return refuse("the version query comes as FE without data");
            }
            return AnswerFrame(PlainMarker, code, service_.versions);
        default:
            if (IsTestChannelCode(code)) return TestChannelAnswer(request, apply);
            if (IsNetConfigCode(code)) return NetConfigAnswer(request, apply);
            return refuse("no service command");
    }
}

// Planned faults are used one per answered request, in order; once they run out the standing fault
// applies to every request.
ServiceFault SimPanel::TakeServiceFault() {
    if (plannedFaults_.empty()) return serviceFaultAlways_;
    ServiceFault fault = std::move(plannedFaults_.front());
    plannedFaults_.pop_front();
    return fault;
}

// The fault is taken before the answer is built, so a request the panel refuses by itself (no
// answer) still uses up the next planned fault.
void SimPanel::AnswerService(ServiceRequest& request) {
    const ServiceFault fault = TakeServiceFault();
    std::optional<ByteString> answer =
        ServiceAnswer(request, fault.kind != ServiceFault::Kind::Refuse);
    if (!answer) return;
    switch (fault.kind) {
        case ServiceFault::Kind::None:
            break;
        case ServiceFault::Kind::Silent:
            return;
        case ServiceFault::Kind::Refuse:
            // A refusal replaces whatever answer there was with a plain frame of the code with the
            // top bit set and no data.
            answer = AnswerFrame(PlainMarker, request.plain[3] | RefusedBit);
            break;
        case ServiceFault::Kind::WrongMarker:
            (*answer)[0] = (*answer)[0] == CipherMarker ? PlainMarker : CipherMarker;
            answer = Reseal(std::move(*answer));
            break;
        case ServiceFault::Kind::WrongTag:
            (*answer)[2] = Tag + 1;
            answer = Reseal(std::move(*answer));
            break;
        case ServiceFault::Kind::WrongCrc:
            // Not resealed: inverting the CRC byte is the whole fault.
            answer->back() ^= 0xFF;
            break;
        case ServiceFault::Kind::Taught:
            answer = fault.answer;
            break;
    }
    // Only a taught answer can be this short; it is neither recorded nor sent.
    if (answer->size() < 2) return;
    request.answerPlain = *answer;
    // The marker of the answer as it stands after the fault decides whether it goes out enciphered
    // under the panel's working keys.
    request.answerDatagram =
        (*answer)[0] == CipherMarker
            ? EncipherFrame(*answer, PanelWorkingKeys(state_.key, config_.number),
                            state_.sendCounter)
            : *answer;
    // An answer held for the next request has no due time; a delayed one waits in the same list
    // with one, and send errors on an immediate answer are not reported.
    if (fault.untilNextRequest) {
        pendingAnswers_.push_back({request.answerDatagram, std::nullopt});
    } else if (fault.delay.count() > 0) {
        pendingAnswers_.push_back({request.answerDatagram, Clock::now() + fault.delay});
    } else {
        std::string error;
        SendBytes(request.answerDatagram, error);
    }
}

// A timed answer goes once its time has come, whatever `releaseHeld` says; an untimed one goes
// only when `releaseHeld` is true. Erase returns the next entry, so the loop neither skips nor
// revisits one.
void SimPanel::SendDueAnswers(bool releaseHeld) {
    const Clock::time_point now = Clock::now();
    for (auto it = pendingAnswers_.begin(); it != pendingAnswers_.end();) {
        const bool due = it->due ? *it->due <= now : releaseHeld;
        if (!due) {
            ++it;
            continue;
        }
        std::string error;
        SendBytes(it->datagram, error);
        it = pendingAnswers_.erase(it);
    }
}

}  // namespace kv::test
