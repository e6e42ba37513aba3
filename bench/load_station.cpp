/*
 * Sets up the station side of a bench run beside a panel link whose worker already runs, in one of
 * three shapes: no station, a Sur-Gard converter sending over TCP to a loopback receiver in this
 * process, or a serial station port on a virtual pair whose partner end a simulated station drives
 * from a polling thread. Parts owns every piece and tears the pieces down in a fixed order, so no
 * thread outlives what it uses. The station thread is built and started last, once its hooks and
 * port exist. Counters reads its lock-hold figures and the delivered count of whichever side was
 * chosen.
 */
#include "bench/load_station.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/station_queue.h"
#include "platform/debug_sink.h"
#include "platform/serial_port.h"
#include "platform/virtual_pair.h"
#include "station/com_thread.h"
#include "station/station_port.h"
#include "station/surgard_converter.h"
#include "tests/support/sim_station.h"

namespace kv::bench {

namespace {

using namespace std::chrono_literals;

// A Sur-Gard receiver on loopback that answers every line (ending in 0x14) with ACK at once.
class AckingReceiver {
public:
    // Binds to loopback port 0 so the kernel picks a free port, then reads that port back with
    // getsockname; any failing step throws before the serving thread exists.
    AckingReceiver() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listen_, 4) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("receiver: no listening socket");
        }
        port_ = ntohs(address.sin_port);
        // Started last, once listen_ and port_ are set, because Serve polls the listening socket
        // at once.
        thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }
    // Serve sees the stop request within one 50 ms poll timeout, so the join waits about that long
    // at most; the listening socket is closed only after nothing polls it.
    ~AckingReceiver() {
        thread_.request_stop();
        thread_.join();
        ::close(listen_);
    }
    std::uint16_t Port() const { return port_; }
    std::uint64_t Lines() const { return lines_.load(); }

private:
    // Serves one peer at a time, and a new connection replaces the old one; while there is no peer
    // only the listening socket is polled.
    void Serve(std::stop_token stop) {
        int peer = -1;
        char buffer[4096];
        while (!stop.stop_requested()) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {peer, POLLIN, 0}};
            if (::poll(fds, peer < 0 ? 1 : 2, 50) <= 0) continue;
            // A pending connection is taken first and the loop restarts, so the peer's data is
            // read on a later pass.
            if (fds[0].revents & POLLIN) {
                const int fresh = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fresh >= 0) {
                    if (peer >= 0) ::close(peer);
                    peer = fresh;
                }
                continue;
            }
            // Hang-up and error also lead to recv, which then returns zero or less and the peer is
            // closed.
            if (peer < 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(peer);
                peer = -1;
                continue;
            }
            // One ACK per 0x14 byte in the chunk, so a chunk holding three lines gets three ACKs;
            // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE, and
            // only a sent ACK is counted.
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != 0x14) continue;
                const char ack = 0x06;
                if (::send(peer, &ack, 1, MSG_NOSIGNAL) == 1) lines_.fetch_add(1);
            }
        }
        if (peer >= 0) ::close(peer);
    }

    int listen_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because Lines() reads it from other threads while Serve adds to it.
    std::atomic<std::uint64_t> lines_{0};
    std::jthread thread_;
};

std::filesystem::path MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-station-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the directory, so the returned path names a
    // new, empty folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    return pattern;
}

}  // namespace

// Members are built in declaration order, the folder first and then the virtual pairs inside it;
// the rest start empty and the StationSide constructor fills them according to the kind.
struct StationSide::Parts {
    std::filesystem::path folder = MakeFolder();
    platform::VirtualPairs pairs{folder};
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Debug output is written to /dev/null and so discarded.
    platform::DebugSink debug{devNull, [] { return platform::DebugSink::Clock::now(); }};
    station::StationHooks hooks;
    station::InternetChange internet;
    std::unique_ptr<AckingReceiver> receiver;
    std::unique_ptr<station::TSurGardConverter> converter;
    platform::SerialPort serialPort;
    std::unique_ptr<station::StationPortIo> port;
    std::unique_ptr<test::SimStation> station;
    std::atomic<std::uint64_t> stationEvents{0};
    std::jthread poller;
    std::unique_ptr<station::TCOMThread> com;

    // The station thread stops first, since the hooks it was given call into the converter;
    // assigning an empty jthread requests stop on the poller and joins it before the simulated
    // station it points at is freed.
    ~Parts() {
        if (com) com->Stop();
        poller = std::jthread();
        station.reset();
        // The station thread has ended: nothing hands the converter events any more.
        converter.reset();
        receiver.reset();
        ::close(devNull);
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(folder, ignored);
    }
};

