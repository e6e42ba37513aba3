// The serial port on real pseudo-terminals: the test holds the master and the port opens the
// terminal by path, as it would a real device.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/serial_port.h"
#include "tests/support/link_server.h"
#include "tests/support/temp_dir.h"

namespace kv::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A pseudo-terminal whose master the test keeps; the port opens `device`.
class Terminal {
public:
    Terminal() {
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        device_ = name;
    }
    ~Terminal() {
        ::close(master_);
        ::close(slave_);
    }
    const std::string& device() const { return device_; }

    void Send(const Bytes& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What arrives within `wait`, up to `size` bytes.
    Bytes Receive(std::size_t size, std::chrono::milliseconds wait = 5s) {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + wait;
        while (got.size() < size && std::chrono::steady_clock::now() < end) {
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            std::uint8_t buffer[256];
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, size - got.size()));
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
};

TEST(SerialPortTest, OpensRawAndCarriesBytesBothWaysUnchanged) {
    Terminal terminal;
    SerialPort port;
    std::string error;
    ASSERT_TRUE(port.Open(terminal.device(), {}, error)) << error;
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Name(), terminal.device());

    // Bytes a cooked line would change or swallow: CR, LF, ^C, ^D, DEL, 0xFF.
    const Bytes awkward = {0x0D, 0x0A, 0x03, 0x04, 0x7F, 0xFF, 0x00, 0x11, 0x13};
    terminal.Send(awkward);
    Bytes got(64);
    const auto n = port.Read(got.data(), got.size(), 5s);
    ASSERT_TRUE(n);
    got.resize(*n);
    EXPECT_EQ(got, awkward);

    ASSERT_EQ(port.Write(awkward.data(), awkward.size()), awkward.size());
    EXPECT_EQ(terminal.Receive(awkward.size()), awkward);
}

TEST(SerialPortTest, ReadEndsOnAQuietLineOrAFullBuffer) {
    Terminal terminal;
    SerialPort port;
    std::string error;
    ASSERT_TRUE(port.Open(terminal.device(), {}, error)) << error;

    // Nothing comes: the first-byte wait ends the read with nothing.
    std::uint8_t buffer[8];
    EXPECT_EQ(port.Read(buffer, sizeof buffer, 20ms), 0u);

    // More than the buffer holds: the read stops at the buffer's end, the rest waits.
    terminal.Send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_EQ(port.Read(buffer, sizeof buffer, 5s), 8u);
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(port.Read(buffer, sizeof buffer, 5s), 2u);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{9, 10}));
}

