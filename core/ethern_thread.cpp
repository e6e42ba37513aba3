/*
 * The Ethernet worker's loop and its start and stop. Each pass handles at most one ring entry,
 * then a pending tick, then a pending duplicate-number check, each under its own table access, and
 * calls PassOnSends after each once the lock is released. The worker sleeps only when WorkWaiting
 * finds none of the three, and Wake or the stop callback ends that sleep.
 */
#include "core/ethern_thread.h"

#include "core/link_supervision.h"

namespace kv {

namespace {
// Supervision runs when the tick counter has reached this value (ticks 11, 22, 33, ...).
constexpr std::uint8_t SupervisionEvery = 10;
}  // namespace

TEthernThread::TEthernThread(UdpRing& ring, TBuffClient& table, LinkOptions& options,
                             LinkHandlers& handlers, const Timing& timing)
    : ring_(ring), table_(table), options_(options), handlers_(handlers), timing_(timing) {}

TEthernThread::~TEthernThread() {
    Stop();
}

void TEthernThread::Start() {
    // Calling Start again while the thread runs does nothing.
    if (thread_.joinable()) return;
    thread_ = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

void TEthernThread::Stop() {
    // Does nothing when the worker was never started or was already joined, so the destructor can
    // always call it.
    if (!thread_.joinable()) return;
    thread_.request_stop();
    Wake();
    thread_.join();
}

bool TEthernThread::WorkWaiting() const {
    // The flag at RegOneTarget[4] asks for the duplicate-number check.
    return !ring_.Empty() || FlI_GivTimer.load() != 0 || options_.RegOneTarget[4].load() != 0;
}

void TEthernThread::PassOnSends() {
    if (ring_.Empty()) {
        handlers_.WorkerCaughtUp();
    } else {
        handlers_.WorkerBusy();
    }
}

void TEthernThread::Execute(std::stop_token stop) {
    // The callback wakes a worker that is asleep in WaitFor as soon as stop is requested.
    std::stop_callback wakeOnStop(stop, [this] { Wake(); });
    handlers_.WorkerStarting();
    while (!stop.stop_requested()) {
        // Only one entry per pass, so a full ring cannot hold back ticks or the duplicate check.
        if (ring_.Take(CurrentEntry)) {
            {
                // The access lives only inside this block, so Lock is released before PassOnSends.
                TableAccess table = table_.Access();
                handlers_.HandlerEthernetRead(table, CurrentEntry);
                HandledEntries.fetch_add(1, std::memory_order_relaxed);
            }
            PassOnSends();
        }
        // Clearing the flag as it is read makes several ticks that arrive before this pass count
        // as one.
        if (FlI_GivTimer.exchange(0) != 0) {
            {
                TableAccess table = table_.Access();
                // From zero the counter reaches 10 after ten ticks, so the eleventh tick runs
                // supervision and sets it back to zero.
                if (SuperviseTick >= SupervisionEvery) {
                    SuperviseTick = 0;
                    SuperviseLinks(table, options_.NaruchUOPeriod.load(), AlarmsBlockedNoInternet);
                } else {
                    ++SuperviseTick;
                }
                handlers_.ResendPendingRequests(table);
                HandledTicks.fetch_add(1, std::memory_order_relaxed);
            }
            PassOnSends();
        }
        // Clearing the flag as it is read makes repeated requests before this pass run one check.
        if (options_.RegOneTarget[4].exchange(0) != 0) {
            {
                TableAccess table = table_.Access();
                handlers_.CheckDuplicateNumber(table);
            }
            PassOnSends();
        }
        // The predicate is checked again on each wake, and the wait never lasts longer than
        // workerIdleWait.
        if (!WorkWaiting()) {
            wake_.WaitFor(timing_.workerIdleWait,
                          [&] { return stop.stop_requested() || WorkWaiting(); });
        }
    }
    // Runs after the loop ends, outside Lock.
    handlers_.WorkerEnding();
}

}  // namespace kv
