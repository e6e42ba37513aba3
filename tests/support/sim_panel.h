#pragma once
// A simulated security panel on a real UDP socket: registers with the server, sends keep-alives,
// time requests and events in link frames, and answers the link commands the server forwards.
// It builds and checks every frame itself, with its own cipher layer, key derivation and
// counters, so that it is an independent check of the server.
//
// Service requests from the server (user check, ident, versions...) are answered from the panel's
// own service state, plain or enciphered as a panel does, and recorded deciphered; on request it
// stays silent, refuses, answers wrongly or late.
//
// Every operation is synchronous: it sends, waits up to the time-out for the answer, and says
// what came back and whether every check passed. No answer is a normal outcome: the server stays
// silent in many cases. Before it sends, an exchange throws away (and counts) what still waits
// from earlier ones, such as the server's second answer to a frame sent twice; ReceiveRaw reads
// such datagrams instead. One thread at a time drives a panel.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "tests/support/sim_panel_cipher.h"

namespace kv::test {

struct SimPanelConfig {
    std::string serverIp = "127.0.0.1";
    std::uint16_t serverPort = 5000;
    std::string localIp = "127.0.0.1";
    std::uint16_t localPort = 0;  // 0: any free port
    PanelNumber number{};
    KeyInput4 keyIn4{};
    KeyInput6 keyIn6{};
    PanelId id{};                      // the identity bytes as sent, low byte first
    std::uint8_t registrationSeq = 0;  // seq of the first registration request, then one up each
    std::uint8_t eventSeq = 0;         // seq of the first event, then one up each
    std::chrono::milliseconds timeout{2000};
    // Tests talk to loopback only; a person may point the tool elsewhere on purpose.
    bool allowNonLoopback = false;
};

// The panel of the registration session in panel-link.json: number 1/2/3, id 34 12, its key
// inputs and sequence numbers, talking to the server at 127.0.0.1:serverPort.
inline SimPanelConfig VectorSessionConfig(std::uint16_t serverPort) {
    SimPanelConfig config;
    config.serverPort = serverPort;
    config.number = {0x01, 0x02, 0x03};
    config.keyIn4 = {0xDE, 0xAD, 0xBE, 0xEF};
    config.keyIn6 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
    config.id = {0x34, 0x12};
    config.registrationSeq = 0x5A;
    config.eventSeq = 0x02;
    config.timeout = std::chrono::seconds(5);
    return config;
}

// Faults the panel commits on request. All default to behaving well.
struct Misbehaviour {
    std::chrono::milliseconds delay{0};  // wait this long before sending
    bool sendTwice = false;              // the datagram goes out twice; the first answer counts
    bool drop = false;                   // built (counter used) but never sent: a lost datagram
    bool corruptOuterCrc = false;        // the datagram's last byte (its CRC) is wrong
    bool corruptInnerCrc = false;        // the enciphered inner frame's CRC is wrong
    std::uint32_t skipCounter = 0;       // encipher with the send counter this far ahead
    // A foreign panel on the same number: another id in the registration, other key inputs in
    // the registration and for link frames (these then go out under the key those derive).
    std::optional<PanelId> id;
    std::optional<KeyInput4> keyIn4;
    std::optional<KeyInput6> keyIn6;
};

// What a panel keeps across restarts of the server, or hands to a new panel object.
struct SimPanelState {
    bool registered = false;
    std::uint16_t slot = 0;
    Rc6Key key{};
    std::uint32_t sendCounter = 0;
    std::uint32_t receiveCounter = 0;
    std::uint8_t registrationSeq = 0;
    std::uint8_t eventSeq = 0;
};

enum class Verdict {
    Passed,    // the answer came and passed every check
    NoAnswer,  // nothing came within the time-out
    Failed,    // something came that failed a check: see `why`
    NotSent,   // dropped on request, too long to send, not registered, or a socket error
};

struct Exchange {
    std::string what;  // "registration", "keep-alive", "time", "event", "link command"
    Verdict verdict = Verdict::NoAnswer;
    std::string why;         // the first check that failed, for Failed and NotSent
    ByteString sentPlain;    // what was enciphered: the inner frame, or the identity block
    ByteString sent;         // the datagram as sent (or as built, when dropped)
    ByteString received;     // the answer as received
    ByteString answer;       // the answer deciphered: L+2 bytes
    std::uint16_t slot = 0;  // registration: the slot granted
    bool banEvents = false;  // keep-alive: the acknowledgement carried the ban flag
    std::array<std::uint8_t, 6> time{};  // time answer: YY MM DD hh mm ss
    int stale = 0;  // datagrams still waiting from earlier exchanges, thrown away

