// Load on the panel link, with every answer checked. A full table of registered devices whose
// panels (the load generator, with its own copy of the frames and the cipher) send keep-alives
// and events over loopback; each answer is deciphered with the panel's key and counter and
// checked whole, and counted right, wrong (the first few printed in hex) or missing. A bare UDP
// echo server measured in the same run on the same machine is the ceiling loopback allows.
// Exit status: 0 when every answer was right, 1 when any was wrong, 2 for a bad command line,
// 3 when a storm did not complete.
//
//   kvorvein-load-bench [--mode closed|open|sweep|mix|storm|drain] [--station none|surgard|serial]
//                       [options]
//
//   closed   closed loop, echo server then relay: each client keeps --window frames in flight
//            (4 x 48 by default stays below the receive ring's 255 entries; --window 128
//            overruns it). Each panel sends nine keep-alives to one event.
//   open     open loop at --rate frames/s over all clients, echo server then relay.
//   sweep    measures the echo server's closed-loop rate, then runs echo server and relay in
//            open loop at --steps per cent of it (default 25,50,75,100,125).
//   mix      closed loop with events heavy enough to fill station queues: every eighth frame
//            is an event from one of 64 hot panels per client, the rest as in closed. Nothing
//            drains the queues here, so the ninth event of a panel is refused without an
//            acknowledgement as the link requires; those are counted as refused, not as losses.
//   storm    every panel registers again at once and is done when its first keep-alive under
//            its new key is acknowledged; before it, the same number of keep-alives at once as a
//            baseline. The table holds one slot beyond the panels while there is room for it;
//            with 65534 panels (the default) it is full, as a city's table is.
//   drain    with a station (--station): one event queued for every device, then --seconds of
//            the station side taking them; lines (Sur-Gard) or events (serial) per second.
//
//   --station K       runs the station thread beside the panel link as the program does:
//                     none (default); surgard: the Sur-Gard output over TCP to a loopback
//                     receiver that acknowledges every line at once; serial: a simulated station
//                     on the serial pair polling addresses 1..255 and acknowledging every event.
//                     Before the runs, --seconds of the idle table; after each run (and the
//                     idle one) a line with the time the station thread held Lock per pass of
//                     its loop (mean, longest, share of the time), lines or events delivered per
//                     second, events the server refused for a full queue, and the devices whose
//                     queue is full at the end. A queue that the station drains makes it
//                     unpredictable whether a panel's later event finds room, and the Sur-Gard
//                     output's test events (one for each fresh keep-alive) share the queues
//                     with the panels' events: such events are counted under refused after
//                     '+' when they draw no answer, never as missing.
//
//   --panels N        registered devices (default 65534)
//   --seconds S       length of each run (default 5)
//   --clients C       client sockets and threads (default 4; storm 8)
//   --window W        closed loop: frames in flight per client (default 48)
//   --rate R          open: offered frames per second
//   --steps P,P,...   sweep: offered rates in per cent of the echo server's
//   --timeout-ms T    a request unanswered this long is missing (default 1000)
//   --retry-ms T      storm: a panel repeats an unanswered request after T (+0..25 %) ms
//                     (default 1000)
//   --storm-limit S   storm: give up after S seconds (default 120)
//   --plant-wrong-counter K
//            a planted fault to show that the checks bite: before the relay runs, the
//            server's send counter of K devices is set one back, so their next answers are
//            enciphered with a counter the panel must refuse. The run must fail.
//
// Columns: offered and answered frames per second; answers right and wrong; missing (an answer
// was due and never came); refused (events beyond a full station queue, plus those that met a
// queue perhaps full, after '+'); datagrams lost in the receive ring (the link's own counter),
// in the server socket's buffer and in the clients' buffers (/proc/net/udp); answer times in
// microseconds from the moment the frame was due.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/echo_server.h"
#include "bench/load_generator.h"
#include "bench/load_panels.h"
#include "bench/load_station.h"
#include "bench/registration_storm.h"
#include "bench/udp_drops.h"
#include "core/frame.h"
#include "core/panel_link.h"
#include "core/station_queue.h"