TEST(SerialPortTest, PurgeDropsWhatWaits) {
    Terminal terminal;
    SerialPort port;
    std::string error;
    ASSERT_TRUE(port.Open(terminal.device(), {}, error)) << error;
    terminal.Send({1, 2, 3});
    // The bytes reach the port's side of the terminal a moment after the write: wait until they
    // are there, so the purge has something to drop.
    const int look = ::open(terminal.device().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(look, 0);
    EXPECT_TRUE(test::WaitUntil([&] {
        int waiting = 0;
        return ::ioctl(look, FIONREAD, &waiting) == 0 && waiting == 3;
    }));
    ::close(look);
    EXPECT_TRUE(port.Purge());
    std::uint8_t buffer[8];
    EXPECT_EQ(port.Read(buffer, sizeof buffer, 20ms), 0u);
}

TEST(SerialPortTest, SecondOpenOfTheSameDeviceIsRefused) {
    Terminal terminal;
    SerialPort first;
    SerialPort second;
    std::string error;
    ASSERT_TRUE(first.Open(terminal.device(), {}, error)) << error;
    EXPECT_FALSE(second.Open(terminal.device(), {}, error));
    EXPECT_NE(error.find("занят"), std::string::npos) << error;
    EXPECT_FALSE(second.IsOpen());

    first.Close();
    EXPECT_TRUE(second.Open(terminal.device(), {}, error)) << error;
}

TEST(SerialPortTest, WhatCannotBeOpenedIsReported) {
    test::TempDir dir;
    std::ofstream(dir / "plain-file") << "x";
    struct Case {
        std::string device;
        SerialSettings settings;
    };
    SerialSettings oddSpeed;
    oddSpeed.baudRate = 12345;
    Terminal terminal;
    for (const Case& c :
         {Case{"/dev/kvorvein-no-such-tty", {}}, Case{(dir / "plain-file").string(), {}},
          Case{terminal.device(), oddSpeed}}) {
        SerialPort port;
        std::string error;
        EXPECT_FALSE(port.Open(c.device, c.settings, error)) << c.device;
        EXPECT_FALSE(error.empty()) << c.device;
        EXPECT_FALSE(port.IsOpen()) << c.device;
    }
    // A refused speed does not leave the device locked.
    SerialPort port;
    std::string error;
    EXPECT_TRUE(port.Open(terminal.device(), {}, error)) << error;
}

TEST(SerialPortTest, EveryCallIsSafeOnAClosedPort) {
    SerialPort port;
    std::uint8_t buffer[4] = {1, 2, 3, 4};
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(port.IsOpen());
        EXPECT_FALSE(port.Read(buffer, sizeof buffer, 10ms));
        EXPECT_FALSE(port.Write(buffer, sizeof buffer));
        EXPECT_FALSE(port.Purge());
        port.Close();
        port.Close();
        // Second round: after a real open and close.
        Terminal terminal;
        std::string error;
        ASSERT_TRUE(port.Open(terminal.device(), {}, error)) << error;
        port.Close();
    }
}

TEST(SerialPortTest, CloseWakesAReadInFlightAndWaitsForIt) {
    Terminal terminal;
    SerialPort port;
    std::string error;
    ASSERT_TRUE(port.Open(terminal.device(), {}, error)) << error;

    // A read with no limit at all: only the close can end it.
    auto reader = std::async(std::launch::async, [&] {
        std::uint8_t buffer[16];
        return port.Read(buffer, sizeof buffer);
    });
    ASSERT_TRUE(test::WaitUntil([&] { return port.InFlight() == 1; }));
    port.Close();
    // Close returned, so the read has left the port: nothing is in flight any more. (The thread
    // may still be handing its result over.)
    EXPECT_EQ(port.InFlight(), 0);
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(reader.get());
    EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortTest, CloseWakesAWriteStuckOnAFullLine) {
    Terminal terminal;
    SerialPort port;
    SerialSettings settings;
    settings.writeTotalMultiplier = 0ms;
    settings.writeTotalConstant = 0ms;  // no limit: only the close can end it
    std::string error;
    ASSERT_TRUE(port.Open(terminal.device(), settings, error)) << error;

    // Far more than a terminal's buffers hold, and nobody reads.
    const Bytes big(1 << 20, 0x55);
    auto writer =
        std::async(std::launch::async, [&] { return port.Write(big.data(), big.size()); });
    ASSERT_TRUE(test::WaitUntil([&] { return port.InFlight() == 1; }));
    port.Close();
    EXPECT_EQ(port.InFlight(), 0);
    ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
    const auto written = writer.get();
    EXPECT_TRUE(!written || *written < big.size());
}

TEST(SerialPortTest, WriteGivesUpAtItsTotalLimitWithWhatWentOut) {
    Terminal terminal;
    SerialPort port;
    SerialSettings settings;
    settings.writeTotalMultiplier = 0ms;
    settings.writeTotalConstant = 50ms;
    std::string error;
    ASSERT_TRUE(port.Open(terminal.device(), settings, error)) << error;
    const Bytes big(1 << 20, 0x55);
    const auto written = port.Write(big.data(), big.size());
    ASSERT_TRUE(written);
    EXPECT_GT(*written, 0u);
    EXPECT_LT(*written, big.size());
    EXPECT_TRUE(port.IsOpen());
}

}  // namespace
}  // namespace kv::platform
