/*
 * Drives UDP load at a server from several loopback client sockets, one thread per socket, and
 * tallies how every request fared. LoadClients::Run deals the panels out round-robin, empties the
 * sockets of old datagrams and starts one ClientRun per socket at a shared start time. Each
 * ClientRun sends frames in closed or open loop and reads answers without blocking. It matches
 * each answer to its deque of in-flight requests in send order and expires requests older than the
 * time-out. The panels vector is shared by reference, but each panel sits in one client's share
 * only; per-client RunFigures are summed and their latencies sorted at the end.
 */
#include "bench/load_generator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kv::bench {

// Returns at once if the deadline has already passed; otherwise it turns the time left into a
// timespec for ppoll, e.g. 1.5 ms left gives {0, 1500000}. The result of ppoll is ignored, so an
// interruption or error only ends the wait early and the caller's loop simply runs another pass.
void WaitReadable(int fd, Clock::time_point until) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd readable{fd, POLLIN, 0};
    ::ppoll(&readable, 1, &timeout, nullptr);
}

namespace {

using namespace std::chrono_literals;

// Requested receive buffer per client socket, 4 << 20 = 4194304 bytes, so answers can pile up
// while the client thread is busy sending.
constexpr int ClientReceiveBuffer = 4 << 20;
// Only the first five wrong answers of the whole process are printed; every one is still counted
// in the figures.
constexpr int WrongAnswersShown = 5;
// Frames a panel may send without an answer before the server can fall out of step with it.
constexpr int SilentLimit = 6;
// Event-heavy mix: panels per client that send only events, and so fill their station queues.
constexpr std::size_t HotPanels = 64;
// Open loop: frames sent per pass before the client looks at its answers again.
constexpr int SendBurst = 32;

// Counts ReportWrongAnswer calls from all client threads together; printMutex keeps printed lines
// from interleaving.
std::atomic<std::uint64_t> wrongPrinted{0};
std::mutex printMutex;

// What a request may draw from the server.
enum class Expect : std::uint8_t { Answer, Refusal, Either };

// due is the time latency and expiry are measured from: the scheduled send time in open loop, the
// actual send time in closed loop. bytes keeps a copy of the sent datagram, size bytes long, so an
// echoed answer can be compared byte for byte; a datagram must fit in 32 bytes.
struct InFlight {
    Clock::time_point due;
    std::uint32_t panel = 0;
    FrameKind kind = FrameKind::KeepAlive;
    std::uint8_t seq = 0;
    Expect expect = Expect::Answer;
    std::uint8_t size = 0;
    std::array<std::uint8_t, 32> bytes{};
};

// Port 0 lets bind pick a free port, as LoadClients does for each client socket.
sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One client's run: its socket, its share of the panels, its requests in flight.
class ClientRun {
public:
    // hot_ is min(64, share size / 8) in the event-heavy mix, e.g. a share of 200 panels gives 25
    // hot panels and a share of 7 gives none. interval_ is the open-loop spacing at this client's
    // rate, e.g. 20000 frames per second gives 50 µs; a zero rate gives zero spacing. panels and
    // cursor are held by reference for the whole run.
    ClientRun(int fd, std::uint16_t serverPort, Target target, const LoadSettings& settings,
              std::vector<LoadPanel>& panels, std::vector<std::uint32_t> share, std::size_t& cursor,
              double rate)
        : fd_(fd),
          server_(Loopback(serverPort)),
          target_(target),
          settings_(settings),
          panels_(panels),
          share_(std::move(share)),
          cursor_(cursor),
          hot_(settings.eventHeavy ? std::min<std::size_t>(HotPanels, share_.size() / 8) : 0),
          interval_(rate > 0 ? std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(1.0 / rate))
                             : Clock::duration::zero()) {
        // Reserves about a million latency slots up front so that pushing in the receive path
        // seldom reallocates.
        figures_.latencyUs.reserve(1 << 20);
    }

