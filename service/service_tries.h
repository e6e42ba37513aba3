#pragma once
// The shape most service commands share: up to three tries of build, send, wait; a try without
// an answer writes its time-out line; an answer that fails the routine's check is followed by
// the next try without a line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/frame.h"
#include "service/service_context.h"

namespace kv::service {

inline constexpr int ServiceTries = 3;

enum class TriesEnd {
    Good,       // a good answer came; it is in `reply`
    Aborted,    // AbortFlag was set after a wait (only when watched)
    Exhausted,  // every try failed; the caller writes its closing lines
};

struct TriesRequest {
    std::uint16_t slot = 0;
    // Builds the plain request for each try (an E9 frame is enciphered anew when sent).
    std::function<Frame()> build;
    std::uint8_t awaited = 0;
    std::chrono::milliseconds wait{0};
    std::string timeoutLine;
    // Whether AbortFlag after a wait ends the tries; when not watched, every try fails at once
    // while it is set.
    bool watchAbort = true;
    // The routine's check of an answer that came.
    std::function<bool(const Frame& reply)> good;
};

TriesEnd RequestWithTries(ServiceContext& context, const TriesRequest& request, Frame& reply);

// After the last failed try: "Обрыв связи с прибором", "Процедура прервана, попробуйте вновь."
void ReportConnectionLost(ServiceReporter& reporter);

}  // namespace kv::service