namespace {

using kv::bench::LoadPanel;
using kv::bench::RunFigures;

struct Options {
    std::string mode = "closed";
    int panels = 0;  // 0: the default, a full table
    double seconds = 5;
    int clients = 0;
    int window = 48;
    double rate = 0;
    std::vector<double> steps = {25, 50, 75, 100, 125};
    int timeoutMs = 1000;
    int retryMs = 1000;
    double stormLimit = 120;
    int plantWrongCounter = 0;
    kv::bench::StationKind station = kv::bench::StationKind::None;
};

void Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--mode closed|open|sweep|mix|storm] [--panels N] [--seconds S]\n"
                 "       [--clients C] [--window W] [--rate R] [--steps P,P,...] [--timeout-ms T]\n"
                 "       [--retry-ms T] [--storm-limit S] [--plant-wrong-counter K]\n"
                 "       [--station none|surgard|serial]\n",
                 program);
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string text = argv[i + 1];
        const double value = std::atof(text.c_str());
        if (name == "--mode") {
            options.mode = text;
        } else if (name == "--panels") {
            options.panels = std::clamp(static_cast<int>(value), 1, 65534);
        } else if (name == "--seconds") {
            options.seconds = value;
        } else if (name == "--clients") {
            options.clients = std::max(1, static_cast<int>(value));
        } else if (name == "--window") {
            options.window = std::max(1, static_cast<int>(value));
        } else if (name == "--rate") {
            options.rate = value;
        } else if (name == "--steps") {
            options.steps.clear();
            std::size_t at = 0;
            while (at < text.size()) {
                options.steps.push_back(std::atof(text.c_str() + at));
                const auto comma = text.find(',', at);
                at = comma == std::string::npos ? text.size() : comma + 1;
            }
        } else if (name == "--timeout-ms") {
            options.timeoutMs = std::max(1, static_cast<int>(value));
        } else if (name == "--retry-ms") {
            options.retryMs = std::max(1, static_cast<int>(value));
        } else if (name == "--storm-limit") {
            options.stormLimit = value;
        } else if (name == "--plant-wrong-counter") {
            options.plantWrongCounter = std::max(0, static_cast<int>(value));
        } else if (name == "--station") {
            bool ok = false;
            options.station = kv::bench::ParseStationKind(text, ok);
            if (!ok) return false;
        } else {
            return false;
        }
    }
    if (argc % 2 == 0) return false;
    const bool storm = options.mode == "storm";
    if (options.panels == 0) options.panels = 65534;
    if (options.clients == 0) options.clients = storm ? 8 : 4;
    if (options.mode == "open" && options.rate <= 0) return false;
    if (options.mode == "drain" && options.station == kv::bench::StationKind::None) return false;
    return options.mode == "closed" || options.mode == "open" || options.mode == "sweep" ||
           options.mode == "mix" || options.mode == "drain" || storm;
}

// The server with a full table of the panels' devices, each at the address its client uses.
// Counts the log lines of events refused for a full station queue; everything else goes nowhere.
class CountingNotifier final : public kv::Notifier {
public:
    void LogLine(const std::string& line) override {
        if (line.find("Переполнение Буфера") != std::string::npos) refused.fetch_add(1);
    }
    void TrafficLine(const std::string&) override {}
    void RefreshRow(std::uint16_t) override {}
    void DeviceTableReloaded(bool) override {}
    void ConfigFrame(const kv::CopyDataFrame&) override {}
    std::atomic<std::uint64_t> refused{0};
};

struct Server {
    CountingNotifier notifier;
    kv::PanelLink link{notifier};

    bool Start(const std::vector<LoadPanel>& panels, const kv::bench::LoadClients& clients) {
        {
            kv::TableAccess table = link.table.Access();
            // One slot beyond the panels stays free while the table can hold it: a registration
            // needs it while it runs.
            table.Resize(std::min<std::size_t>(panels.size() + 1, kv::MaxTableLength));
            for (std::size_t i = 0; i < panels.size(); ++i) {
                const LoadPanel& panel = panels[i];
                kv::DeviceRecord& record = table[panel.slot];
                std::memset(&record, 0, sizeof record);
                record.C_Used = 1;
                kv::SetIpText(record, "127.0.0.1");
                record.C_Port = clients.PortOf(i);
                std::memcpy(record.C_Num, panel.number.data(), 3);
                std::memcpy(record.C_Key, panel.key.data(), 10);
                std::memcpy(record.C_Ident, panel.id.data(), 2);
                // The server sends with the counter the panel receives with, and the other way.
                record.C_iTransm = panel.receiveCounter;
                record.C_iResiv = panel.sendCounter;
            }
        }
        std::string error;
        if (!link.StartCard(0, "127.0.0.1", 0, error)) {
            std::fprintf(stderr, "server bind: %s\n", error.c_str());
            return false;
        }
        link.StartWorker();
        return true;
    }