    // Loops until sending has stopped and nothing is in flight, or until the hard stop below. Each
    // pass sends, reads every waiting answer, expires old requests, then waits for a datagram
    // until the next due time (open loop) or for at most 5 ms.
    RunFigures Go(Clock::time_point start, Clock::time_point end) {
        Clock::time_point nextDue = start;
        bool sending = true;
        while (sending || !inFlight_.empty()) {
            Clock::time_point now = Clock::now();
            if (sending && now >= end) {
                sending = false;
                // The planned length of the sending phase, not the time actually spent sending.
                figures_.sendSeconds = std::chrono::duration<double>(end - start).count();
            }
            // Hard stop at end + timeout + 100 ms; whatever is still in flight then is settled as
            // unanswered after the loop.
            if (!sending && now >= end + settings_.timeout + 100ms) break;
            if (sending) {
                if (settings_.openLoop) {
                    // Sends every frame whose due time has passed, at most 32 per pass so answers
                    // still get read. If the client falls behind, nextDue trails now and later
                    // passes catch up, counting frames sent more than 1 ms after their due time.
                    for (int n = 0; n < SendBurst && nextDue <= now; ++n) {
                        if (now - nextDue > 1ms) ++figures_.lateSends;
                        // SendNext fails only when every panel of this client is retired.
                        if (!SendNext(nextDue)) break;
                        nextDue += interval_;
                    }
                } else {
                    // Closed loop tops the window back up to settings.window frames in flight,
                    // stopping early if every panel is retired.
                    while (static_cast<int>(inFlight_.size()) < settings_.window &&
                           SendNext(Clock::now())) {
                    }
                }
            }
            Receive(start);
            Expire(Clock::now());
            Wait(sending && settings_.openLoop ? nextDue : Clock::now() + 5ms);
        }
        while (!inFlight_.empty()) Unanswered();  // the time-out passed for all of them
        return std::move(figures_);
    }

private:
    // With hot panels, every eighth call tries them in turn (the first hot_ entries of the share)
    // and sends an event from the first one not retired. Otherwise the shared cursor walks round
    // the share, skipping hot positions and retired panels, and gives up after one full lap. E.g.
    // with hot_ 25, positions 0 to 24 only ever send events.
    bool SendNext(Clock::time_point due) {
        // Event-heavy: every eighth frame is an event from one of a few hot panels.
        if (hot_ > 0 && ++sends_ % 8 == 0) {
            for (std::size_t tries = 0; tries < hot_; ++tries) {
                const std::uint32_t index = share_[hotCursor_++ % hot_];
                if (panels_[index].retired) continue;
                Send(index, panels_[index], due, FrameKind::Event);
                return true;
            }
        }
        for (std::size_t tries = 0; tries < share_.size(); ++tries) {
            const std::size_t position = cursor_++ % share_.size();
            if (position < hot_) continue;
            const std::uint32_t index = share_[position];
            LoadPanel& panel = panels_[index];
            if (panel.retired) continue;
            // Panels take their events in different rounds, so that no round is all events.
            const bool event = (++panel.frames + panel.slot) % 10 == 0;
            Send(index, panel, due, event ? FrameKind::Event : FrameKind::KeepAlive);
            return true;
        }
        return false;  // every panel of this client retired
    }

    // Predicts the server's response from the counts known when the frame is sent: keep-alives and
    // echo are always answered; with server-queued events either outcome is right. Eight
    // acknowledged events mean refusal, or either outcome when queues drain. If acknowledged plus
    // uncertain events reach eight, e.g. 6 + 2, silence and an answer are both right.
    Expect ExpectFor(const LoadPanel& panel, FrameKind kind) const {
        if (target_ == Target::Echo || kind == FrameKind::KeepAlive) return Expect::Answer;
        if (settings_.serverEventsQueued) return Expect::Either;
        if (panel.eventsQueued >= StationQueueDepth) {
            return settings_.queuesDrained ? Expect::Either : Expect::Refusal;
        }
        if (panel.eventsQueued + panel.eventsUncertain >= StationQueueDepth) return Expect::Either;
        return Expect::Answer;
    }

