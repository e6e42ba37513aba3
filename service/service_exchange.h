#pragma once
// One service exchange: the request goes to the selected panel, the answer comes back through
// the dispatcher into the hand-off, and the window's thread waits for it while the window lives
// on (its events, the "Прервать" button among them, run during the wait).

#include <chrono>
#include <cstdint>

#include "core/frame.h"
#include "core/service_handoff.h"
#include "service/service_context.h"
#include "service/service_reporter.h"

namespace kv::service {

// Waits until AwaitedReply is 0 (true: the awaited answer is in ReplyFrame) or `wait` has passed
// or AbortFlag is set (false; AwaitedReply is then cleared). ProgressBar2 counts the
// milliseconds and pending window events run between polls; it never sleeps more than a
// millisecond at a time. With AbortFlag already set it returns false at once; with AwaitedReply
// already 0 it returns true at once; awaiting AwaitPause makes it a pause of `wait`.
bool WaitReply(ServiceHandoff& handoff, ServiceReporter& reporter, std::chrono::milliseconds wait);
bool WaitReply(ServiceContext& context, std::chrono::milliseconds wait);

// A pause that keeps the window alive: AwaitedReply := AwaitPause, then WaitReply.
void PauseWithMessages(ServiceContext& context, std::chrono::milliseconds wait);

// One try of a request to `slot`: AwaitedReply := `awaited` first, so that an answer quicker
// than the caller's wait is kept; then, under Lock, the slot is checked, an E9 frame is
// enciphered (a copy, under the slot's key and next send counter) and the frame is sent through
// SendToDevice; with something awaited, the answer is heard from that address until the wait
// ends, while `slot` is the selected one. False, with AwaitedReply back at 0 and nothing sent,
// when the slot holds no device in use.
bool SendRequest(ServiceContext& context, std::uint16_t slot, const Frame& plain,
                 std::uint8_t awaited);

// SendRequest, then WaitReply: true when the awaited answer is in ReplyFrame. A request that
// could not be sent fails at once, without a wait.
bool RequestReply(ServiceContext& context, std::uint16_t slot, const Frame& plain,
                  std::uint8_t awaited, std::chrono::milliseconds wait);

}  // namespace kv::service
