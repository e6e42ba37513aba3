// The built-in virtual pairs on real pseudo-terminals: the partner link in the folder, bytes both
// ways, the rename, and a pair that outlives the server end's closing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>

#include "platform/virtual_pair.h"
#include "tests/support/temp_dir.h"

namespace kv::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The station software's side: opens the partner through the link in the folder.
class Station {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal. A
    // failed open leaves fd_ at -1, which Opened reports.
    explicit Station(const std::filesystem::path& link)
        : fd_(::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Station() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Opened() const { return fd_ >= 0; }
    // An ASSERT inside a void helper returns only from this helper on a short or failed write. The
    // test still records the failure.
    void Send(const Bytes& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Gathers up to `size` bytes within five seconds. The 50 ms poll lets the deadline be checked
    // even while nothing arrives. Each read asks only for what is still missing, so later bytes
    // stay in the terminal. On timeout it returns what it has, which makes the comparison fail.
    Bytes Receive(std::size_t size) {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (got.size() < size && std::chrono::steady_clock::now() < end) {
            pollfd fd{fd_, POLLIN, 0};
            // A poll timeout or error just goes back to the deadline check.
            if (::poll(&fd, 1, 50) <= 0) continue;
            std::uint8_t buffer[256];
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, size - got.size()));
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    int fd_;
};

// Works like Station::Receive, but for the server's end, with each Read waiting up to 100 ms. A
// Read that yields no value ends the loop at once. One that yields zero bytes tries again until
// `wait` runs out.
Bytes ReadFromPort(SerialPort& port, std::size_t size, std::chrono::milliseconds wait = 5s) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (got.size() < size && std::chrono::steady_clock::now() < end) {
        std::uint8_t buffer[256];
        const auto n = port.Read(buffer, std::min(sizeof buffer, size - got.size()), 100ms);
        if (!n) break;
        got.insert(got.end(), buffer, buffer + *n);
    }
    return got;
}

// COM<n> maps to /dev/ttyS<n-1>, so COM15 gives /dev/ttyS14. A /dev path passes through unchanged.
// CNCA is the partner's prefix and is refused as a station name. The pair number is checked only
// for Virtual and the device only for Device.
TEST(StationPortNameTest, NamesMapToPairsAndDevices) {
    using Kind = StationPortName::Kind;
    struct Case {
        const char* name;
        Kind kind;
        int pair;
        const char* device;
    };
    for (const Case& c :
         {Case{"CNCB0", Kind::Virtual, 0, ""}, Case{"CNCB7", Kind::Virtual, 7, ""},
          Case{"CNCB12", Kind::Virtual, 12, ""}, Case{"COM1", Kind::Device, -1, "/dev/ttyS0"},
          Case{"COM15", Kind::Device, -1, "/dev/ttyS14"},
          Case{"/dev/ttyUSB0", Kind::Device, -1, "/dev/ttyUSB0"},
          Case{"COM0", Kind::Invalid, -1, ""}, Case{"CNCB", Kind::Invalid, -1, ""},
          Case{"CNCBx", Kind::Invalid, -1, ""}, Case{"CNCB99999", Kind::Invalid, -1, ""},
          Case{"CNCA0", Kind::Invalid, -1, ""}, Case{"", Kind::Invalid, -1, ""},
          Case{"ttyS0", Kind::Invalid, -1, ""}}) {
        const StationPortName parsed = ParseStationPortName(c.name);
        EXPECT_EQ(parsed.kind, c.kind) << c.name;
        if (c.kind == Kind::Virtual) {
            EXPECT_EQ(parsed.pair, c.pair) << c.name;
        }
        if (c.kind == Kind::Device) {
            EXPECT_EQ(parsed.device, c.device) << c.name;
        }
    }
}

// Opening CNCB0 leaves a symlink named CNCA0 in the folder, pointing at the partner terminal. The
// station opens that link as the other program would.
TEST(VirtualPairTest, OpeningPublishesThePartnerAndBytesFlowBothWays) {
    test::TempDir dir;
    VirtualPairs pairs(dir.path());
    SerialPort port;
    std::string error;
    ASSERT_TRUE(OpenStationPort(port, pairs, "CNCB0", {}, error)) << error;

    const auto link = dir / "CNCA0";
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), pairs.PartnerDevice(0));

    Station station(link);
    ASSERT_TRUE(station.Opened());
    // Bytes a cooked terminal would alter: they must pass as they are, with no echo.
    const Bytes request = {0x0D, 0x0A, 0x03, 0x7F, 0xFF, 0x00};
    station.Send(request);
    EXPECT_EQ(ReadFromPort(port, request.size()), request);
    const Bytes answer = {0x06, 0x0D, 0x0A, 0x15};
    ASSERT_EQ(port.Write(answer.data(), answer.size()), answer.size());
    EXPECT_EQ(station.Receive(answer.size()), answer);
    // The partner's line does not echo: nothing of the server's own bytes comes back to it.
    EXPECT_TRUE(ReadFromPort(port, 1, 200ms).empty());
}

