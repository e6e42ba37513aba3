#pragma once
// A simulated Sur-Gard alarm receiver on the automation side: it takes the Contact ID lines the
// server sends (21 bytes: "5", receiver, line, a blank, "18", account, qualifier, event, group,
// zone, then the byte 0x14) and answers each one as told: ACK, NAK, silence, a foreign byte, a
// doubled ACK, or closing the connection. It knows the line format on its own, so it checks the
// server instead of agreeing with it.
//
// Two kinds: a TCP listener on 127.0.0.1 (a free port), or a serial terminal opened by path (a
// virtual pair's partner link) and set up raw, as a station program would. A thread of its own
// reads and answers; the test thread plans answers and waits for lines.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

namespace surgard_format {

inline constexpr std::size_t LineLength = 21;
inline constexpr char LineEnd = 0x14;
inline constexpr std::uint8_t Ack = 0x06;
inline constexpr std::uint8_t Nak = 0x15;

// The fields of one line, as text.
struct LineFields {
    std::string messageType;  // "5"
    std::string receiver;     // 2 digits
    std::string line;         // 1 digit
    std::string protocol;     // "18"
    std::string account;      // 4 digits
    std::string qualifier;    // "E" or "R"
    std::string event;        // 3 digits
    std::string group;        // 2 digits
    std::string zone;         // 3 digits or 3 blanks
};

// True for a well-formed line: 21 bytes, the blank at 4, the end byte last, digits where digits
// belong, E or R as qualifier.
bool WellFormed(const std::string& line);
LineFields Fields(const std::string& line);

}  // namespace surgard_format

enum class SurGardReply {
    Ack,       // 0x06
    Nak,       // 0x15
    Silence,   // no answer at all
    Foreign,   // one byte that is neither ACK nor NAK
    AckTwice,  // two ACKs in one write: the second is left over for the next line
    Close,     // the connection is closed without an answer (TCP; silence on a serial line)
};

struct ReceivedLine {
    std::string text;  // the bytes, end byte included
    std::chrono::steady_clock::time_point arrived;
    std::chrono::steady_clock::time_point answered;  // when the answer went out (if any)
    SurGardReply reply = SurGardReply::Ack;
    std::size_t connection = 0;  // TCP: 1 for the first connection accepted, then 2, ...
};

class SimSurGardReceiver {
public:
    static constexpr std::uint8_t ForeignByte = 0x3F;

    // Listens on 127.0.0.1 at a free port; throws std::runtime_error when it cannot.
    static std::unique_ptr<SimSurGardReceiver> ListenTcp();
    // Opens the terminal at `path` raw 8N1; throws std::runtime_error when it cannot.
    static std::unique_ptr<SimSurGardReceiver> OpenSerial(const std::filesystem::path& path);
    ~SimSurGardReceiver();
    SimSurGardReceiver(const SimSurGardReceiver&) = delete;
    SimSurGardReceiver& operator=(const SimSurGardReceiver&) = delete;

    std::uint16_t port() const { return port_; }

    // The answer to every line from now on, once the planned ones are used up.
    void SetReply(SurGardReply reply);
    // Answers for the next lines, one each, in order.
    void PlanReplies(std::vector<SurGardReply> replies);

    std::vector<ReceivedLine> Lines() const;
    std::vector<std::string> Texts() const;
    std::size_t LineCount() const;
    // Bytes that ended with the end byte but were not a well-formed line.
    std::vector<std::string> Malformed() const;
    // Waits until at least `count` lines have come.
    bool WaitForLines(std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until `condition` holds; it is looked at after every line and every connection.
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // TCP: connections accepted so far; the one in use, if any, is the last.
    std::size_t Connections() const;
    bool HasConnection() const;
    // TCP: closes the connection in use; the listener stays.
    void DropConnection();
    // TCP: unreachable (connection closed, nobody listening) or reachable again on the same
    // port. False when the port could not be taken again.
    void GoAway();
    bool ComeBack();

private:
    SimSurGardReceiver() = default;
    void Start();
    void Loop();
    // Runs `command` on the receiver's thread and waits for it.
    void OnThread(std::function<void()> command);
    bool Listen(std::uint16_t port);
    void CloseConnection();
    void Take(const std::uint8_t* bytes, std::size_t size);
    void Answer(ReceivedLine& line);

    bool tcp_ = false;
    std::uint16_t port_ = 0;
    int listener_ = -1;    // receiver thread only, once started
    int connection_ = -1;  // the TCP connection or the terminal; receiver thread only
    int wake_ = -1;
    std::string pending_;  // bytes of a line not yet ended

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<SurGardReply> planned_;
    SurGardReply standing_ = SurGardReply::Ack;
    std::vector<ReceivedLine> lines_;
    std::vector<std::string> malformed_;
    std::size_t connections_ = 0;
    bool connected_ = false;
    std::deque<std::function<void()>> commands_;
    std::uint64_t commandsDone_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kv::test