    // The planted fault: K devices' send counters one back, behind the panels' backs.
    void PlantWrongCounter(int count, std::size_t panels) {
        kv::TableAccess table = link.table.Access();
        for (int k = 0; k < count; ++k) {
            const std::size_t slot =
                static_cast<std::size_t>(k) * panels / static_cast<std::size_t>(count);
            table[slot].C_iTransm -= 1;
        }
    }
};

struct Totals {
    std::uint64_t wrong = 0;
};

void Heading() {
    std::printf("%-18s %10s %10s %9s %6s %8s %13s %7s %8s %8s %8s %8s %8s\n", "", "offered/s",
                "answered/s", "right", "wrong", "missing", "refused", "ring", "srv-sock",
                "cli-sock", "p50 us", "p99 us", "p99.9 us");
}

void Row(const std::string& name, const RunFigures& r, const std::string& ring,
         std::uint64_t serverDrops, std::uint64_t clientDrops) {
    const std::string refused =
        std::to_string(r.refused) + (r.refusedOrLost ? "+" + std::to_string(r.refusedOrLost) : "");
    std::printf("%-18s %10.0f %10.0f %9llu %6llu %8llu %13s %7s %8llu %8llu %8.1f %8.1f %8.1f\n",
                name.c_str(), r.OfferedRate(), r.AnsweredRate(),
                static_cast<unsigned long long>(r.right), static_cast<unsigned long long>(r.wrong),
                static_cast<unsigned long long>(r.missing), refused.c_str(), ring.c_str(),
                static_cast<unsigned long long>(serverDrops),
                static_cast<unsigned long long>(clientDrops), r.Percentile(0.50),
                r.Percentile(0.99), r.Percentile(0.999));
    if (r.sendErrors || r.retired || r.lateSends) {
        std::printf(
            "%-18s send errors %llu, panels retired after six silent frames %llu, "
            "frames sent over 1 ms late %llu\n",
            "", static_cast<unsigned long long>(r.sendErrors),
            static_cast<unsigned long long>(r.retired),
            static_cast<unsigned long long>(r.lateSends));
    }
    std::fflush(stdout);
}

// The station side's figures between two snapshots taken `seconds` apart.
void StationRow(const std::string& name, const kv::bench::StationCounters& before,
                const kv::bench::StationCounters& after, double seconds, std::size_t fullQueues,
                kv::bench::StationKind kind) {
    const std::uint64_t calls = after.calls - before.calls;
    const double heldUs = static_cast<double>(after.heldNs - before.heldNs) / 1000;
    std::printf(
        "%-18s station %s: Lock held per pass %.1f us mean, %.1f us longest, %.2f %% of the time "
        "(%llu passes); %s delivered %.0f/s; events refused %llu; queues full at the end %zu\n",
        name.c_str(), kv::bench::StationKindName(kind), calls ? heldUs / calls : 0.0,
        static_cast<double>(after.maxHeldNs) / 1000, seconds > 0 ? heldUs / (seconds * 1e4) : 0.0,
        static_cast<unsigned long long>(calls),
        kind == kv::bench::StationKind::Serial ? "events" : "lines",
        seconds > 0 ? static_cast<double>(after.delivered - before.delivered) / seconds : 0.0,
        static_cast<unsigned long long>(after.refused - before.refused), fullQueues);
    std::fflush(stdout);
}

class Runner {
public:
    Runner(Server& server, kv::bench::LoadClients& clients, std::vector<LoadPanel>& panels,
           kv::bench::StationSide* station, kv::bench::StationKind kind)
        : server_(server), clients_(clients), panels_(panels), station_(station), kind_(kind) {}

    RunFigures Echo(const std::string& name, const kv::bench::LoadSettings& settings) {
        std::vector<LoadPanel> copy = panels_;  // the server never sees these frames
        const auto serverBefore = kv::bench::SocketDrops({echo_.Port()});
        const auto clientBefore = kv::bench::SocketDrops(clients_.Ports());
        RunFigures r = clients_.Run(echo_.Port(), kv::bench::Target::Echo, settings, copy);
        Row(name, r, "-", kv::bench::SocketDrops({echo_.Port()}) - serverBefore,
            kv::bench::SocketDrops(clients_.Ports()) - clientBefore);
        totals.wrong += r.wrong;
        return r;
    }

