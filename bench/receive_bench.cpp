// The receive path, in two parts.
//
// Decipher/L:7 and Decipher/L:124: DecryptBuff_CBC on a keep-alive-sized frame (L = 7) and on a
// full frame (L = 124), each validly enciphered under a device record's key; items/s is frames
// deciphered per second (the per-call key setup included). DecipherSlot/L:7 and L:124: the same
// as the worker does it, through a slot of the device table under Lock, whose expanded key is
// kept beside the table.
//
// ReceivePath/cards:N: loopback senders, one UDP socket per card on N of the three cards, send
// 16-byte datagrams as fast as they can for 3 s to three card listeners (127.0.0.1, port 0). The
// listeners put them into the receive ring, and the Ethernet worker hands each entry to a
// dispatcher that only counts it per card. Reported: handled/s (handled during the sending
// window / window), sent/s, and after the backlog has drained: sent, handled (in total and per
// card), ring_lost (the ring was full), other_lost (sent - handled - ring_lost: lost before the
// ring, e.g. in a socket buffer) and kernel_rcvbuf_drops (the kernel's UDP RcvbufErrors over the
// run, counted for the whole machine, so other traffic can add to it).
//
//   kvorvein-receive-bench                                  both parts
//   kvorvein-receive-bench --benchmark_filter=Decipher      the cipher only
//   kvorvein-receive-bench --benchmark_filter=ReceivePath   the listeners, ring and worker only
//
// A person runs it and reads the figures; nothing here asserts a speed.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/card_listener.h"
#include "core/device_cipher.h"
#include "core/device_table.h"
#include "core/ethern_thread.h"
#include "core/link_options.h"
#include "core/timing.h"
#include "core/udp_ring.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ---- Decipher ----------------------------------------------------------------------------------

// A registered device as the server holds it (the same fields load_bench's DeviceFor fills).
kv::DeviceRecord Device() {
    kv::DeviceRecord record;
    std::memset(&record, 0, sizeof record);
    record.C_Used = 1;
    for (int i = 0; i < 10; ++i) record.C_Key[i] = static_cast<std::uint8_t>(0x5A + i * 13);
    record.C_Num[0] = 0x01;
    record.C_Num[1] = 0x02;
    record.C_Num[2] = 0x03;
    record.C_iTransm = 100000u;
    record.C_iResiv = 200000u;
    return record;
}

// The panel's side enciphers `count` frames of `length` with consecutive counters, starting at
// the server's receive counter, so each is deciphered at the first try, as a panel in step would.
std::vector<kv::Frame> PanelBatch(const kv::DeviceRecord& server, std::uint8_t length,
                                  std::size_t count) {
    kv::DeviceRecord panel = server;
    panel.C_iTransm = server.C_iResiv;
    std::vector<kv::Frame> batch(count);
    for (std::size_t n = 0; n < count; ++n) {
        kv::Frame& frame = batch[n];
        frame[0] = kv::MarkerService;
        frame[1] = length;
        for (int i = 2; i <= length; ++i) frame[i] = static_cast<std::uint8_t>(i * 37 + n);
        kv::PutCrc(frame);
        kv::EncryptBuff_CBC(frame, panel);
    }
    return batch;
}

void BM_Decipher(benchmark::State& state) {
    const auto length = static_cast<std::uint8_t>(state.range(0));
    constexpr std::size_t Batch = 1024;

    kv::DeviceRecord server = Device();
    const std::uint32_t firstCounter = server.C_iResiv;
    const std::vector<kv::Frame> batch = PanelBatch(server, length, Batch);

    std::uint64_t failed = 0;
    std::size_t n = 0;
    kv::Frame work;
    for (auto _ : state) {
        if (n == Batch) {
            // One store per 1024 frames: back to the counter the batch starts from.
            n = 0;
            server.C_iResiv = firstCounter;
        }
        work = batch[n];
        kv::DecryptBuff_CBC(work, server);
        benchmark::DoNotOptimize(work.data());
        // The counter advances only when the CRC matched.
        failed += server.C_iResiv != firstCounter + n + 1;
        ++n;
    }
    if (failed != 0) state.SkipWithError("a frame failed to decipher");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_Decipher)->ArgName("L")->Arg(7)->Arg(124);

// The same as the worker deciphers: through a slot of the table, taking Lock per frame, with the
// slot's expanded key kept beside the table.
void BM_DecipherSlot(benchmark::State& state) {
    const auto length = static_cast<std::uint8_t>(state.range(0));
    constexpr std::size_t Batch = 1024;

    kv::TBuffClient owner;
    const kv::DeviceRecord device = Device();
    {
        kv::TableAccess table = owner.Access();
        table[0] = device;
    }
    const std::uint32_t firstCounter = device.C_iResiv;
    const std::vector<kv::Frame> batch = PanelBatch(device, length, Batch);

    std::uint64_t failed = 0;
    std::size_t n = 0;
    kv::Frame work;
    for (auto _ : state) {
        kv::TableAccess table = owner.Access();
        if (n == Batch) {
            n = 0;
            table[0].C_iResiv = firstCounter;
        }
        work = batch[n];
        kv::DecryptBuff_CBC(work, table, 0);
        benchmark::DoNotOptimize(work.data());
        failed += table[0].C_iResiv != firstCounter + n + 1;
        ++n;
    }
    if (failed != 0) state.SkipWithError("a frame failed to decipher");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_DecipherSlot)->ArgName("L")->Arg(7)->Arg(124);

// ---- Listeners, ring and worker ----------------------------------------------------------------

constexpr double SendSeconds = 3.0;
constexpr std::size_t DatagramSize = 16;