    // Building the datagram advances the panel's sequence byte before sendto is tried, so a failed
    // send still leaves the panel a step ahead; that is why it counts as silence and the request
    // is not tracked.
    void Send(std::uint32_t index, LoadPanel& panel, Clock::time_point due, FrameKind kind) {
        InFlight request;
        request.panel = index;
        request.kind = kind;
        request.expect = ExpectFor(panel, request.kind);
        // BuildLinkDatagram writes the frame's sequence byte into request.seq through its
        // reference parameter.
        const ByteString datagram = BuildLinkDatagram(panel, request.kind, request.seq);
        request.size = static_cast<std::uint8_t>(datagram.size());
        std::copy(datagram.begin(), datagram.end(), request.bytes.begin());
        request.due = settings_.openLoop ? due : Clock::now();
        const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
        if (sent != static_cast<ssize_t>(datagram.size())) {
            ++figures_.sendErrors;  // built with a counter value, never sent: a lost frame
            NoteSilence(panel);
            return;
        }
        ++figures_.sent;
        inFlight_.push_back(request);
    }

    // Drains the socket without blocking until recvfrom fails, which ends the pass once it is
    // empty. Datagrams from any port but the server's are reported wrong and never matched.
    // answerSeconds is refreshed after each server datagram once a right answer has been counted.
    void Receive(Clock::time_point start) {
        std::array<std::uint8_t, 256> buffer{};
        for (;;) {
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (got < 0) return;
            const auto now = Clock::now();
            if (from.sin_port != server_.sin_port) {
                Wrong("a datagram from port " + std::to_string(ntohs(from.sin_port)) + ": " +
                      Hex(buffer.data(), static_cast<std::size_t>(got)));
                continue;
            }
            Match(buffer.data(), static_cast<std::size_t>(got), now);
            if (figures_.right > 0) {
                figures_.answerSeconds = std::chrono::duration<double>(now - start).count();
            }
        }
    }

    // Echo must return the exact bytes sent; relay answers get the cheap MayAnswer test on their
    // first two cipher blocks.
    bool Fits(const InFlight& request, const std::uint8_t* data, std::size_t size) const {
        if (target_ == Target::Echo) {
            return size == request.size && std::equal(data, data + size, request.bytes.begin());
        }
        return MayAnswer(panels_[request.panel], request.kind, request.seq, data, size);
    }

    // Looks for the oldest request the answer fits; since the server answers in order, every older
    // request is settled as unanswered. E.g. with A, B, C in flight and an answer fitting C, A and
    // B go to Unanswered and C is judged. On relay, an answer fitting nothing is charged to the
    // oldest request, which is then dropped.
    void Match(const std::uint8_t* data, std::size_t size, Clock::time_point now) {
        std::size_t found = 0;
        while (found < inFlight_.size() && !Fits(inFlight_[found], data, size)) ++found;
        if (found == inFlight_.size()) {
            std::string text = "matches no request in flight: " + Hex(data, size);
            if (!inFlight_.empty() && target_ == Target::Relay) {
                const InFlight& oldest = inFlight_.front();
                LoadPanel& panel = panels_[oldest.panel];
                text += "; as the answer to the oldest (slot " + std::to_string(panel.slot) +
                        ", seq " + std::to_string(oldest.seq) + ") it " +
                        Diagnose(panel, data, size);
                // Taken as that request's answer: the server's send counter moved on.
                panel.unsure = std::min(panel.unsure + 1, CounterSlack);
                Pop();
            }
            Wrong(text);
            return;
        }
        for (std::size_t k = 0; k < found; ++k) Unanswered();
        // Copied before Pop, which destroys the front element.
        const InFlight request = inFlight_.front();
        Pop();
        if (target_ == Target::Echo) {
            Right(request, now);
            return;
        }
        LoadPanel& panel = panels_[request.panel];
        std::string why;
        // On success JudgeAnswer moves the panel's receive counter on and clears unsure.
        const bool good = JudgeAnswer(panel, request.kind, request.seq, data, size, why);
        // An acknowledged event counts as queued for the station; under Either it also settles one
        // of the panel's uncertain events.
        if (good && request.expect != Expect::Refusal) {
            if (request.kind == FrameKind::Event) {
                ++panel.eventsQueued;
                if (request.expect == Expect::Either && panel.eventsUncertain > 0)
                    --panel.eventsUncertain;
            }
            Right(request, now);
            return;
        }
        // A good answer where refusal was certain is still wrong, but its counter was accepted, so
        // only bad answers widen unsure, capped at CounterSlack.
        if (good) why = "acknowledged an event the full station queue must refuse";
        if (!good) panel.unsure = std::min(panel.unsure + 1, CounterSlack);
        Wrong("slot " + std::to_string(panel.slot) + " seq " + std::to_string(request.seq) + ": " +
              why + "; received " + Hex(data, size) + "; " + Diagnose(panel, data, size));
    }

