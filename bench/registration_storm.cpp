/*
 * Drives a registration storm or a keep-alive storm against a server over UDP. RunStorm splits the
 * panels round robin over the client sockets, empties them, and runs one StormClient per socket on
 * its own thread from a shared start time. Each client sends the first request of every panel in
 * its share, then loops: it takes in all pending answers, fires due retry timers and waits.
 * Answers are matched against one queue of requests in send order. An accepted registration answer
 * adopts the new key and counters and leads to a keep-alive, and an accepted keep-alive answer
 * finishes the panel. The figures of all clients are summed at the end.
 */
#include "bench/registration_storm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <deque>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>

namespace kv::bench {

namespace {

using namespace std::chrono_literals;

// These start, in order, a plain registration request, every answer the client accepts, and the
// enciphered identity block inside the request.
constexpr std::uint8_t PlainMarker = 0xEF;
constexpr std::uint8_t LinkMarker = 0xEA;
constexpr std::uint8_t ServiceMarker = 0xE9;
constexpr std::uint8_t Tag = 0x55;
constexpr std::uint8_t RegisterCode = 0x07;
constexpr std::uint8_t IdentityCode = 0x04;
// Registration answer: EA 09 55 07 N1 N2 N3 seq slot_hi slot_lo CRC, enciphered to 14 bytes.
constexpr std::uint8_t RegisterAnswerLength = 9;
// Keep-alive answers are checked in Fits for this length and its enciphered size.
constexpr std::uint8_t KeepAliveAnswerLength = 7;

// A panel moves from Register to KeepAlive on an accepted registration answer and to Done on an
// accepted keep-alive answer; a Done panel's timers are ignored.
enum class Phase : std::uint8_t { Register, KeepAlive, Done };

// One registration request as the panel sent it: what it needs to read the answer.
struct Attempt {
    // Raised by one for each registration request and fed into the key inputs, so every request
    // derives a different key.
    std::uint32_t number = 0;
    std::uint8_t seq = 0;
    Rc6Key key{};
    SubKeys keys{};
    std::uint32_t counter = 0;  // the derived first counter: the answer uses it
};

// Per-panel progress, kept in states_ under the panel's index into the shared panels vector.
struct StormPanel {
    Phase phase = Phase::Register;
    Attempt attempt;               // the latest registration request
    std::uint32_t generation = 0;  // registrations adopted: keep-alives are sent under one
    int keepAlivesSent = 0;        // since the last adoption
    // Each Arm raises it and stores the new value in its timer; a fired timer carrying an older
    // token is stale, so only the latest timer acts.
    std::uint64_t timer = 0;       // token of the live retry timer
    // Starts at index * 7 cut to a byte and is raised before each request, wrapping at 256; for
    // index 40 that is 280 cut to 24, so the first request uses seq 25.
    std::uint8_t registrationSeq = 0;
};

// One request in flight, queued in send order, with everything needed to recognise and judge its
// answer.
struct Sent {
    std::uint32_t panel = 0;
    bool registration = false;
    std::uint8_t seq = 0;
    std::uint32_t attempt = 0;     // registration: its number
    std::uint32_t generation = 0;  // keep-alive: the key generation it went under
    SubKeys keys{};                // the key its answer must use
    std::uint32_t counter = 0;     // the first counter value its answer may use
};

struct Timer {
    Clock::time_point due;
    std::uint32_t panel;
    std::uint64_t token;
    // With std::greater this makes the priority queue a min-heap, so top() is the timer due
    // soonest.
    bool operator>(const Timer& other) const { return due > other.due; }
};

class StormClient {
public:
    StormClient(StormKind kind, int fd, std::uint16_t serverPort, std::vector<LoadPanel>& panels,
                std::vector<std::uint32_t> share, const StormSettings& settings, std::uint32_t seed)
        : kind_(kind),
          fd_(fd),
          share_(std::move(share)),
          panels_(panels),
          settings_(settings),
          random_(seed) {
        server_.sin_family = AF_INET;
        server_.sin_port = htons(serverPort);
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Only panels in this client's share get a state; Match and Drop look them up with at().
        for (std::uint32_t index : share_) {
            StormPanel& state = states_[index];
            state.registrationSeq = static_cast<std::uint8_t>(index * 7);
        }
    }