// While `port` holds pair 3, a second open fails and leaves `other` closed. After `port` closes,
// the station's open descriptor keeps the partner alive. Reopening then yields the same device,
// and the station's byte reaches the new server end.
TEST(VirtualPairTest, PairOutlivesTheServerEndAndIsUsedByOneAtATime) {
    test::TempDir dir;
    VirtualPairs pairs(dir.path());
    SerialPort port;
    SerialPort other;
    std::string error;
    ASSERT_TRUE(OpenStationPort(port, pairs, "CNCB3", {}, error)) << error;
    EXPECT_FALSE(OpenStationPort(other, pairs, "CNCB3", {}, error));
    EXPECT_FALSE(other.IsOpen());

    Station station(dir / "CNCA3");
    ASSERT_TRUE(station.Opened());
    const std::string device = pairs.PartnerDevice(3);
    port.Close();
    // The station keeps its end: the link and the terminal are still there.
    EXPECT_EQ(std::filesystem::read_symlink(dir / "CNCA3").string(), device);

    ASSERT_TRUE(OpenStationPort(other, pairs, "CNCB3", {}, error)) << error;
    EXPECT_EQ(pairs.PartnerDevice(3), device);
    station.Send({0x42});
    EXPECT_EQ(ReadFromPort(other, 1), Bytes{0x42});
}

// The rename takes the old link away and puts one with the new name on the same device.
// PartnerLink reports the new path.
TEST(VirtualPairTest, RenameMovesThePartnerLink) {
    test::TempDir dir;
    VirtualPairs pairs(dir.path());
    SerialPort port;
    std::string error;
    ASSERT_TRUE(OpenStationPort(port, pairs, "CNCB1", {}, error)) << error;
    const std::string device = pairs.PartnerDevice(1);

    ASSERT_TRUE(pairs.RenamePartner(1, "COM7", error)) << error;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "CNCA1")));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "COM7").string(), device);
    EXPECT_EQ(pairs.PartnerLink(1), dir / "COM7");

    Station station(dir / "COM7");
    ASSERT_TRUE(station.Opened());
    station.Send({0x01, 0x02});
    EXPECT_EQ(ReadFromPort(port, 2), (Bytes{0x01, 0x02}));

    // A name another pair goes by is refused; so is one that is not a plain name.
    EXPECT_FALSE(pairs.RenamePartner(1, "CNCA2", error));
    EXPECT_FALSE(pairs.RenamePartner(1, "../COM7", error));
    EXPECT_FALSE(pairs.RenamePartner(1, "", error));
    // After all three refusals, the link still points where it did.
    EXPECT_EQ(std::filesystem::read_symlink(dir / "COM7").string(), device);
}

// A rename of a pair that has not been made yet is only remembered. No link appears until
// OpenStationPort creates the pair, and then it uses the new name in place of CNCA2.
TEST(VirtualPairTest, RenameBeforeThePairExistsTakesEffectWhenItIsMade) {
    test::TempDir dir;
    VirtualPairs pairs(dir.path());
    std::string error;
    ASSERT_TRUE(pairs.RenamePartner(2, "COM4", error)) << error;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "COM4")));

    SerialPort port;
    ASSERT_TRUE(OpenStationPort(port, pairs, "CNCB2", {}, error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "COM4"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "CNCA2")));
}

TEST(VirtualPairTest, OldLinksAreReplacedButOtherFilesAreNeverTouched) {
    test::TempDir dir;
    // A link left by a copy that crashed.
    std::filesystem::create_symlink("/dev/pts/no-such", dir / "CNCA0");
    // Somebody's file that happens to have a partner's name.
    std::ofstream(dir / "CNCA1") << "keep me";

    VirtualPairs pairs(dir.path());
    SerialPort port0;
    SerialPort port1;
    std::string error;
    // The stale link CNCA0 points at a missing terminal and is replaced, not reported as a clash.
    ASSERT_TRUE(OpenStationPort(port0, pairs, "CNCB0", {}, error)) << error;
    EXPECT_EQ(std::filesystem::read_symlink(dir / "CNCA0").string(), pairs.PartnerDevice(0));

    // A regular file with the partner's name makes the open fail, with the name in the error. The
    // file's content is left as it was.
    EXPECT_FALSE(OpenStationPort(port1, pairs, "CNCB1", {}, error));
    EXPECT_NE(error.find("CNCA1"), std::string::npos) << error;
    std::ifstream kept(dir / "CNCA1");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
}

