#pragma once
// The load generator: client sockets on loopback, each speaking for its share of the panels,
// in closed loop (a fixed number of frames in flight per client) or open loop (a fixed offered
// rate, measured from the time each frame was due, so a slow server cannot slow the clock).
//
// Answers are matched to requests by order: the server handles datagrams one at a time in the
// order they reached it and answers each at once, so each client sees the answers in the order
// it sent the requests, some missing. An answer is the one to the oldest request in flight whose
// panel could have sent it; requests before it were not answered and never will be. Every
// matched answer is then checked whole (load_panels.h).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/load_panels.h"

namespace kv::bench {

using Clock = std::chrono::steady_clock;

enum class Target { Relay, Echo };

// Until the socket has a datagram to read or `until` has come, whichever is first.
void WaitReadable(int fd, Clock::time_point until);

struct LoadSettings {
    bool openLoop = false;
    double seconds = 5;
    int window = 48;          // closed loop: frames in flight per client
    double offeredRate = 0;   // open loop: frames per second over all clients
    bool eventHeavy = false;  // every eighth frame an event from a few hot panels per client
    // A station side takes events out of the queues: an event beyond the eighth acknowledged
    // may find room or not, and either answer is right.
    bool queuesDrained = false;
    // The server queues events of its own beside the panels' (a test event for each fresh
    // keep-alive while the Sur-Gard output runs): whether an event finds room cannot be told.
    bool serverEventsQueued = false;
    std::chrono::milliseconds timeout{1000};  // a request unanswered this long is missing
};

struct RunFigures {
    std::uint64_t sent = 0;
    std::uint64_t sendErrors = 0;
    std::uint64_t right = 0;
    std::uint64_t wrong = 0;
    std::uint64_t missing = 0;        // an answer was due and never came
    std::uint64_t refused = 0;        // an event beyond a full station queue: no answer is due
    std::uint64_t refusedOrLost = 0;  // an event that met a queue perhaps full: either
    std::uint64_t retired = 0;        // panels that went six frames without an answer
    std::uint64_t lateSends = 0;      // open loop: frames sent more than 1 ms after they were due
    double sendSeconds = 0;           // the sending phase
    double answerSeconds = 0;         // from the start to the last right answer
    std::vector<float> latencyUs;     // right answers only, sorted

    double OfferedRate() const { return sendSeconds > 0 ? sent / sendSeconds : 0; }
    double AnsweredRate() const { return answerSeconds > 0 ? right / answerSeconds : 0; }
    double Percentile(double p) const;
};

class LoadClients {
public:
    // Binds `clients` sockets on 127.0.0.1; panel i belongs to client i % clients.
    explicit LoadClients(int clients);
    ~LoadClients();
    LoadClients(const LoadClients&) = delete;
    LoadClients& operator=(const LoadClients&) = delete;

    std::uint16_t PortOf(std::size_t panel) const { return ports_[panel % ports_.size()]; }
    const std::vector<std::uint16_t>& Ports() const { return ports_; }
    std::size_t Count() const { return fds_.size(); }
    int Fd(std::size_t client) const { return fds_[client]; }

    // One run against the server on serverPort. Panels carry their counters and sequence
    // bytes from run to run.
    RunFigures Run(std::uint16_t serverPort, Target target, const LoadSettings& settings,
                   std::vector<LoadPanel>& panels);

private:
    std::vector<int> fds_;
    std::vector<std::uint16_t> ports_;
    std::vector<std::size_t> cursor_;  // each client's next panel, kept from run to run
};

// Prints one wrong answer (the first few of the process only).
void ReportWrongAnswer(const std::string& text);
std::uint64_t WrongAnswersPrinted();

}  // namespace kv::bench