StationSide::StationSide(PanelLink& link, StationKind kind,
                         const std::atomic<std::uint64_t>& refusedLines)
    : link_(link), refusedLines_(refusedLines), parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    LinkOptions& o = link.options;
    // With no station there is no station thread either; Counters then reports only the refused
    // count.
    if (kind == StationKind::None) return;
    if (kind == StationKind::SurGard) {
        p.receiver = std::make_unique<AckingReceiver>();
        p.converter = std::make_unique<station::TSurGardConverter>(p.pairs, p.debug);
        p.converter->SetTransport(station::SurGardTransportTcp);
        p.converter->SetTcpSettings("127.0.0.1", p.receiver->Port());
        p.converter->SetOnOutcome([table = &link.table] { table->StationWork.Notify(); });
        p.converter->SetActive(true);
        station::TSurGardConverter* converter = p.converter.get();
        // The station thread hands each event to the converter; a false AddEvent becomes NoLines.
        p.hooks.SurGardSend = [converter](const Frame& frame, std::size_t length,
                                          std::uint64_t token, std::size_t acknowledgedLines) {
            return converter->AddEvent(frame, length, token, acknowledgedLines)
                       ? station::SurGardHandOver::Queued
                       : station::SurGardHandOver::NoLines;
        };
        p.hooks.SurGardTakeOutcomes = [converter](station::SurGardOutcomes& outcomes) {
            outcomes.generation = converter->Generation();
            converter->TakeOutcomes(outcomes.delivered, outcomes.returned);
        };
        // Captures the link's options by reference, so the filter follows SurGardStarted as it
        // changes: codes 0xD2 through 0xD5 pass only while it is nonzero.
        p.hooks.SurGardEventFilter = [&o](std::uint8_t code) {
            return o.SurGardStarted.load() != 0 && code >= 0xD2 && code <= 0xD5;
        };
        o.SurGardMode = 1;
        o.SurGardStarted = 1;
        // The Sur-Gard path opens no serial line, so the station thread gets a port without one.
        p.port = std::make_unique<station::NoStationPort>();
    } else {
        platform::SerialSettings settings;
        settings.baudRate = 19200;
        // The read interval and the write timeouts come from the link's timing; both read total
        // timeouts are zero.
        settings.readInterval = link.context.timing.stationReadInterval;
        settings.readTotalMultiplier = 0ms;
        settings.readTotalConstant = 0ms;
        settings.writeTotalMultiplier = link.context.timing.stationWriteMultiplier;
        settings.writeTotalConstant = link.context.timing.stationWriteConstant;
        std::string error;
        // Opens the station end of the first virtual pair; its error text goes into the exception.
        if (!platform::OpenStationPort(p.serialPort, p.pairs, "CNCB0", settings, error)) {
            throw std::runtime_error("station port: " + error);
        }
        p.port = std::make_unique<station::SerialStationPort>(p.serialPort);
        p.station = std::make_unique<test::SimStation>(p.folder / platform::PartnerName(0));
        test::SimStation* sim = p.station.get();
        std::atomic<std::uint64_t>* events = &p.stationEvents;
        // Polls addresses 1 through 255 in turn and wraps from 255 to 1, so address 0 is never
        // polled.
        p.poller = std::jthread([sim, events](std::stop_token stop) {
            std::uint8_t address = 1;
            while (!stop.stop_requested()) {
                sim->Poll(address);
                // Answers come within the read interval; an address without devices has none.
                const test::StationRead read = sim->ReadFrame(100ms);
                // An event (type 3, any length: seq at 7) or an Internet state (FE 08 01 A 00 seq
                // ...: seq at 5) awaits an acknowledgement; an idle answer does not.
                const auto& bytes = read.bytes;
                // Any other answer, a timeout included, moves on to the next address.
                const bool event = read.Ok() && bytes.size() >= 10 && bytes[2] == 0x03;
                const bool internet = read.Ok() && bytes.size() == 10 && bytes[2] == 0x01;
                if (event || internet) {
                    // Echoes bytes[3] and the sequence byte the answer's type points to; only
                    // events add to the delivered count.
                    sim->Ack(bytes[3], event ? bytes[7] : bytes[5]);
                    if (event) events->fetch_add(1);
                    continue;  // the same address again: it may hold more
                }
                address = address == 255 ? 1 : static_cast<std::uint8_t>(address + 1);
            }
        });
    }
    // Built the same way for both kinds, from the hooks and port just set up, and started only
    // once all of them exist.
    p.com = std::make_unique<station::TCOMThread>(link.context, link.comInject, *p.port, p.hooks,
                                                  p.internet);
    p.com->Start();
}

// Parts goes first, so the station thread has stopped before the Sur-Gard flags are cleared; they
// are zeroed for every kind.
StationSide::~StationSide() {
    parts_.reset();
    link_.options.SurGardStarted = 0;
    link_.options.SurGardMode = 0;
}

// refused is read in every case, the rest only when a station thread runs; delivered is the
// receiver's acknowledged lines for Sur-Gard, otherwise the events the simulated station
// acknowledged.
StationCounters StationSide::Counters() const {
    StationCounters c;
    c.refused = refusedLines_.load();
    const Parts& p = *parts_;
    if (!p.com) return c;
    c.calls = p.com->LockHeld.calls.load();
    c.heldNs = p.com->LockHeld.totalNs.load();
    c.maxHeldNs = p.com->LockHeld.maxNs.load();
    c.delivered = p.receiver ? p.receiver->Lines() : p.stationEvents.load();
    return c;
}

void StationSide::ResetMaxHeld() {
    if (parts_->com) parts_->com->LockHeld.maxNs.store(0);
}

std::size_t StationSide::FullQueues() const {
    // The table access is held for the whole scan, so the count comes from one state of the table.
    TableAccess table = link_.table.Access();
    const TableAccess& view = table;
    std::size_t full = 0;
    for (const DeviceRecord& record : view.Records()) {
        if (record.C_Used != 0 && record.C_QFull != 0) ++full;
    }
    return full;
}

StationKind ParseStationKind(const std::string& text, bool& ok) {
    // Unknown text sets ok to false and still returns None, so callers must check ok.
    ok = true;
    if (text == "none") return StationKind::None;
    if (text == "surgard") return StationKind::SurGard;
    if (text == "serial") return StationKind::Serial;
    ok = false;
    return StationKind::None;
}

const char* StationKindName(StationKind kind) {
    switch (kind) {
        case StationKind::SurGard:
            return "surgard";
        case StationKind::Serial:
            return "serial";
        case StationKind::None:
            break;
    }
    // Reached only for None, since every other kind returns inside the switch.
    return "none";
}

}  // namespace kv::bench