    // Latency runs from due, so in open loop any delay in sending on the client side is included.
    // A right answer resets the panel's silence streak.
    void Right(const InFlight& request, Clock::time_point now) {
        ++figures_.right;
        panels_[request.panel].silentInRow = 0;
        figures_.latencyUs.push_back(
            std::chrono::duration<float, std::micro>(now - request.due).count());
    }

    void Wrong(const std::string& text) {
        ++figures_.wrong;
        ReportWrongAnswer(text);
    }

    // The oldest request will draw no answer.
    void Unanswered() {
        const InFlight request = inFlight_.front();
        Pop();
        LoadPanel& panel = panels_[request.panel];
        // Silence after Refusal or Either is expected and never counts toward retirement. A
        // missing answer on relay widens the counter slack and, for an event, marks it as possibly
        // queued.
        switch (request.expect) {
            case Expect::Refusal:
                ++figures_.refused;
                return;
            case Expect::Either:
                ++figures_.refusedOrLost;
                return;
            case Expect::Answer:
                ++figures_.missing;
                if (target_ == Target::Relay) {
                    panel.unsure = std::min(panel.unsure + 1, CounterSlack);
                    if (request.kind == FrameKind::Event) ++panel.eventsUncertain;
                }
                NoteSilence(panel);
                return;
        }
    }

    // Only Right resets silentInRow; a panel is retired and counted once, and stays retired in
    // later runs because panels carry their state.
    void NoteSilence(LoadPanel& panel) {
        if (++panel.silentInRow >= SilentLimit && !panel.retired) {
            panel.retired = true;
            ++figures_.retired;
        }
    }

    void Pop() { inFlight_.pop_front(); }

    // Requests sit in due order (sent in order, due never decreasing), so expiry can stop at the
    // first one still within the time-out.
    void Expire(Clock::time_point now) {
        while (!inFlight_.empty() && now - inFlight_.front().due > settings_.timeout) Unanswered();
    }

    void Wait(Clock::time_point until) { WaitReadable(fd_, until); }

    const int fd_;
    const sockaddr_in server_;
    const Target target_;
    const LoadSettings& settings_;
    std::vector<LoadPanel>& panels_;
    const std::vector<std::uint32_t> share_;
    // Refers to this client's entry in LoadClients, so the rotation resumes where the previous run
    // stopped.
    std::size_t& cursor_;
    const std::size_t hot_;  // the first hot_ panels of the share send only events
    std::uint64_t sends_ = 0;
    std::size_t hotCursor_ = 0;
    const Clock::duration interval_;
    std::deque<InFlight> inFlight_;
    RunFigures figures_;
};

}  // namespace

// Expects latencyUs sorted, as Run leaves it. Index is p times the count, clamped: 1000 values
// with p 0.99 give index 990, p 1.0 gives 1000, clamped to 999; no latencies give 0.
double RunFigures::Percentile(double p) const {
    if (latencyUs.empty()) return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(latencyUs.size()));
    return latencyUs[std::min(latencyUs.size() - 1, index)];
}