    bool Ok() const { return verdict == Verdict::Passed; }
};

// A link command the server sent this panel, and what the panel did with it.
struct LinkCommand {
    ByteString datagram;     // as received
    ByteString plain;        // deciphered
    std::string why;         // set when the command failed a check; it is then not answered
    ByteString answerPlain;  // the event sent back (empty when silent)
    ByteString answerDatagram;
    bool acknowledged = false;  // the server acknowledged that event
};

struct RawDatagram {
    ByteString bytes;
    std::string ip;
    std::uint16_t port = 0;
};

// What the panel's service side holds: the credentials it accepts, its ident, its WEB switch and
// the data of its version answer. The service requests change it as a panel would.
struct PanelServiceState {
    ByteString user = {'a', 'd', 'm', 'i', 'n'};      // code page 1251 bytes, as compared
    ByteString password = {'1', '2', '3', '4', '5'};  // likewise
    std::uint16_t ident = 1;
    bool webEnabled = false;
    ByteString webKey;  // the two key bytes of the last WEB switch-on
    // Data of the version answer: 2 bytes give the short form (L = 5), 6 bytes the long form
    // (L = 9: network chip major, main major, network minor, main minor, a byte, chip type);
    // any other count gives an answer of that length.
    ByteString versions = {0x07, 0x09};
    // Channel test: the channels last set (m1, m2), byte 4 of its answer (1: taken), and how
    // many chip resets came.
    ByteString testChannels;
    std::uint8_t testResult = 1;
    int chipResets = 0;
    // The three settings records, whole (110, 24 and 51 bytes): answered with the read code in
    // byte 3 and the CRC made anew; a write replaces them as it came. A write 0C keeps the
    // panel's MAC (bytes 41..46), a write 8C takes it unless refused.
    ByteString netConfig = ByteString(110, 0);
    ByteString smsConfig = ByteString(24, 0);
    ByteString ntpConfig = ByteString(51, 0);
    bool refuseMacWrite = false;   // 8C is answered 8C and changes nothing
    bool ntpNotSupported = false;  // 24 is answered EF 03 55 24
    int panelResets = 0;           // AA requests that came
};

// How the panel answers one service request. The request takes effect (a new name, ident...)
// whatever becomes of its answer, except when it is refused.
struct ServiceFault {
    enum class Kind {
        None,         // answers as a panel does
        Silent,       // no answer
        Refuse,       // EF 03 55 with the code's bit 7 set
        WrongMarker,  // a plain answer goes enciphered under E9, an enciphered one plain as EF
        WrongTag,     // byte 2 is 56, the CRC made to match
        WrongCrc,     // the CRC byte is off
        Taught,       // `answer`: marker to CRC, taken as it stands (an E9 one is enciphered)
    };
    Kind kind = Kind::None;
    std::chrono::milliseconds delay{0};  // the answer goes this much later (from ServePending)
    // The answer is held back until the next service request arrives and goes just before that
    // request is served: a late answer to one try that arrives during the next.
    bool untilNextRequest = false;
    ByteString answer;
};

// A service request the server sent this panel, and what the panel did with it.
struct ServiceRequest {
    ByteString datagram;        // as received
    ByteString plain;           // deciphered when it came enciphered; L+2 bytes
    bool enciphered = false;    // came under E9
    std::uint32_t counter = 0;  // enciphered: the counter value it was enciphered with
    std::string why;            // set when it failed a check; it is then not answered
    ByteString answerPlain;     // the answer built (empty when none)
    ByteString answerDatagram;  // as it went, or goes, out
};

// Another part the panel can play, such as its firmware loaders: offered each datagram that
// the service side leaves, before the link side sees it, and polled whenever the panel serves,
// to send what has fallen due.
class SimPanelRole {
public:
    virtual ~SimPanelRole() = default;
    // True when the datagram was the role's (it is then not offered further).
    virtual bool Serve(const RawDatagram& in) = 0;
    virtual void Poll() {}
};

class SimPanel {
public:
    // Binds the socket; throws std::runtime_error when it cannot, and std::invalid_argument for a
    // server outside 127.0.0.0/8 unless the config allows it.
    explicit SimPanel(const SimPanelConfig& config);

