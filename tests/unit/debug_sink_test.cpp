// The debug sink on its way to the terminal: repeated strings collapse into a count, written when
// the string changes, at the latest a minute on, and when the sink is flushed or ends; a capture
// still gets every string. The sink writes to a real file here, on a clock the test moves.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_sink.h"
#include "tests/support/temp_dir.h"

namespace kv::platform {
namespace {

using namespace std::chrono_literals;
using Clock = DebugSink::Clock;

// The line that stands for `count` repeats of `text`.
std::string Repeated(std::uint64_t count, const std::string& text) {
    return "(repeated " + std::to_string(count) + " more times: " + text + ")";
}

// A sink writing to a file, and the time it reads.
class SinkFile {
public:
    SinkFile() : fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
        if (fd_ < 0) throw std::runtime_error("cannot create " + path_.string());
        sink = std::make_unique<DebugSink>(fd_, [this] { return now_; });
    }
    ~SinkFile() {
        sink.reset();
        ::close(fd_);
    }

    void Advance(Clock::duration by) { now_ += by; }

    std::vector<std::string> Lines() const {
        std::ifstream in(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::unique_ptr<DebugSink> sink;

private:
    test::TempDir dir_;
    std::filesystem::path path_ = dir_ / "debug.txt";
    int fd_;
    Clock::time_point now_{};  // only the test thread moves it
};

// One string, `times` over, the first `after` the burst before it; repeats within a burst
// come at the same moment.
struct Burst {
    Clock::duration after;
    std::string text;
    int times = 1;
};

struct CollapseCase {
    const char* name;
    std::vector<Burst> bursts;
    std::vector<std::string> written;  // before any flush
};

void PrintTo(const CollapseCase& c, std::ostream* out) {
    *out << c.name;
}

class DebugSinkCollapseTest : public ::testing::TestWithParam<CollapseCase> {};

TEST_P(DebugSinkCollapseTest, WritesWhatTheBurstsComeTo) {
    SinkFile file;
    for (const Burst& burst : GetParam().bursts) {
        file.Advance(burst.after);
        for (int i = 0; i < burst.times; ++i) file.sink->Write(burst.text);
    }
    EXPECT_EQ(file.Lines(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugSinkCollapseTest,
    ::testing::Values(
        CollapseCase{"DifferentStringsAllGoOut",
                     {{0s, "a"}, {0s, "b"}, {0s, "a"}, {0s, ""}, {0s, "a"}},
                     {"a", "b", "a", "", "a"}},
        CollapseCase{
            "AFloodBecomesTheLineAndItsCount",
            {{0s, "TCP port error [connect] 111: Connection refused", 300}, {1s, "reconnected"}},
            {"TCP port error [connect] 111: Connection refused",
             Repeated(299, "TCP port error [connect] 111: Connection refused"), "reconnected"}},
        CollapseCase{"OneRepeatIsWrittenAsItStands", {{0s, "a", 2}, {0s, "b"}}, {"a", "a", "b"}},
        CollapseCase{"EqualStringsOnlyCollapseWhenNextToEachOther",
                     {{0s, "a", 3}, {0s, "b", 3}, {0s, "a", 3}},
                     {"a", Repeated(2, "a"), "b", Repeated(2, "b"), "a"}},
        // Counting began when "a" went out; the first repeat a minute on or later writes it.
        CollapseCase{"AtTheLatestEveryMinuteACountGoesOut",
                     {{0s, "a"},
                      {30s, "a", 5},
                      {29s, "a"},
                      {1s, "a"},  // 60 s: 7 repeats
                      {59s, "a", 2},
                      {1s, "a"},  // 120 s: 3 more
                      {5s, "a", 2},
                      {5s, "b"}},
                     {"a", Repeated(7, "a"), Repeated(3, "a"), Repeated(2, "a"), "b"}},
        CollapseCase{"ARepeatAfterAMinuteOfSilenceIsWrittenAsItStands",
                     {{0s, "a"}, {90s, "a"}, {1s, "a", 4}, {0s, "b"}},
                     {"a", "a", Repeated(4, "a"), "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DebugSinkTest, NothingCountedIsLostWhenFlushedOrDestroyed) {
    SinkFile file;
    for (int i = 0; i < 5; ++i) file.sink->Write("a");
    file.sink->Flush();
    EXPECT_EQ(file.Lines(), (std::vector<std::string>{"a", Repeated(4, "a")}));

    // After a flush the string starts afresh.
    for (int i = 0; i < 3; ++i) file.sink->Write("a");
    file.sink->Flush();
    file.sink->Flush();
    EXPECT_EQ(file.Lines(),
              (std::vector<std::string>{"a", Repeated(4, "a"), "a", Repeated(2, "a")}));

    for (int i = 0; i < 10; ++i) file.sink->Write("b");
    file.sink.reset();
    EXPECT_EQ(file.Lines(), (std::vector<std::string>{"a", Repeated(4, "a"), "a", Repeated(2, "a"),
                                                      "b", Repeated(9, "b")}));
}

TEST(DebugSinkTest, ACaptureGetsEveryStringAndTheTerminalItsCountFirst) {
    SinkFile file;
    for (int i = 0; i < 3; ++i) file.sink->Write("a");
    std::vector<std::string> captured;
    file.sink->SetCapture([&](const std::string& text) { captured.push_back(text); });
    for (const char* text : {"a", "a", "b", "b", "b"}) file.sink->Write(text);
    EXPECT_EQ(captured, (std::vector<std::string>{"a", "a", "b", "b", "b"}));
    EXPECT_EQ(file.Lines(), (std::vector<std::string>{"a", Repeated(2, "a")}));

    file.sink->SetCapture({});
    for (int i = 0; i < 2; ++i) file.sink->Write("b");
    file.sink->Flush();
    EXPECT_EQ(file.Lines(), (std::vector<std::string>{"a", Repeated(2, "a"), "b", "b"}));
    EXPECT_EQ(captured.size(), 5u);
}

TEST(DebugSinkTest, AfterStopCollapsingEveryStringGoesOut) {
    SinkFile file;
    for (int i = 0; i < 3; ++i) file.sink->Write("a");
    file.sink->StopCollapsing();
    for (int i = 0; i < 3; ++i) file.sink->Write("a");
    file.sink.reset();
    EXPECT_EQ(file.Lines(), (std::vector<std::string>{"a", Repeated(2, "a"), "a", "a", "a"}));
}

// The program's own sink writes its count at exit; what comes after that is not held back.
TEST(DebugSinkTest, TheProcessSinkWritesItsCountAtExit) {
    EXPECT_EXIT(
        {
            // Registered first, so it runs after the sink's own handler.
            std::atexit([] { ProcessDebugSink().Write("process sink line"); });
            for (int i = 0; i < 5; ++i) ProcessDebugSink().Write("process sink line");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "process sink line\n\\(repeated 4 more times: process sink line\\)\nprocess sink line\n");
}

// Writers on several threads: every line is whole, and the lines and counts of each string add
// up to what was written.
TEST(DebugSinkTest, WritersOnManyThreadsLoseNothing) {
    constexpr int Threads = 4;
    constexpr int PerThread = 5000;
    std::map<std::string, std::uint64_t> seen;
    {
        SinkFile file;
        {
            std::latch start(Threads);
            std::vector<std::jthread> writers;
            for (int t = 0; t < Threads; ++t) {
                writers.emplace_back([&file, &start, t] {
                    const std::string text = "writer " + std::to_string(t);
                    start.arrive_and_wait();
                    for (int i = 0; i < PerThread; ++i) file.sink->Write(text);
                });
            }
        }
        file.sink->Flush();
        // A count names its string, which must be the one written last.
        std::string previous;
        const std::string prefix = "(repeated ";
        for (const std::string& line : file.Lines()) {
            if (line.rfind(prefix, 0) == 0) {
                const std::size_t named = line.find(" more times: ");
                ASSERT_NE(named, std::string::npos) << line;
                const std::string text = line.substr(named + 13, line.size() - named - 14);
                ASSERT_EQ(text, previous) << line;
                seen[text] += std::stoull(line.substr(prefix.size()));
                continue;
            }
            ASSERT_EQ(line.rfind("writer ", 0), 0u) << line;
            ++seen[line];
            previous = line;
        }
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(Threads));
    for (const auto& [text, count] : seen) EXPECT_EQ(count, PerThread) << text;
}

}  // namespace
}  // namespace kv::platform
