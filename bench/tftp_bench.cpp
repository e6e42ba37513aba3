// Firmware upload throughput: 4 MiB through the TFTP client to the system's tftpd-hpa over
// loopback, as the remote-service window sends it (netascii mode, 512-byte blocks, one in flight).
// Every datagram leaves through a card socket of a real panel link, and every acknowledgement
// comes back through its listener, receive ring, worker and dispatcher, so the figure is the
// round trip of the whole path per block. bytes_per_second is file bytes per second (manual time:
// the upload only); blocks/s the acknowledged blocks per second.
//
//   kvorvein-tftp-bench         needs root and /usr/sbin/in.tftpd (scripts/setup installs it)
//
// A person runs it and reads the figures; nothing here asserts a speed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "core/notifier.h"
#include "core/panel_link.h"
#include "service/tftp_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tftpd_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t UploadBytes = 4u << 20;

class SilentReporter final : public kv::service::ServiceReporter {
public:
    void AddLine(const std::string& line) override { last = line; }
    void SetProgress1Max(int) override {}
    void SetProgress1(int position) override { progress = position; }
    int Progress1() const override { return progress; }
    void SetProgress2Max(int) override {}
    void SetProgress2(int) override {}
    void ProcessMessages() override {}
    bool DebugMode() const override { return false; }

    std::string last;
    int progress = 0;
};

std::string Firmware() {
    std::string bytes(UploadBytes, '\0');
    std::uint32_t state = 7;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

void BM_TftpUpload(benchmark::State& state) {
    const std::string why = kv::test::TftpdProcess::Unavailable();
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    kv::test::TempDir served;
    kv::test::TftpdProcess tftpd(served.path(), true);
    if (!tftpd.Running()) {
        state.SkipWithError("in.tftpd did not start");
        return;
    }

    kv::NullNotifier notifier;
    kv::PanelLink link(notifier);
    std::string error;
    if (!link.StartCard(0, "127.0.0.1", 0, error)) {
        state.SkipWithError(("card bind: " + error).c_str());
        return;
    }
    link.StartWorker();

    SilentReporter reporter;
    kv::service::TIdTrivialFTP ftp(link.context, reporter);
    ftp.TransferMode = kv::service::TftpMode::Netascii;
    ftp.RequestedBlockSize = 2048;
    const std::string firmware = Firmware();

    int run = 0;
    for (auto _ : state) {
        link.sender.SetTargetAddress("127.0.0.1", tftpd.Port());
        link.sender.SetTargetCard(0);
        reporter.progress = 0;
        std::istringstream stream(firmware);
        const auto start = Clock::now();
        const bool done = ftp.PutStream(stream, "fw-" + std::to_string(run++) + ".bin", false);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!done) {
            state.SkipWithError(("upload failed: " + reporter.last).c_str());
            break;
        }
    }
    const auto blocks = static_cast<double>(UploadBytes / 512 + 1);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * UploadBytes));
    state.counters["blocks/s"] = benchmark::Counter(
        blocks * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    link.Stop();
}
BENCHMARK(BM_TftpUpload)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
