// Load on the panel link: a full table of registered devices whose panels send keep-alives and
// events as fast as the server answers. Reports answered datagrams per second, datagrams lost
// in the receive ring, and the time from send to acknowledgement, next to a bare UDP echo
// server measured in the same run on the same machine (the ceiling loopback allows).
//
//   kvorvein-load-bench [--panels N] [--seconds S] [--clients C] [--window W]

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/device_cipher.h"
#include "core/panel_link.h"
#include "platform/udp_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    int panels = 65534;
    double seconds = 5;
    int clients = 4;
    int window = 48;  // datagrams in flight per client; the total stays below the ring's 255
};

struct Result {
    std::uint64_t answered = 0;
    std::uint64_t unanswered = 0;
    double seconds = 0;
    std::vector<double> latencyUs;
};

// The panel side of one device: its key and counters, kept by the load generator.
struct Panel {
    kv::DeviceRecord mirror;
    std::uint16_t slot = 0;
    std::uint8_t aliveSeq = 0;
    std::uint8_t eventSeq = 0;
};

kv::DeviceRecord DeviceFor(std::uint16_t slot) {
    kv::DeviceRecord record;
    std::memset(&record, 0, sizeof record);
    record.C_Used = 1;
    for (int i = 0; i < 10; ++i) record.C_Key[i] = static_cast<std::uint8_t>(slot * 7 + i * 13);
    record.C_Num[0] = static_cast<std::uint8_t>(slot >> 8);
    record.C_Num[1] = static_cast<std::uint8_t>(slot);
    record.C_Num[2] = 1;
    record.C_iTransm = 100000u + slot;
    record.C_iResiv = 200000u + slot;
    return record;
}

// The next link frame of a panel: nine keep-alives to one event.
std::vector<std::uint8_t> NextDatagram(Panel& panel, std::uint64_t n) {
    kv::Frame inner{};
    const bool event = n % 10 == 9;
    if (event) {
        const std::uint8_t body[] = {0xFE,
                                     0x09,
                                     0x03,
                                     panel.mirror.C_Num[0],
                                     panel.mirror.C_Num[1],
                                     panel.mirror.C_Num[2],
                                     0x00,
                                     ++panel.eventSeq,
                                     0x81,
                                     0x05};
        std::memcpy(inner.data(), body, sizeof body);
    } else {
        const std::uint8_t body[] = {0xE9,
                                     0x07,
                                     0x55,
                                     0x08,
                                     panel.mirror.C_Num[0],
                                     panel.mirror.C_Num[1],
                                     panel.mirror.C_Num[2],
                                     ++panel.aliveSeq};
        std::memcpy(inner.data(), body, sizeof body);
    }
    kv::PutCrc(inner);
    const std::uint8_t size = kv::EncryptPacket(inner, panel.mirror);
    std::vector<std::uint8_t> datagram(size + 5u);
    datagram[0] = kv::MarkerLink;
    datagram[1] = static_cast<std::uint8_t>(size + 3);
    datagram[2] = static_cast<std::uint8_t>(panel.slot >> 8);
    datagram[3] = static_cast<std::uint8_t>(panel.slot);
    std::memcpy(&datagram[4], inner.data(), size);
    datagram.back() = kv::Crc8Bytes(datagram.data(), datagram.size() - 1);
    return datagram;
}

// One client: its own socket and share of the panels, `window` datagrams in flight. Answers come
// back in order on loopback, so a FIFO of send times pairs them with their requests.
void RunClient(std::uint16_t serverPort, std::vector<Panel>* panels, int window,
               Clock::time_point end, Result* result, bool checkAnswers) {
    std::string error;
    auto socket = kv::platform::UdpSocket::Bind("127.0.0.1", 0, error);
    if (!socket) {
        std::fprintf(stderr, "client bind: %s\n", error.c_str());
        return;
    }
    std::deque<Clock::time_point> inFlight;
    std::uint64_t sent = 0;
    std::uint8_t buffer[256];
    const auto start = Clock::now();
    while (Clock::now() < end || !inFlight.empty()) {
        while (Clock::now() < end && static_cast<int>(inFlight.size()) < window) {
            Panel& panel = (*panels)[sent % panels->size()];
            const auto datagram = NextDatagram(panel, sent / panels->size());
            inFlight.push_back(Clock::now());
            socket->SendTo("127.0.0.1", serverPort, datagram.data(), datagram.size(), error);
            ++sent;
        }
        pollfd fd{socket->fd(), POLLIN, 0};
        if (::poll(&fd, 1, 500) <= 0) {
            result->unanswered += inFlight.size();  // lost somewhere; start the window again
            inFlight.clear();
            continue;
        }
        while (auto got = socket->ReceiveNow(buffer, sizeof buffer)) {
            if (inFlight.empty()) break;
            const auto now = Clock::now();
            result->latencyUs.push_back(
                std::chrono::duration<double, std::micro>(now - inFlight.front()).count());
            inFlight.pop_front();
            if (!checkAnswers || (got->size >= 2 && buffer[0] == kv::MarkerLink))
                ++result->answered;
        }
    }
    result->seconds = std::chrono::duration<double>(Clock::now() - start).count();
}