void ReportWrongAnswer(const std::string& text) {
    // The count is raised before the check, so calls past the fifth skip the lock altogether.
    const std::uint64_t shown = wrongPrinted.fetch_add(1);
    if (shown >= WrongAnswersShown) return;
    std::lock_guard guard(printMutex);
    std::printf("WRONG ANSWER: %s\n", text.c_str());
    std::fflush(stdout);
}

// Number of wrong answers actually printed, capped at five.
std::uint64_t WrongAnswersPrinted() {
    return std::min<std::uint64_t>(wrongPrinted.load(), WrongAnswersShown);
}

// SO_RCVBUFFORCE, which needs privilege on Linux, is tried first and SO_RCVBUF after; both results
// are ignored, so the buffer may stay smaller. Binding to port 0 and reading getsockname yields
// the port the kernel chose.
LoadClients::LoadClients(int clients) {
    for (int c = 0; c < clients; ++c) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) throw std::runtime_error("client socket");
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &ClientReceiveBuffer,
                     sizeof ClientReceiveBuffer);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ClientReceiveBuffer, sizeof ClientReceiveBuffer);
        sockaddr_in address = Loopback(0);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ::close(fd);
            throw std::runtime_error("client bind");
        }
        fds_.push_back(fd);
        ports_.push_back(ntohs(address.sin_port));
        cursor_.push_back(0);
    }
}

LoadClients::~LoadClients() {
    for (int fd : fds_) ::close(fd);
}

// Panel i goes to client i % clients, e.g. 10 panels over 3 clients gives client 0 panels 0, 3, 6,
// 9. Start lies 20 ms ahead so every thread exists before sending begins; the offered rate is
// split evenly over clients.
RunFigures LoadClients::Run(std::uint16_t serverPort, Target target, const LoadSettings& settings,
                            std::vector<LoadPanel>& panels) {
    const std::size_t clients = fds_.size();
    std::vector<std::vector<std::uint32_t>> shares(clients);
    for (std::uint32_t i = 0; i < panels.size(); ++i) shares[i % clients].push_back(i);
    // Whatever an earlier run left in the sockets belongs to no request of this one.
    std::array<std::uint8_t, 256> scratch{};
    for (int fd : fds_) {
        // Reads until recv fails, which happens once the socket is empty.
        while (::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT) >= 0) {
        }
    }
    std::vector<RunFigures> results(clients);
    std::vector<std::thread> threads;
    const auto start = Clock::now() + 20ms;
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(settings.seconds));
    const double rate = settings.offeredRate / static_cast<double>(clients);
    for (std::size_t c = 0; c < clients; ++c) {
        // Captures by reference; shares[c] is copied into the ClientRun, while panels and
        // cursor_[c] are shared.
        threads.emplace_back([&, c] {
            ClientRun run(fds_[c], serverPort, target, settings, panels, shares[c], cursor_[c],
                          rate);
            std::this_thread::sleep_until(start);
            results[c] = run.Go(start, end);
        });
    }
    for (auto& thread : threads) thread.join();
    RunFigures total;
    for (RunFigures& r : results) {
        total.sent += r.sent;
        total.sendErrors += r.sendErrors;
        total.right += r.right;
        total.wrong += r.wrong;
        total.missing += r.missing;
        total.refused += r.refused;
        total.refusedOrLost += r.refusedOrLost;
        total.retired += r.retired;
        total.lateSends += r.lateSends;
        // Clients run side by side, so the phase lengths take the longest client rather than the
        // sum.
        total.sendSeconds = std::max(total.sendSeconds, r.sendSeconds);
        total.answerSeconds = std::max(total.answerSeconds, r.answerSeconds);
        total.latencyUs.insert(total.latencyUs.end(), r.latencyUs.begin(), r.latencyUs.end());
    }
    std::sort(total.latencyUs.begin(), total.latencyUs.end());
    return total;
}

}  // namespace kv::bench