// Destroying VirtualPairs removes every link it made, whether under the default name or the
// renamed one. The names file stays because a rename was recorded in it.
TEST(VirtualPairTest, LinksGoAwayWithTheirOwner) {
    test::TempDir dir;
    {
        VirtualPairs pairs(dir.path());
        SerialPort port;
        std::string error;
        ASSERT_TRUE(OpenStationPort(port, pairs, "CNCB0", {}, error)) << error;
        port.Close();
        ASSERT_TRUE(OpenStationPort(port, pairs, "CNCB4", {}, error)) << error;
        ASSERT_TRUE(pairs.RenamePartner(4, "COM9", error)) << error;
        port.Close();
    }
    // Only the remembered names stay behind.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{VirtualPairs::NamesFile});
}

// Each rename is written to the names file, so the second rename of pair 5 replaces the first. A
// pair never renamed keeps its CNCA default.
TEST(VirtualPairTest, RenamesSurviveARestartAndADamagedListCostsOnlyItsBadLines) {
    test::TempDir dir;
    std::string error;
    {
        VirtualPairs pairs(dir.path());
        ASSERT_TRUE(pairs.RenamePartner(0, "COM2", error)) << error;
        ASSERT_TRUE(pairs.RenamePartner(5, "COM6", error)) << error;
        ASSERT_TRUE(pairs.RenamePartner(5, "COM8", error)) << error;
    }
    {
        VirtualPairs pairs(dir.path());
        EXPECT_EQ(pairs.PartnerLink(0), dir / "COM2");
        EXPECT_EQ(pairs.PartnerLink(5), dir / "COM8");
        EXPECT_EQ(pairs.PartnerLink(1), dir / "CNCA1");
        SerialPort port;
        ASSERT_TRUE(OpenStationPort(port, pairs, "CNCB0", {}, error)) << error;
        EXPECT_EQ(std::filesystem::read_symlink(dir / "COM2").string(), pairs.PartnerDevice(0));
    }

    // The file is rewritten from scratch here, so the earlier entries for pairs 0 and 5 are gone.
    // Lines are judged one at a time. CNCA3=COM3 loses because pair 1 took COM3 on an earlier
    // line. The last line counts even without a line end. Pair 5's only line is refused, so it
    // falls back to CNCA5.
    std::ofstream(dir / VirtualPairs::NamesFile)
        << "CNCA1=COM3\r\n"  // written elsewhere with CR LF
           "garbage\n"
           "CNCA99=COM4\n"   // no such pair
           "CNCA2=../etc\n"  // not a plain name
           "CNCA3=COM3\n"    // taken by pair 1
           "CNCAx=COM5\n"
           "CNCA5=CNCA6\n"  // pair 6's own name
           "CNCA4=COM5";
    VirtualPairs pairs(dir.path());
    EXPECT_EQ(pairs.PartnerLink(1), dir / "COM3");
    EXPECT_EQ(pairs.PartnerLink(2), dir / "CNCA2");
    EXPECT_EQ(pairs.PartnerLink(3), dir / "CNCA3");
    EXPECT_EQ(pairs.PartnerLink(4), dir / "COM5");
    EXPECT_EQ(pairs.PartnerLink(5), dir / "CNCA5");
    // The list itself can never become a partner's link.
    EXPECT_FALSE(pairs.RenamePartner(6, VirtualPairs::NamesFile, error));
}

// Each refused name must leave an error and a closed port. The folder stays empty, so neither the
// failed opens nor the constructor leave a link or a names file.
TEST(VirtualPairTest, UnknownNamesAndMissingDevicesAreRefused) {
    test::TempDir dir;
    VirtualPairs pairs(dir.path());
    for (const char* name : {"CNCX0", "/dev/kvorvein-no-such-tty", "COM0"}) {
        SerialPort port;
        std::string error;
        EXPECT_FALSE(OpenStationPort(port, pairs, name, {}, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_FALSE(port.IsOpen()) << name;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The list may be empty, and then nothing is checked. rfind at position 0 returning 0 means each
// entry starts with /dev/tty.
TEST(VirtualPairTest, ListedSerialDevicesExist) {
    for (const std::string& device : ListSerialDevices()) {
        EXPECT_EQ(device.rfind("/dev/tty", 0), 0u) << device;
        EXPECT_TRUE(std::filesystem::exists(device)) << device;
    }
}

}  // namespace
}  // namespace kv::platform