    RunFigures Relay(const std::string& name, const kv::bench::LoadSettings& settings) {
        const std::uint16_t port = server_.link.CardPort(0);
        const auto ringBefore = server_.link.ring().Dropped();
        const auto byWorkerBefore = server_.link.sender.SentByWorker();
        const auto serverBefore = kv::bench::SocketDrops({port});
        const auto clientBefore = kv::bench::SocketDrops(clients_.Ports());
        kv::bench::StationCounters stationBefore;
        if (station_) {
            station_->ResetMaxHeld();
            stationBefore = station_->Counters();
        }
        const auto started = kv::bench::Clock::now();
        RunFigures r = clients_.Run(port, kv::bench::Target::Relay, settings, panels_);
        if (station_) {
            StationRow(name, stationBefore, station_->Counters(),
                       std::chrono::duration<double>(kv::bench::Clock::now() - started).count(),
                       station_->FullQueues(), kind_);
        }
        Row(name, r, std::to_string(server_.link.ring().Dropped() - ringBefore),
            kv::bench::SocketDrops({port}) - serverBefore,
            kv::bench::SocketDrops(clients_.Ports()) - clientBefore);
        std::printf(
            "%-18s answers sent by the worker itself (caught up with the ring) %llu\n", "",
            static_cast<unsigned long long>(server_.link.sender.SentByWorker() - byWorkerBefore));
        totals.wrong += r.wrong;
        return r;
    }

    Totals totals;

private:
    Server& server_;
    kv::bench::LoadClients& clients_;
    std::vector<LoadPanel>& panels_;
    kv::bench::StationSide* station_;
    kv::bench::StationKind kind_;
    kv::bench::EchoServer echo_;
};

// The station side with nothing to do for `seconds`.
void IdleStation(kv::bench::StationSide& station, double seconds, kv::bench::StationKind kind) {
    station.ResetMaxHeld();
    const auto before = station.Counters();
    const auto started = kv::bench::Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    StationRow("idle table", before, station.Counters(),
               std::chrono::duration<double>(kv::bench::Clock::now() - started).count(),
               station.FullQueues(), kind);
}

// One event queued for every device, then the station side takes them for `seconds`.
void Drain(Server& server, kv::bench::StationSide& station, double seconds,
           kv::bench::StationKind kind) {
    {
        kv::TableAccess table = server.link.table.Access();
        const kv::TableAccess& view = table;
        for (std::size_t slot = 0; slot < table.Length(); ++slot) {
            const kv::DeviceRecord& record = view[slot];
            if (record.C_Used == 0) continue;
            // The test event a fresh keep-alive queues while the Sur-Gard output runs; for the
            // serial station (which drops it as a repeat) a panel event with a fresh sequence.
            kv::Frame event = kv::EvtKeepAliveTest(record);
            if (kind == kv::bench::StationKind::Serial) {
                event[6] = 0x00;
                event[7] = static_cast<std::uint8_t>(record.C_EventSeq + 1);
                event[8] = 0x81;
                kv::PutCrc(event);
            }
            kv::PutStationEvent(server.link.context, table, static_cast<std::uint16_t>(slot),
                                event);
        }
    }
    station.ResetMaxHeld();
    const auto before = station.Counters();
    const auto started = kv::bench::Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    StationRow("drain", before, station.Counters(),
               std::chrono::duration<double>(kv::bench::Clock::now() - started).count(),
               station.FullQueues(), kind);
}

void StormRow(const char* name, const kv::bench::StormFigures& f) {
    std::printf("%-14s %8s %9.2f %8llu %9llu %9llu %9llu %9llu %8llu %6llu\n", name,
                f.complete ? "yes" : "NO", f.seconds, static_cast<unsigned long long>(f.done),
                static_cast<unsigned long long>(f.requests),
                static_cast<unsigned long long>(f.repeats),
                static_cast<unsigned long long>(f.knownLost),
                static_cast<unsigned long long>(f.lateAnswers),
                static_cast<unsigned long long>(f.reRegistrations),
                static_cast<unsigned long long>(f.wrong));
    std::fflush(stdout);
}