    // Runs until every panel of the share is Done or limit passes; complete tells which happened.
    StormFigures Go(Clock::time_point start, Clock::time_point limit) {
        figures_.panels = share_.size();
        for (std::uint32_t index : share_) {
            if (kind_ == StormKind::Registration) {
                SendRegistration(index);
            } else {
                // A keep-alive storm starts from the panel's existing key and counters and skips
                // registration.
                states_[index].phase = Phase::KeepAlive;
                SendKeepAlive(index);
            }
        }
        while (figures_.done < share_.size()) {
            const auto now = Clock::now();
            if (now >= limit) break;
            Receive(start);
            FireTimers(Clock::now());
            Clock::time_point until = Clock::now() + 5ms;
            // The wait is capped at 5 ms and ends sooner when a timer falls due earlier.
            if (!timers_.empty()) until = std::min(until, timers_.top().due);
            Wait(until);
        }
        figures_.complete = figures_.done == share_.size();
        return figures_;
    }

private:
    void Transmit(const ByteString& datagram) {
        // Every datagram, first request or repeat, adds one to requests.
        ++figures_.requests;
        ::sendto(fd_, datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
    }

    void Arm(std::uint32_t index) {
        StormPanel& state = states_[index];
        // The timer falls due after settings_.retry plus a jitter of 0 to a quarter of
        // retry.count() milliseconds; for a retry of 400 ms that is 400 to 500 ms from now.
        const auto jitter = std::uniform_int_distribution<int>(
            0, static_cast<int>(settings_.retry.count() / 4))(random_);
        timers_.push({Clock::now() + settings_.retry + std::chrono::milliseconds(jitter), index,
                      ++state.timer});
    }

    // Builds the plain header, number and seq, then the 4- and 6-byte key inputs and an identity
    // block enciphered under the newly derived key, and adds length and CRC over the whole; the
    // Sent entry keeps the derived first counter its answer must use.
    void SendRegistration(std::uint32_t index) {
        LoadPanel& panel = panels_[index];
        StormPanel& state = states_[index];
        state.phase = Phase::Register;
        Attempt& attempt = state.attempt;
        ++attempt.number;
        attempt.seq = ++state.registrationSeq;
        // New inputs for every request, so an answer names the request it belongs to.
        const test::KeyInput4 in4 = {static_cast<std::uint8_t>(panel.slot),
                                     static_cast<std::uint8_t>(panel.slot >> 8),
                                     static_cast<std::uint8_t>(attempt.number),
                                     static_cast<std::uint8_t>(attempt.number >> 8)};
        // Mixes fixed bytes with the attempt number and slot, so both inputs change from one
        // request to the next.
        const test::KeyInput6 in6 = {0x21, static_cast<std::uint8_t>(attempt.number),
                                     0x43, static_cast<std::uint8_t>(panel.slot),
                                     0x65, static_cast<std::uint8_t>(panel.slot >> 8)};
        const test::PanelKey derived = test::DerivePanelKey(in4, in6);
        attempt.key = derived.key;
        attempt.keys = test::PanelWorkingKeys(derived.key, panel.number);
        attempt.counter = derived.counter;
        // A copy goes to EncipherFrame, so attempt.counter keeps the derived value the answer is
        // checked against.
        std::uint32_t counter = derived.counter;
        const ByteString identity = test::EncipherFrame(
            test::WithLengthAndCrc({ServiceMarker, 0, Tag, IdentityCode, panel.id[0], panel.id[1]}),
            attempt.keys, counter);
        ByteString request = {
            PlainMarker,     0,          Tag, RegisterCode, panel.number[0], panel.number[1],
            panel.number[2], attempt.seq};
        request.insert(request.end(), in4.begin(), in4.end());
        request.insert(request.end(), in6.begin(), in6.end());
        request.insert(request.end(), identity.begin(), identity.end());
        Transmit(test::WithLengthAndCrc(std::move(request)));
        inFlight_.push_back(
            {index, true, attempt.seq, attempt.number, 0, attempt.keys, attempt.counter});
        Arm(index);
    }

    void SendKeepAlive(std::uint32_t index) {
        LoadPanel& panel = panels_[index];
        StormPanel& state = states_[index];
        std::uint8_t seq = 0;
        // BuildLinkDatagram fills seq; the Sent entry keeps the current generation and receive
        // counter, so its answer is judged against the keys in force when it was sent.
        Transmit(BuildLinkDatagram(panel, FrameKind::KeepAlive, seq));
        ++state.keepAlivesSent;
        inFlight_.push_back(
            {index, false, seq, 0, state.generation, panel.keys, panel.receiveCounter});
        Arm(index);
    }

    void FireTimers(Clock::time_point now) {
        // Timers leave in due order until the soonest lies in the future; each that acts counts as
        // a repeat.
        while (!timers_.empty() && timers_.top().due <= now) {
            const Timer timer = timers_.top();
            timers_.pop();
            StormPanel& state = states_[timer.panel];
            if (timer.token != state.timer || state.phase == Phase::Done) continue;
            ++figures_.repeats;
            if (state.phase == Phase::Register) {
                SendRegistration(timer.panel);
            } else if (kind_ == StormKind::Registration &&
                       state.keepAlivesSent >= settings_.keepAliveTries) {
                ++figures_.reRegistrations;
                SendRegistration(timer.panel);
            } else {
                SendKeepAlive(timer.panel);
            }
        }
    }

    void Receive(Clock::time_point start) {
        std::array<std::uint8_t, 256> buffer{};
        // Reads without blocking until recvfrom fails, which ends this round.
        for (;;) {
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (got < 0) return;
            // A datagram from a port other than the server's counts as wrong and is skipped.
            if (from.sin_port != server_.sin_port) {
                Wrong("a datagram from port " + std::to_string(ntohs(from.sin_port)));
                continue;
            }
            Match(buffer.data(), static_cast<std::size_t>(got));
            // The time to completion is taken once, when the last panel of the share becomes Done.
            if (figures_.done == share_.size() && figures_.seconds == 0) {
                figures_.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
    }

    // The cheap test: the body begins 55 code N1 N2 N3 seq under the request's key.
    bool Fits(const Sent& sent, const std::uint8_t* data, std::size_t size) const {
        const LoadPanel& panel = panels_[sent.panel];
        const std::uint8_t length =
            sent.registration ? RegisterAnswerLength : KeepAliveAnswerLength;
        // The marker and length are checked before any deciphering; keep-alive answers may use a
        // counter up to CounterSlack past the recorded one, registration answers must use it
        // exactly.
        if (size != test::EncipheredSize(length) || data[0] != LinkMarker || data[1] != length)
            return false;
        const std::uint8_t code =
            sent.registration ? RegisterCode : AnswerCode(FrameKind::KeepAlive);
        return BodyStartsWith(
            sent.keys, sent.counter, sent.registration ? 0 : CounterSlack, data, size,
            {Tag, code, panel.number[0], panel.number[1], panel.number[2], sent.seq});
    }

    void Match(const std::uint8_t* data, std::size_t size) {
        std::size_t found = 0;
        while (found < inFlight_.size() && !Fits(inFlight_[found], data, size)) ++found;
        if (found == inFlight_.size()) {
            Wrong("matches no request in flight: " + Hex(data, size));
            return;
        }
        // Every request sent before the matched one is counted lost, as answers are taken to
        // arrive in send order.
        for (std::size_t k = 0; k < found; ++k) Drop();
        const Sent sent = inFlight_.front();
        inFlight_.pop_front();
        const StormPanel& state = states_.at(sent.panel);
        // An answer to a request the panel has given up on (it has sent another since) is no
        // fault; the panel waits for the answer to its latest one.
        const bool current =
            sent.registration
                ? sent.attempt == state.attempt.number && state.phase == Phase::Register
                : sent.generation == state.generation && state.phase == Phase::KeepAlive;
        if (!current) {
            ++figures_.lateAnswers;
        } else if (sent.registration) {
            Registered(sent, data, size);
        } else {
            Acknowledged(sent, data, size);
        }
    }

    // A request that a later answer shows was never answered.
    void Drop() {
        ++figures_.knownLost;
        const Sent& sent = inFlight_.front();
        // Only a lost keep-alive of the current key generation raises the panel's unsure count,
        // which stops at CounterSlack.
        if (!sent.registration && sent.generation == states_.at(sent.panel).generation) {
            LoadPanel& panel = panels_[sent.panel];
            panel.unsure = std::min(panel.unsure + 1, CounterSlack);
        }
        inFlight_.pop_front();
    }

    void Registered(const Sent& sent, const std::uint8_t* data, std::size_t size) {
        LoadPanel& panel = panels_[sent.panel];
        StormPanel& state = states_[sent.panel];
        std::uint32_t counter = state.attempt.counter;
        std::string why;
        // Deciphers with the attempt's keys from its derived counter; the answer must advance that
        // counter by exactly one and decipher to the expected bytes plus one CRC byte.
        const auto plain = test::DecipherFrame(data, size, state.attempt.keys, counter, why);
        // The slot goes high byte first: slot 0x0102 ends the body with 01 02.
        const ByteString want = {LinkMarker,
                                 RegisterAnswerLength,
                                 Tag,
                                 RegisterCode,
                                 panel.number[0],
                                 panel.number[1],
                                 panel.number[2],
                                 sent.seq,
                                 static_cast<std::uint8_t>(panel.slot >> 8),
                                 static_cast<std::uint8_t>(panel.slot)};
        if (!plain) {
            Wrong("registration answer of slot " + std::to_string(panel.slot) + ": " + why);
            return;
        }
        if (counter != state.attempt.counter + 1 || plain->size() != want.size() + 1 ||
            !std::equal(want.begin(), want.end(), plain->begin())) {
            // The text tells how far past the derived counter the answer ran.
            Wrong("registration answer of slot " + std::to_string(panel.slot) + " deciphered " +
                  Hex(plain->data(), plain->size()) + " with counter derived+" +
                  std::to_string(counter - 1 - state.attempt.counter) + ", expected " +
                  Hex(want.data(), want.size()) + " CRC with counter derived+0");
            return;
        }
        // The identity block took the first send counter value; both sides start after it.
        panel.key = state.attempt.key;
        panel.keys = state.attempt.keys;
        panel.sendCounter = state.attempt.counter + 1;
        panel.receiveCounter = state.attempt.counter + 1;
        panel.unsure = 0;
        // A new generation turns answers to keep-alives sent under the old key into late answers.
        ++state.generation;
        state.keepAlivesSent = 0;
        state.phase = Phase::KeepAlive;
        // The first keep-alive under the new key goes out at once; its answer completes the panel.
        SendKeepAlive(sent.panel);
    }

    void Acknowledged(const Sent& sent, const std::uint8_t* data, std::size_t size) {
        LoadPanel& panel = panels_[sent.panel];
        StormPanel& state = states_[sent.panel];
        std::string why;
        if (!JudgeAnswer(panel, FrameKind::KeepAlive, sent.seq, data, size, why)) {
            Wrong("keep-alive answer of slot " + std::to_string(panel.slot) + ": " + why + "; " +
                  Diagnose(panel, data, size));
            return;
        }
        state.phase = Phase::Done;
        // Raising the token makes the pending retry timer stale.
        ++state.timer;
        ++figures_.done;
    }

    void Wrong(const std::string& text) {
        ++figures_.wrong;
        ReportWrongAnswer(text);
    }

    void Wait(Clock::time_point until) { WaitReadable(fd_, until); }

    const StormKind kind_;
    const int fd_;
    sockaddr_in server_{};
    const std::vector<std::uint32_t> share_;
    std::vector<LoadPanel>& panels_;
    const StormSettings& settings_;
    std::mt19937 random_;
    std::unordered_map<std::uint32_t, StormPanel> states_;
    // Requests of all panels of the share together, oldest first.
    std::deque<Sent> inFlight_;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
    StormFigures figures_;
};

}  // namespace

StormFigures RunStorm(StormKind kind, LoadClients& clients, std::uint16_t serverPort,
                      std::vector<LoadPanel>& panels, const StormSettings& settings) {
    const std::size_t count = clients.Count();
    std::vector<std::vector<std::uint32_t>> shares(count);
    // Panel i goes to client i % count: five panels over two clients give {0, 2, 4} and {1, 3}, so
    // each thread touches only its own entries of panels.
    for (std::uint32_t i = 0; i < panels.size(); ++i) shares[i % count].push_back(i);
    std::array<std::uint8_t, 256> scratch{};
    for (std::size_t c = 0; c < count; ++c) {
        // Empties every socket first, so a datagram left from before is not taken for an answer.
        while (::recv(clients.Fd(c), scratch.data(), scratch.size(), MSG_DONTWAIT) >= 0) {
        }
    }
    std::vector<StormFigures> results(count);
    std::vector<std::thread> threads;
    // Every thread sleeps until the same start 20 ms ahead, so the storm begins on all sockets
    // together; each client gets its own seed c + 1.
    const auto start = Clock::now() + 20ms;
    const auto limit = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(settings.limitSeconds));
    for (std::size_t c = 0; c < count; ++c) {
        threads.emplace_back([&, c] {
            StormClient client(kind, clients.Fd(c), serverPort, panels, shares[c], settings,
                               static_cast<std::uint32_t>(c + 1));
            std::this_thread::sleep_until(start);
            results[c] = client.Go(start, limit);
        });
    }
    for (auto& thread : threads) thread.join();
    StormFigures total;
    total.complete = true;
    for (const StormFigures& r : results) {
        total.complete = total.complete && r.complete;
        // The slowest client sets the run's seconds.
        total.seconds = std::max(total.seconds, r.seconds);
        total.panels += r.panels;
        total.done += r.done;
        total.requests += r.requests;
        total.repeats += r.repeats;
        total.knownLost += r.knownLost;
        total.lateAnswers += r.lateAnswers;
        total.reRegistrations += r.reRegistrations;
        total.wrong += r.wrong;
    }
    // An incomplete run reports the full limit as its duration.
    if (!total.complete) total.seconds = settings.limitSeconds;
    return total;
}

}  // namespace kv::bench