    std::uint16_t LocalPort() const { return socket_.LocalPort(); }
    int Fd() const { return socket_.fd(); }
    const SimPanelConfig& Config() const { return config_; }
    void SetTimeout(std::chrono::milliseconds timeout) { config_.timeout = timeout; }

    SimPanelState State() const { return state_; }
    void Restore(const SimPanelState& state) { state_ = state; }

    // Registration request with code 07 (or 87); on a good answer the panel takes the slot and
    // the key it derived. Without one it keeps what it had.
    Exchange Register(std::uint8_t code = 0x07);
    Exchange SendKeepAlive(std::uint8_t seq);
    Exchange RequestTime(std::uint8_t seq = 0);
    // FE L 03 N1 N2 N3 00 seq code data: seq is the panel's next event seq unless given.
    Exchange SendEvent(std::uint8_t code, const ByteString& data = {},
                       std::optional<std::uint8_t> seq = std::nullopt);

    // Faults: for the next frame the panel sends only, or for every frame until Behave().
    void MisbehaveNext(const Misbehaviour& fault) { next_ = fault; }
    void MisbehaveAlways(const Misbehaviour& fault) { always_ = fault; }
    void Behave() {
        next_.reset();
        always_ = Misbehaviour{};
    }

    // Link commands: answered with an event carrying their seq, code and data (the default), or
    // left unanswered. They are served whenever the panel receives: during any exchange, in
    // ServePending and in AwaitLinkCommand. Answers take only the faults of MisbehaveAlways.
    void AnswerLinkCommands(bool answer) { answerCommands_ = answer; }
    // A panel taught other answers: given a link command as deciphered, the whole plain event
    // to send back (marker to CRC, taken as it stands), or nothing to fall back to the default
    // answer. An empty function restores the default for every command.
    using CommandAnswer = std::function<std::optional<ByteString>(const ByteString& command)>;
    void AnswerLinkCommandsWith(CommandAnswer answer) { commandAnswer_ = std::move(answer); }
    const std::vector<LinkCommand>& LinkCommands() const { return commands_; }
    // Waits up to the time-out for the next link command, serves it and, when it was answered,
    // waits for the server's acknowledgement of the answer.
    std::optional<LinkCommand> AwaitLinkCommand();
    // Serves what is waiting now without blocking, and sends the service answers whose delay
    // has passed; returns how many link commands came.
    int ServePending();

    // The raw way, for byte-exact checks: no faults are applied and nothing is awaited.
    bool SendRaw(const ByteString& datagram);
    bool ResendLast();  // the last datagram built, as it was
    // The next datagram within the time-out (the panel's own unless given), as it came.
    std::optional<RawDatagram> ReceiveRaw(std::optional<std::chrono::milliseconds> timeout = {});
    // A whole plain inner frame (CRC included, taken as it stands) in a link frame with the
    // panel's slot, enciphered with its next send counter value.
    ByteString BuildLinkDatagram(const ByteString& innerPlain);
    // Deciphers a datagram from the server under the panel's key and receive counter.
    std::optional<ByteString> Decipher(const ByteString& datagram, std::string& why);

    // Service requests (EF and FE plain, E9 enciphered) with a command the panel serves (user and
    // password check, new user and password, ident read and write, WEB switch-on, versions) are
    // served whenever the panel receives, like link commands, and answered from the service state
    // (the default), or only recorded. Other datagrams are left to the link side as before.
    void AnswerServiceRequests(bool answer) { answerService_ = answer; }
    PanelServiceState& Service() { return service_; }
    const PanelServiceState& Service() const { return service_; }
    // Faults for the next service requests, one each in the order they come; after them, the
    // fault given to ServiceFaultAlways (none unless given).
    void PlanServiceFaults(std::vector<ServiceFault> faults) {
        plannedFaults_.assign(faults.begin(), faults.end());
    }
    void ServiceFaultAlways(const ServiceFault& fault) { serviceFaultAlways_ = fault; }
    const std::vector<ServiceRequest>& ServiceRequests() const { return serviceRequests_; }
    void ClearServiceRequests() { serviceRequests_.clear(); }
    // Answers held back for a delay or for the next request.
    std::size_t PendingServiceAnswers() const { return pendingAnswers_.size(); }

