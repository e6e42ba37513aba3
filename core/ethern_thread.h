#pragma once
// The Ethernet worker: empties the receive ring one entry per pass through the dispatcher and
// runs the once-a-second work (resends every tick, link supervision every eleventh tick).
// Everything it does with the table it does holding Lock. It sleeps only while there is nothing
// to do: every datagram, tick and stop request wakes it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "core/device_table.h"
#include "core/link_options.h"
#include "core/timing.h"
#include "core/udp_ring.h"
#include "core/wake_signal.h"

namespace kv {

// What the worker calls, each with Lock held.
class LinkHandlers {
public:
    virtual ~LinkHandlers() = default;
    // Handles one datagram taken from the ring.
    virtual void HandlerEthernetRead(TableAccess& table, UdpEntry& CurrentEntry) = 0;
    virtual void ResendPendingRequests(TableAccess& table) = 0;
    virtual void CheckDuplicateNumber(TableAccess& table) = 0;
    // On the worker's thread, without Lock: as it starts and as it ends, and after each piece
    // of work under Lock, so that what it sent there leaves before it goes on: WorkerCaughtUp
    // when nothing else waits in the ring, WorkerBusy when more does.
    virtual void WorkerStarting() {}
    virtual void WorkerCaughtUp() {}
    virtual void WorkerBusy() {}
    virtual void WorkerEnding() {}
};

class TEthernThread {
public:
    TEthernThread(UdpRing& ring, TBuffClient& table, LinkOptions& options, LinkHandlers& handlers,
                  const Timing& timing);
    ~TEthernThread();
    TEthernThread(const TEthernThread&) = delete;
    TEthernThread& operator=(const TEthernThread&) = delete;

    void Start();
    // Asks the loop to end and joins it.
    void Stop();

    // Wakes the worker: a datagram was published, or a flag it polls was set.
    void Wake() { wake_.Notify(); }

    // The one-second tick (the main window's timer): sets FlI_GivTimer and wakes the worker.
    void Tick() {
        FlI_GivTimer.store(1);
        Wake();
    }

    // True while alarms are held back for lack of Internet; the supervision then counts no
    // silence. Set before Start.
    std::function<bool()> AlarmsBlockedNoInternet;

    std::atomic<std::uint8_t> FlI_GivTimer{0};
    // Passes handled since the start, for tests and the load benchmark.
    std::atomic<std::uint64_t> HandledEntries{0};
    std::atomic<std::uint64_t> HandledTicks{0};

private:
    void Execute(std::stop_token stop);
    bool WorkWaiting() const;
    void PassOnSends();

    UdpRing& ring_;
    TBuffClient& table_;
    LinkOptions& options_;
    LinkHandlers& handlers_;
    const Timing& timing_;
    WakeSignal wake_;
    std::uint8_t SuperviseTick = 0;  // worker thread only
    UdpEntry CurrentEntry;           // worker thread only
    std::jthread thread_;
};

}  // namespace kv
