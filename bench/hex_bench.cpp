// Main-controller firmware upload: a HEX file of 128 KiB of program (16 data bytes to a record,
// as compilers write them) through each loader to the simulated panel's HEX loader over loopback.
// Every packet leaves through a card socket of a real panel link, and every acknowledgement comes
// back through its listener, receive ring, worker and dispatcher into the hand-off the update
// waits on, so the figure is the round trip of the whole path per packet. The fixed pause after
// the go-to-loader command is left out (set to 0); the clear is answered at once.
// bytes_per_second counts program bytes; packets/s the acknowledged datagrams.
//
//   kvorvein-hex-bench
//
// A person runs it and reads the figures; nothing here asserts a speed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/notifier.h"
#include "core/panel_link.h"
#include "service/hex_loader.h"
#include "tests/support/sim_panel.h"
#include "tests/support/sim_panel_loader.h"
#include "tests/support/sim_panel_runner.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t ProgramBytes = 128 * 1024;
constexpr std::size_t RecordBytes = 16;

class SilentReporter final : public kv::service::ServiceReporter {
public:
    void AddLine(const std::string& line) override { last = line; }
    void SetProgress1Max(int) override {}
    void SetProgress1(int) override {}
    int Progress1() const override { return 0; }
    void SetProgress2Max(int) override {}
    void SetProgress2(int) override {}
    void ProcessMessages() override {}
    bool DebugMode() const override { return false; }

    std::string last;
};

std::string Record(unsigned type, unsigned offset, const unsigned char* data, std::size_t count) {
    unsigned sum = static_cast<unsigned>(count) + (offset >> 8) + (offset & 0xFF) + type;
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(count), offset, type);
    std::string record = text;
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%02X", data[i]);
        record += text;
        sum += data[i];
    }
    std::snprintf(text, sizeof text, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return record + text;
}

std::string HexFile() {
    std::string text;
    std::uint32_t state = 3;
    for (std::size_t address = 0; address < ProgramBytes; address += RecordBytes) {
        if (address % 0x10000 == 0 && address != 0) {
            const unsigned char segment[2] = {static_cast<unsigned char>(address >> 24),
                                              static_cast<unsigned char>(address >> 16)};
            text += Record(0x04, 0, segment, 2);
        }
        unsigned char data[RecordBytes];
        for (unsigned char& byte : data) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<unsigned char>(state >> 16);
        }
        text += Record(0x00, address & 0xFFFF, data, RecordBytes);
    }
    return text + ":00000001FF\r\n";
}

void BM_HexUpload(benchmark::State& state) {
    const bool newLoader = state.range(0) != 0;
    kv::NullNotifier notifier;
    kv::PanelLink link(notifier);
    std::string error;
    if (!link.StartCard(0, "127.0.0.1", 0, error)) {
        state.SkipWithError(("card bind: " + error).c_str());
        return;
    }
    link.StartWorker();

    kv::test::SimPanelConfig config;
    config.serverPort = link.CardPort(0);
    kv::test::SimPanel panel(config);
    kv::test::SimPanelLoader loader(panel);
    kv::test::SimPanelRunner runner(panel);
    link.sender.SetTargetAddress("127.0.0.1", panel.LocalPort());
    link.sender.SetTargetCard(0);

    kv::test::TempDir dir;
    const std::string path = (dir / "bench_67k22.hex").string();
    std::ofstream(path, std::ios::binary) << HexFile();

    kv::Timing timing;
    timing.hexLoaderPause = std::chrono::milliseconds(0);
    SilentReporter reporter;
    kv::service::ServiceContext context(link, timing, reporter);
    const kv::service::HexUpdateWindow window{path, true, newLoader};

    std::size_t packets = 0;
    for (auto _ : state) {
        runner.With([&](kv::test::SimPanel&) { loader.Reset(); });
        link.service.AbortFlag = 0;
        const auto start = Clock::now();
        const bool done = kv::service::UpdatePicFromHex(context, window, true);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!done) {
            state.SkipWithError(("upload failed: " + reporter.last).c_str());
            break;
        }
        packets += runner.With([&](kv::test::SimPanel&) { return loader.Packets().size(); });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ProgramBytes));
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
    link.Stop();
}
BENCHMARK(BM_HexUpload)
    ->ArgName("new_loader")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
