#pragma once
// The two frame stores of every device: events waiting for the station, and requests sent to
// the panel waiting for its answer (resent on a period, given up after a number of sends).
// Every routine runs with Lock held.

#include <cstdint>

#include "core/link_context.h"

namespace kv {

inline constexpr std::uint8_t QueueStored = 0;
inline constexpr std::uint8_t QueueRefused = 1;
inline constexpr std::uint8_t QueueInvalid = 2;

// An event the server itself makes for the station: FE 08 03 N1 N2 N3 byte6 00 code CRC.
Frame ServerStationEvent(const DeviceRecord& record, std::uint8_t byte6, std::uint8_t code);

// The server's own events for the station: a substitution decision, and the test event of each
// fresh keep-alive while the Sur-Gard output runs.
inline Frame EvtSubstitution(const DeviceRecord& record) {
    return ServerStationEvent(record, 0x00, 0x10);
}
inline Frame EvtKeepAliveTest(const DeviceRecord& record) {
    return ServerStationEvent(record, 0x80, 0xD2);
}

// Queues an event for the station. QueueInvalid for a frame that fails StationQueueFrameValid
// (traced in debug mode): the station would never get it whole, so it is not taken over and its
// panel keeps it. QueueRefused when the queue is full (logged), except in the installer edition,
// which has no station: there a full queue drops the event silently.
// Every change of a queue marks the table for its deferred save, so the file holds what the
// panels were told is on its way.
std::uint8_t PutStationEvent(LinkContext& link, TableAccess& table, std::uint16_t slot,
                             const Frame& frame);

// Takes the oldest event. True when the queue was empty (nothing copied).
bool GetStationEvent(TableAccess& table, std::uint16_t slot, Frame& frame);

// Copies the oldest event and leaves it queued: an output is given it, and it stays in the queue
// (and in the device file) until that output is done with it. True when the queue is empty.
bool PeekStationEvent(const TableAccess& table, std::uint16_t slot, Frame& frame);

// Takes the oldest event out when it is still `frame` at read index `index`, as it was when an
// output was given it. False when the queue no longer holds it there (the table was loaded
// again, the device registered anew): then nothing changes.
bool RemoveStationEvent(TableAccess& table, std::uint16_t slot, std::uint8_t index,
                        const Frame& frame);

// The number of events waiting in a device's queue.
int StationQueueCount(const DeviceRecord& record);

// A frame a station queue can hold: the station marker, a length whose CRC fits the buffer, the
// frame type's sequence byte inside the frame, and the CRC-8 right.
bool StationQueueFrameValid(const std::uint8_t* frame);

// Drops the frames of a queue that fail StationQueueFrameValid (a damaged device file) and keeps
// the others in their order. Returns how many were dropped; a queue without a bad frame is left
// byte for byte as it is.
int DropInvalidStationEvents(DeviceRecord& record);

// Keeps a plain link command for resending. False when resending is off or all eight pending
// slots of the device are busy.
bool AddPendingRequest(LinkContext& link, TableAccess& table, std::uint16_t slot,
                       const Frame& frame);

// Frees the pending request whose sequence byte [7] equals the answer's.
bool RemovePendingRequest(LinkContext& link, TableAccess& table, std::uint16_t slot,
                          const Frame& answer);

// One-second tick: resends what is due, gives up what has had all its sends.
void ResendPendingRequests(LinkContext& link, TableAccess& table);

// Forgets every pending request of one device.
void FreePendingRequests(DeviceRecord& record);

// Switches resending on or off. Off frees every pending request, so switching it on again
// does not resend requests answered long ago.
void SetRepeatRequests(LinkOptions& options, TBuffClient& table, bool on);

// RepeatCount and RepeatPeriod from the indexes of their lists (" 1 повтор".." 3 повтора",
// " 5 сек.".." 15 сек.").
constexpr std::uint16_t RepeatCountFromIndex(int index) {
    return static_cast<std::uint16_t>(index + 2);
}
constexpr std::uint16_t RepeatPeriodFromIndex(int index) {
    return static_cast<std::uint16_t>(index * 5 + 5);
}

}  // namespace kv