// The dispatcher: counts the entries of each card and does nothing else.
class CountingHandlers final : public kv::LinkHandlers {
public:
    void HandlerEthernetRead(kv::TableAccess&, kv::UdpEntry& entry) override {
        perCard[entry.card % kv::CardCount].fetch_add(1, std::memory_order_relaxed);
    }
    void ResendPendingRequests(kv::TableAccess&) override {}
    void CheckDuplicateNumber(kv::TableAccess&) override {}

    std::uint64_t Total() const {
        std::uint64_t total = 0;
        for (const auto& count : perCard) total += count.load(std::memory_order_relaxed);
        return total;
    }

    std::array<std::atomic<std::uint64_t>, kv::CardCount> perCard{};
};

// The kernel's count of UDP datagrams dropped for a full receive buffer (whole machine).
std::uint64_t KernelRcvbufErrors() {
    std::ifstream snmp("/proc/net/snmp");
    std::string header;
    std::string values;
    while (std::getline(snmp, header) && std::getline(snmp, values)) {
        if (header.rfind("Udp:", 0) != 0) continue;
        std::istringstream names(header);
        std::istringstream numbers(values);
        std::string name;
        std::string number;
        while (names >> name && numbers >> number) {
            if (name == "RcvbufErrors") return std::stoull(number);
        }
    }
    return 0;
}

struct SenderResult {
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
};

// One card's sender: its own socket, connected to the listener, sending until told to stop.
void Send(std::uint16_t port, const std::atomic<bool>& go, const std::atomic<bool>& stop,
          SenderResult& result) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        result.failed = 1;
        if (fd >= 0) ::close(fd);
        return;
    }
    std::array<std::uint8_t, DatagramSize> datagram{};
    datagram[0] = kv::MarkerLink;
    datagram[1] = DatagramSize - 2;
    while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
    while (!stop.load(std::memory_order_relaxed)) {
        if (::send(fd, datagram.data(), datagram.size(), 0) == DatagramSize)
            ++result.sent;
        else
            ++result.failed;
    }
    ::close(fd);
}

void BM_ReceivePath(benchmark::State& state) {
    const auto sendingCards = static_cast<std::size_t>(state.range(0));

    auto ring = std::make_unique<kv::UdpRing>();
    kv::TBuffClient table;
    kv::LinkOptions options;
    kv::Timing timing;
    CountingHandlers handlers;
    kv::TEthernThread worker(*ring, table, options, handlers, timing);
    // Declared after the worker: the listeners, which wake it, are destroyed first.
    std::array<std::unique_ptr<kv::CardListener>, kv::CardCount> listeners;
    for (std::uint8_t card = 0; card < kv::CardCount; ++card) {
        listeners[card] = std::make_unique<kv::CardListener>(card, *ring, [&] { worker.Wake(); });
        std::string error;
        if (!listeners[card]->Start("127.0.0.1", 0, error)) {
            state.SkipWithError(("listener bind: " + error).c_str());
            return;
        }
    }
    worker.Start();

    for (auto _ : state) {
        const std::uint64_t kernelDropsBefore = KernelRcvbufErrors();
        std::atomic<bool> go{false};
        std::atomic<bool> stop{false};
        std::vector<SenderResult> results(sendingCards);
        std::vector<std::thread> senders;
        for (std::size_t card = 0; card < sendingCards; ++card) {
            senders.emplace_back(Send, listeners[card]->Port(), std::cref(go), std::cref(stop),
                                 std::ref(results[card]));
        }
        const auto start = Clock::now();
        go.store(true, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::duration<double>(SendSeconds));
        stop.store(true, std::memory_order_relaxed);
        const std::uint64_t handledInWindow = handlers.Total();
        const double window = std::chrono::duration<double>(Clock::now() - start).count();
        for (auto& sender : senders) sender.join();

        // Let the backlog in the socket buffers and the ring drain: done when nothing more has
        // been handled for 200 ms (at most 10 s).
        std::uint64_t handled = handlers.Total();
        int quiet = 0;
        for (const auto deadline = Clock::now() + 10s; quiet < 4 && Clock::now() < deadline;) {
            std::this_thread::sleep_for(50ms);
            const std::uint64_t now = handlers.Total();
            quiet = now == handled && ring->Empty() ? quiet + 1 : 0;
            handled = now;
        }
        state.SetIterationTime(window);

        std::uint64_t sent = 0;
        std::uint64_t failed = 0;
        for (const SenderResult& r : results) {
            sent += r.sent;
            failed += r.failed;
        }
        const std::uint64_t ringLost = ring->Dropped();
        state.counters["handled/s"] = static_cast<double>(handledInWindow) / window;
        state.counters["sent/s"] = static_cast<double>(sent) / window;
        state.counters["sent"] = static_cast<double>(sent);
        state.counters["handled"] = static_cast<double>(handled);
        state.counters["ring_lost"] = static_cast<double>(ringLost);
        state.counters["other_lost"] = static_cast<double>(sent) - static_cast<double>(handled) -
                                       static_cast<double>(ringLost);
        state.counters["kernel_rcvbuf_drops"] =
            static_cast<double>(KernelRcvbufErrors() - kernelDropsBefore);
        for (std::size_t card = 0; card < kv::CardCount; ++card) {
            state.counters["handled_c" + std::to_string(card)] =
                static_cast<double>(handlers.perCard[card].load());
        }
        if (failed != 0) state.SetLabel(std::to_string(failed) + " sends failed");
    }

    for (auto& listener : listeners) listener->Stop();
    worker.Stop();
}
BENCHMARK(BM_ReceivePath)
    ->ArgName("cards")
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