int RunStorms(const Options& options, Server& server, kv::bench::LoadClients& clients,
              std::vector<LoadPanel>& panels) {
    kv::bench::StormSettings settings;
    settings.retry = std::chrono::milliseconds(options.retryMs);
    settings.limitSeconds = options.stormLimit;
    std::printf("storm: %zu panels in a table of %zu slots, %zu clients, retry after %d ms\n",
                panels.size(), std::min<std::size_t>(panels.size() + 1, kv::MaxTableLength),
                clients.Count(), options.retryMs);
    std::printf("%-14s %8s %9s %8s %9s %9s %9s %9s %8s %6s\n", "", "complete", "seconds", "done",
                "requests", "repeated", "lost", "late", "re-reg", "wrong");
    const std::uint16_t port = server.link.CardPort(0);
    std::uint64_t wrong = 0;
    bool complete = true;
    for (const auto kind : {kv::bench::StormKind::KeepAlive, kv::bench::StormKind::Registration}) {
        const auto ringBefore = server.link.ring().Dropped();
        const auto socketBefore = kv::bench::SocketDrops({port});
        const auto figures = kv::bench::RunStorm(kind, clients, port, panels, settings);
        StormRow(kind == kv::bench::StormKind::KeepAlive ? "keep-alives" : "registrations",
                 figures);
        std::printf("%-14s ring lost %llu, server socket lost %llu\n", "",
                    static_cast<unsigned long long>(server.link.ring().Dropped() - ringBefore),
                    static_cast<unsigned long long>(kv::bench::SocketDrops({port}) - socketBefore));
        wrong += figures.wrong;
        complete = complete && figures.complete;
    }
    if (wrong > 0) {
        std::printf("FAILED: %llu wrong answers\n", static_cast<unsigned long long>(wrong));
        return 1;
    }
    if (!complete) {
        std::printf("FAILED: the storm did not complete within %.0f s\n", options.stormLimit);
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        Usage(argv[0]);
        return 2;
    }
    std::vector<LoadPanel> panels;
    panels.reserve(static_cast<std::size_t>(options.panels));
    for (int slot = 0; slot < options.panels; ++slot)
        panels.push_back(kv::bench::MakePanel(static_cast<std::uint16_t>(slot)));
    kv::bench::LoadClients clients(options.clients);
    Server server;
    if (!server.Start(panels, clients)) return 1;
    if (options.plantWrongCounter > 0) {
        std::printf("planted fault: %d devices answer with a send counter one back\n",
                    options.plantWrongCounter);
        server.PlantWrongCounter(options.plantWrongCounter, panels.size());
    }

    std::unique_ptr<kv::bench::StationSide> station;
    if (options.station != kv::bench::StationKind::None) {
        station = std::make_unique<kv::bench::StationSide>(server.link, options.station,
                                                           server.notifier.refused);
        std::printf("station side: %s\n", kv::bench::StationKindName(options.station));
        IdleStation(*station, options.seconds, options.station);
    }
    if (options.mode == "drain") {
        Drain(server, *station, options.seconds, options.station);
        station.reset();
        server.link.Stop();
        return 0;
    }

    if (options.mode == "storm") {
        const int status = RunStorms(options, server, clients, panels);
        station.reset();
        server.link.Stop();
        return status;
    }

    kv::bench::LoadSettings settings;
    settings.seconds = options.seconds;
    settings.window = options.window;
    settings.timeout = std::chrono::milliseconds(options.timeoutMs);
    settings.eventHeavy = options.mode == "mix";
    settings.queuesDrained = options.station != kv::bench::StationKind::None;
    settings.serverEventsQueued = options.station == kv::bench::StationKind::SurGard;
    std::printf("%d registered devices, %d clients, %.1f s per run\n", options.panels,
                options.clients, options.seconds);
    Runner runner(server, clients, panels, station.get(), options.station);

    if (options.mode == "closed" || options.mode == "mix") {
        std::printf("closed loop, %d in flight per client%s\n", options.window,
                    settings.eventHeavy ? ", event-heavy mix" : "");
        Heading();
        runner.Echo("echo server", settings);
        runner.Relay("relay server", settings);
    } else if (options.mode == "open") {
        settings.openLoop = true;
        settings.offeredRate = options.rate;
        std::printf("open loop at %.0f frames/s\n", options.rate);
        Heading();
        runner.Echo("echo server", settings);
        runner.Relay("relay server", settings);
    } else {
        std::printf("echo server's closed-loop rate, %d in flight per client\n", options.window);
        Heading();
        const double echoRate = runner.Echo("echo closed loop", settings).AnsweredRate();
        settings.openLoop = true;
        for (const double step : options.steps) {
            settings.offeredRate = echoRate * step / 100;
            char name[32];
            std::snprintf(name, sizeof name, "echo %3.0f %%", step);
            runner.Echo(name, settings);
            std::snprintf(name, sizeof name, "relay %3.0f %%", step);
            runner.Relay(name, settings);
        }
    }
    station.reset();
    server.link.Stop();
    if (runner.totals.wrong > 0) {
        std::printf("FAILED: %llu wrong answers (first %llu shown above)\n",
                    static_cast<unsigned long long>(runner.totals.wrong),
                    static_cast<unsigned long long>(kv::bench::WrongAnswersPrinted()));
        return 1;
    }
    return 0;
}