    // Roles to play besides, offered each datagram in the order they were taken: a panel with a
    // radio extension answers configuration and radio frames alike. A role leaves before it goes.
    void TakeRole(SimPanelRole* role) {
        if (role) roles_.push_back(role);
    }
    void LeaveRole(SimPanelRole* role) { std::erase(roles_, role); }

    // Hears every datagram the panel serves, before any side of it does: the order in which
    // requests for different sides came (called on the thread that serves the panel).
    std::function<void(const RawDatagram&)> onServed;

private:
    using Clock = std::chrono::steady_clock;
    struct Expected {
        std::uint8_t code = 0;
        std::uint8_t seq = 0;
    };

    Misbehaviour TakeMisbehaviour();
    ByteString SealLinkFrame(ByteString inner, const Misbehaviour& fault, Exchange& exchange);
    bool Transmit(const ByteString& datagram, const Misbehaviour& fault, Exchange& exchange);
    bool SendBytes(const ByteString& datagram, std::string& error);
    std::optional<RawDatagram> ReceiveUntil(Clock::time_point deadline);
    bool FromServer(const RawDatagram& in, std::string& why) const;
    int DrainStale(std::optional<Expected> expected);
    bool ServeIfOwn(const RawDatagram& in, std::optional<Expected> expected);
    void ServeCommand(const RawDatagram& in, ByteString plain);
    Exchange LinkExchange(Exchange exchange, ByteString inner, Expected expected);
    void JudgeLinkAnswer(const RawDatagram& in, const Expected& expected, Exchange& exchange);

    // The service side (sim_panel_service.cpp).
    struct PendingAnswer {
        ByteString datagram;
        std::optional<Clock::time_point> due;  // nothing: until the next service request
    };
    bool ServeServiceRequest(const RawDatagram& in);
    bool ReadServiceRequest(const RawDatagram& in, ServiceRequest& request);
    std::optional<ByteString> ServiceAnswer(ServiceRequest& request, bool apply);
    ServiceFault TakeServiceFault();
    void AnswerService(ServiceRequest& request);
    void SendDueAnswers(bool releaseHeld);
    // The channel test and its acknowledgement (sim_panel_test_channel.cpp).
    std::optional<ByteString> TestChannelAnswer(ServiceRequest& request, bool apply);
    // The settings records' reads and writes and the reset (sim_panel_net_config.cpp).
    std::optional<ByteString> NetConfigAnswer(ServiceRequest& request, bool apply);

    SimPanelConfig config_;
    platform::UdpSocket socket_;
    SimPanelState state_;
    std::optional<Misbehaviour> next_;
    Misbehaviour always_;
    bool answerCommands_ = true;
    CommandAnswer commandAnswer_;
    std::vector<LinkCommand> commands_;
    ByteString last_;
    bool answerService_ = true;
    PanelServiceState service_;
    std::deque<ServiceFault> plannedFaults_;
    ServiceFault serviceFaultAlways_;
    std::vector<ServiceRequest> serviceRequests_;
    std::vector<PendingAnswer> pendingAnswers_;
    std::vector<SimPanelRole*> roles_;
};

// One line for a person or a failing test: what was sent, what came back, and the verdict.
std::string Describe(const Exchange& exchange);
std::string Describe(const LinkCommand& command);
std::string HexString(const ByteString& bytes);

// True for a dotted address in 127.0.0.0/8.
bool IsLoopback(const std::string& address);

// The channel test's code and its acknowledgement's, which the service side serves.
bool IsTestChannelCode(std::uint8_t code);

// The settings records' codes and the reset's, which the service side serves.
bool IsNetConfigCode(std::uint8_t code);

}  // namespace kv::test