Result Measure(std::uint16_t port, std::vector<std::vector<Panel>>& shares, const Options& options,
               bool checkAnswers) {
    std::vector<Result> results(shares.size());
    std::vector<std::thread> clients;
    const Clock::time_point end =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    for (std::size_t c = 0; c < shares.size(); ++c) {
        clients.emplace_back([&, c] {
            RunClient(port, &shares[c], options.window, end, &results[c], checkAnswers);
        });
    }
    for (auto& client : clients) client.join();
    Result total;
    for (const Result& r : results) {
        total.answered += r.answered;
        total.unanswered += r.unanswered;
        total.seconds = std::max(total.seconds, r.seconds);
        total.latencyUs.insert(total.latencyUs.end(), r.latencyUs.begin(), r.latencyUs.end());
    }
    std::sort(total.latencyUs.begin(), total.latencyUs.end());
    return total;
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}

// The ceiling: one thread that sends back whatever it receives.
class EchoServer {
public:
    EchoServer() {
        std::string error;
        socket_ = std::make_unique<kv::platform::UdpSocket>(
            std::move(*kv::platform::UdpSocket::Bind("127.0.0.1", 0, error)));
        thread_ = std::thread([this] {
            std::uint8_t buffer[256];
            std::string error;
            while (!stop_) {
                pollfd fd{socket_->fd(), POLLIN, 0};
                if (::poll(&fd, 1, 50) <= 0) continue;
                while (auto got = socket_->ReceiveNow(buffer, sizeof buffer)) {
                    socket_->SendTo(got->peerIp, got->peerPort, buffer, got->size, error);
                }
            }
        });
    }
    ~EchoServer() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t Port() const { return socket_->LocalPort(); }

private:
    std::unique_ptr<kv::platform::UdpSocket> socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void Report(const char* name, const Result& r) {
    std::printf("%-14s %12.0f %10llu %10.1f %10.1f\n", name, r.answered / r.seconds,
                static_cast<unsigned long long>(r.unanswered), Percentile(r.latencyUs, 0.50),
                Percentile(r.latencyUs, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const double value = std::atof(argv[i + 1]);
        if (name == "--panels")
            options.panels = std::clamp(static_cast<int>(value), 1, 65534);
        else if (name == "--seconds")
            options.seconds = value;
        else if (name == "--clients")
            options.clients = std::max(1, static_cast<int>(value));
        else if (name == "--window")
            options.window = std::max(1, static_cast<int>(value));
        else {
            std::fprintf(stderr,
                         "usage: %s [--panels N] [--seconds S] [--clients C] [--window W]\n",
                         argv[0]);
            return 2;
        }
    }

    kv::NullNotifier notifier;
    kv::PanelLink link(notifier);
    std::vector<std::vector<Panel>> shares(options.clients);
    {
        kv::TableAccess table = link.table.Access();
        table.Resize(options.panels);
        for (int slot = 0; slot < options.panels; ++slot) {
            kv::DeviceRecord record = DeviceFor(static_cast<std::uint16_t>(slot));
            kv::SetIpText(record, "127.0.0.1");
            table[slot] = record;
            Panel panel;
            panel.slot = static_cast<std::uint16_t>(slot);
            panel.mirror = DeviceFor(static_cast<std::uint16_t>(slot));
            // The panel sends with the server's receive counter and the other way round.
            const std::uint32_t serverSends = panel.mirror.C_iTransm;
            panel.mirror.C_iTransm = panel.mirror.C_iResiv;
            panel.mirror.C_iResiv = serverSends;
            shares[slot % options.clients].push_back(panel);
        }
    }
    std::string error;
    if (!link.StartCard(0, "127.0.0.1", 0, error)) {
        std::fprintf(stderr, "server bind: %s\n", error.c_str());
        return 1;
    }
    link.StartWorker();

    std::printf("%d registered devices, %d clients, %d in flight each, %.1f s per run\n",
                options.panels, options.clients, options.window, options.seconds);
    std::printf("%-14s %12s %10s %10s %10s\n", "", "answers/s", "lost", "p50 us", "p99 us");

    EchoServer echo;
    std::vector<std::vector<Panel>> echoShares = shares;
    Report("echo server", Measure(echo.Port(), echoShares, options, false));

    const Result server = Measure(link.CardPort(0), shares, options, true);
    Report("relay server", server);
    std::printf("dropped in the receive ring: %llu\n",
                static_cast<unsigned long long>(link.ring().Dropped()));
    link.Stop();
    return 0;
}
