/*
 * Runs the three-try loop most service commands share, and writes the two lines that close a lost
 * connection.
 */
#include "service/service_tries.h"

#include "service/service_exchange.h"
#include "service/service_texts.h"

namespace kv::service {

TriesEnd RequestWithTries(ServiceContext& context, const TriesRequest& request, Frame& reply) {
    for (int attempt = 1; attempt <= ServiceTries; ++attempt) {
        const bool answered =
            RequestReply(context, request.slot, request.build(), request.awaited, request.wait);
        // Tested after the wait and before the answer is read, so an answer that came in is
        // dropped once the flag is set.
        if (request.watchAbort && context.handoff.AbortFlag.load() != 0) return TriesEnd::Aborted;
        if (!answered) {
            context.reporter.AddLine(request.timeoutLine);
            continue;
        }
        reply = context.handoff.ReplyFrame();
        // A failed check moves to the next try; even on Exhausted, reply keeps the last answer
        // that came.
        if (request.good(reply)) return TriesEnd::Good;
    }
    return TriesEnd::Exhausted;
}

void ReportConnectionLost(ServiceReporter& reporter) {
    reporter.AddLine(text::ConnectionLost);
    reporter.AddLine(text::TryAgain);
}

}  // namespace kv::service
