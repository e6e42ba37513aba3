// The firmware upload of the network chip: the TFTP client on the test thread, sending through the
// server's real card sockets on loopback, its acknowledgements coming back through the real
// dispatcher. Against the system's tftpd-hpa for what a real server does, and against a scripted
// peer for the losses, repeats and wrong answers a real server does not produce on request.

#include "service/tftp_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/net_namespace.h"
#include "tests/support/panel_mirror.h"
#include "tests/support/scripted_tftp_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tftpd_process.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using service::TIdTrivialFTP;
using test::ScriptedTftpPeer;
using test::TftpAck;
using test::TftpDatagram;
using test::TftpReplies;

const std::string Success = "Обновление 87J60 успешно завершено!";
const std::vector<std::string> Failure = {"Ошибка при Обновлении 87J60, или запрещено обновление.",
                                          "Загрузка 87J60 прервана!"};
const std::vector<std::string> WriteAccepted = {"Init.Block0 N=1.", "Ожидание ответа.",
                                                "Init.Block-OK."};

// The remote-service window as the client sees it: lines and bars kept, a hook where the window
// would run its events, and one where a wait begins (after its datagram has gone out), which the
// shared recording reporter does not have.
class TransferReporter final : public service::ServiceReporter {
public:
    void AddLine(const std::string& line) override { lines.push_back(line); }
    void SetProgress1Max(int maximum) override { progress1Max = maximum; }
    void SetProgress1(int position) override { progress1 = position; }
    int Progress1() const override { return progress1; }
    void SetProgress2Max(int maximum) override {
        progress2Max = maximum;
        if (onWaitStart) onWaitStart();
    }
    void SetProgress2(int position) override { progress2 = position; }
    void ProcessMessages() override {
        if (onEvents) onEvents();
    }
    bool DebugMode() const override { return false; }

    std::vector<std::string> lines;
    int progress1Max = -1;
    int progress1 = 0;
    int progress2Max = -1;
    int progress2 = -1;
    std::function<void()> onWaitStart;
    std::function<void()> onEvents;
};

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<std::string> Repeated(const std::string& line, int count) {
    return std::vector<std::string>(static_cast<std::size_t>(count), line);
}

// Bytes that are not all alike, so a skipped or repeated block shows.
Bytes Pattern(std::size_t size, std::uint32_t seed = 1) {
    Bytes bytes(size);
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The write request as the chip expects it: opcode 2, name, mode, the block-size option.
Bytes WriteRequest(const std::string& name) {
    Bytes bytes{0x00, 0x02};
    for (const std::string& part :
         {name, std::string("netascii"), std::string("blksize"), std::string("2048")}) {
        bytes.insert(bytes.end(), part.begin(), part.end());
        bytes.push_back(0);
    }
    return bytes;
}

void ShortenWaits(Timing& timing) {
    timing.tftpLoaderPause = 20ms;
    // Long enough that a loaded machine never misses an acknowledgement that was sent.
    timing.tftpRequestWait = 500ms;
    timing.tftpBlockWait = 500ms;
}

// The client as the remote-service window sets it up.
void AsTheWindowDoes(TIdTrivialFTP& ftp, bool newLoader = true) {
    ftp.TransferMode = service::TftpMode::Netascii;
    ftp.RequestedBlockSize = 2048;
    ftp.ReceiveTimeout = 8000;
    ftp.Port = 5000;
    ftp.BufferSize = 16392;
    ftp.CheckNewZagr = [newLoader] { return newLoader; };
}

TEST(TftpClient, TransferModeTexts) {
    EXPECT_EQ(service::TransferModeText(service::TftpMode::Netascii), "netascii");
    EXPECT_EQ(service::TransferModeText(service::TftpMode::Octet), "octet");
}

// ---- Against a scripted peer -------------------------------------------------------------------

class TftpPeerTest : public ::testing::Test {
protected:
    void Use(ScriptedTftpPeer& peer) {
        server->sender.SetTargetAddress("127.0.0.1", peer.Port());
        server->sender.SetTargetCard(1);
    }
    bool Upload(const Bytes& content, bool withLoader = false) {
        std::istringstream stream(std::string(content.begin(), content.end()));
        return ftp.PutStream(stream, "fw.bin", withLoader);
    }

    test::LinkServer server{"127.0.0.1", true, ShortenWaits};
    TransferReporter reporter;
    TIdTrivialFTP ftp{server->context, reporter};
    ServiceHandoff& service = server->service;

    void SetUp() override { AsTheWindowDoes(ftp); }
};

// Each try of the write request is preceded by the go-to-loader command to the selected panel;
// only an exact 00 04 00 00 accepts the request.
TEST_F(TftpPeerTest, WriteRequestTriesTakeOnlyAnExactAckOfBlockZero) {
    struct Case {
        const char* name;
        // The answers to the four write requests; nullopt answers properly.
        std::vector<std::optional<TftpReplies>> answers;
        bool accepted;
    };
    const Bytes ackOfBlock1 = {0x00, 0x04, 0x00, 0x01};
    const Bytes fiveBytes = {0x00, 0x04, 0x00, 0x00, 0x00};
    const std::vector<Case> cases = {
        {"accepted at the fourth try",
         {TftpReplies{ackOfBlock1}, TftpReplies{fiveBytes}, TftpReplies{}, std::nullopt},
         true},
        {"never accepted",
         {TftpReplies{ackOfBlock1}, TftpReplies{fiveBytes}, TftpReplies{}, TftpReplies{fiveBytes}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTftpPeer peer([&](const TftpDatagram& d) -> std::optional<TftpReplies> {
            if (d.IsWrite() && d.seen <= 4) return c.answers[static_cast<std::size_t>(d.seen - 1)];
            return std::nullopt;
        });
        // The selected panel is the peer too: the loader command lands there.
        test::PanelMirror panel(server.link(), 4, {1, 2, 3}, peer.Port(), 1);
        service.SelectedSlot = 4;
        Use(peer);
        reporter.lines.clear();
        service.AbortFlag = 0;

        const bool done = Upload({}, true);  // an empty file: one DATA block without data

        EXPECT_EQ(done, c.accepted);
        std::vector<std::string> expected;
        for (int attempt = 1; attempt <= 4; ++attempt) {
            expected.push_back("Команда-\"Перейти в загрузчик 87J60\".");
            expected.push_back("Init.Block0 N=" + std::to_string(attempt) + ".");
            expected.push_back("Ожидание ответа.");
        }
        if (c.accepted) {
            expected.push_back("Init.Block-OK.");
            expected.push_back(Success);
        } else {
            expected.push_back("Нет ACK от Прибора.");
            expected.push_back("Запрос прерван.");
            expected.insert(expected.end(), Failure.begin(), Failure.end());
            EXPECT_EQ(service.AbortFlag.load(), 1);
        }
        EXPECT_EQ(reporter.lines, expected);

        std::vector<std::string> wanted;
        for (int attempt = 1; attempt <= 4; ++attempt) {
            wanted.push_back("EF 03 55 11 7C");
            wanted.push_back(test::Hex(WriteRequest("fw.bin")));
        }
        if (c.accepted) wanted.push_back("00 03 00 01");
        // The last datagram may still be on its way to the peer.
        EXPECT_TRUE(test::WaitUntil([&] { return peer.Received().size() >= wanted.size(); }));
        std::vector<std::string> onTheWire;
        for (const TftpDatagram& d : peer.Received()) onTheWire.push_back(test::Hex(d.bytes));
        EXPECT_EQ(onTheWire, wanted);
    }
}

// What the peer does to the blocks of a 1200-byte file (blocks 1 and 2 full, block 3 of 176
// bytes), and what must follow: the lines, how often each block went out, the outcome. The file
// the peer keeps must equal the source whenever the transfer succeeds.
TEST_F(TftpPeerTest, LostRepeatedShortAndStrayAcknowledgements) {
    struct Case {
        const char* name;
        std::function<std::optional<TftpReplies>(const TftpDatagram&)> script;
        std::vector<std::string> lines;  // after the accepted write request
        std::vector<int> sends;          // DATA 1, 2, 3
        bool done;
    };
    auto onFirst = [](std::uint16_t block, TftpReplies replies) {
        return [block, replies](const TftpDatagram& d) -> std::optional<TftpReplies> {
            if (d.IsData() && d.block == block && d.seen == 1) return replies;
            return std::nullopt;
        };
    };
    auto always = [](std::uint16_t block, TftpReplies replies) {
        return [block, replies](const TftpDatagram& d) -> std::optional<TftpReplies> {
            if (d.IsData() && d.block >= block) return replies;
            return std::nullopt;
        };
    };
    const Bytes threeBytes = {0x00, 0x04, 0x00};
    const std::vector<Case> cases = {
        {"all acknowledged", {}, {Success}, {1, 1, 1}, true},
        {"acknowledgement of block 2 lost",
         onFirst(2, {}),
         {"Повтор пакета N-2", Success},
         {1, 2, 1},
         true},
        // A late repeat of the previous block's acknowledgement while block 2 is in flight.
        {"block 1 acknowledged again", onFirst(2, {TftpAck(1)}), {Success}, {1, 2, 1}, true},
        {"3-byte acknowledgement",
         onFirst(2, {threeBytes}),
         {"Пустой ответ.Повтор пакета N-2", Success},
         {1, 2, 1},
         true},
        {"acknowledgement of a block never sent",
         onFirst(1, {TftpAck(5)}),
         {Success},
         {2, 1, 1},
         true},
        {"silence after the write request",
         always(1, {}),
         Concat({Repeated("Повтор пакета N-1", 11), Failure}),
         {12, 0, 0},
         false},
        {"last block never acknowledged",
         always(3, {}),
         Concat({Repeated("Повтор пакета N-3", 11), Failure}),
         {1, 1, 12},
         false},
        {"3-byte answer to the last block",
         [threeBytes](const TftpDatagram& d) -> std::optional<TftpReplies> {
             if (d.IsData() && d.block == 3) {
                 return d.seen == 1 ? TftpReplies{threeBytes} : TftpReplies{};
             }
             return std::nullopt;
         },
         Concat({{"Пустой ответ.Повтор пакета N-3"}, Failure}),
         {1, 1, 2},
         false},
    };
    const Bytes content = Pattern(1200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTftpPeer peer(c.script);
        Use(peer);
        reporter.lines.clear();
        reporter.progress1 = 0;  // the window sets it before each transfer

        const bool done = Upload(content);

        EXPECT_EQ(done, c.done);
        EXPECT_EQ(reporter.lines, Concat({WriteAccepted, c.lines}));
        // The last datagram may still be on its way to the peer.
        const int total = c.sends[0] + c.sends[1] + c.sends[2] + 1;
        EXPECT_TRUE(test::WaitUntil([&] { return peer.Received().size() >= std::size_t(total); }));
        for (std::uint16_t block = 1; block <= 3; ++block) {
            EXPECT_EQ(peer.DataBlocks(block).size(), std::size_t(c.sends[block - 1]))
                << "block " << block;
        }
        EXPECT_EQ(peer.Received().size(), std::size_t(total)) << "nothing else was sent";
        if (c.done) {
            EXPECT_EQ(peer.File(), content);
            EXPECT_EQ(reporter.progress1, 1200);
        }
        EXPECT_EQ(reporter.progress1Max, 1200);
        EXPECT_EQ(service.TftpTransferActive.load(), 0);
    }
}

// The acknowledgement may be in before the client starts waiting for it: it must still count.
TEST_F(TftpPeerTest, AnAcknowledgementThatBeatsTheWaitIsKept) {
    ScriptedTftpPeer peer;
    Use(peer);
    bool allSeen = true;
    reporter.onWaitStart = [&] {
        allSeen = allSeen && test::WaitUntil([&] { return service.TftpReplyArrived.load() == 1; });
    };
    const Bytes content = Pattern(2000);
    EXPECT_TRUE(Upload(content));
    EXPECT_TRUE(allSeen);
    EXPECT_EQ(reporter.lines, Concat({WriteAccepted, {Success}}));
    EXPECT_EQ(peer.File(), content);
}

// "Прервать" during a wait ends it; the current block goes out once more, then the failure lines.
TEST_F(TftpPeerTest, AbortDuringAWaitSendsTheBlockOnceMoreAndEnds) {
    ScriptedTftpPeer peer([](const TftpDatagram& d) -> std::optional<TftpReplies> {
        if (d.IsData() && d.block == 2) return TftpReplies{};
        return std::nullopt;
    });
    Use(peer);
    reporter.onEvents = [&] {
        if (!peer.DataBlocks(2).empty()) service.AbortFlag = 1;
    };
    EXPECT_FALSE(Upload(Pattern(1500)));
    EXPECT_EQ(reporter.lines, Concat({WriteAccepted, {"Повтор пакета N-2"}, Failure}));
    ASSERT_TRUE(test::WaitUntil([&] { return peer.DataBlocks(2).size() == 2; }));
    EXPECT_TRUE(peer.DataBlocks(3).empty());
}

// An acknowledgement is taken only while a transfer runs: one that comes before or after does not
// set the flag, fill the buffer or move the target.
TEST_F(TftpPeerTest, AcknowledgementsOutsideATransferAreIgnored) {
    ScriptedTftpPeer peer;
    Use(peer);
    test::UdpPeer stray;
    auto expectUntouched = [&] {
        EXPECT_EQ(service.TftpReplyArrived.load(), 0);
        EXPECT_TRUE(service.TftpReply().empty());
        const TargetAddress target = server->sender.Target();
        EXPECT_EQ(target.TargetIp, "127.0.0.1");
        EXPECT_EQ(target.TargetPort, peer.Port());
    };
    server.Deliver(stray, 1, TftpAck(7));
    expectUntouched();

    const Bytes content = Pattern(700);
    EXPECT_TRUE(Upload(content));
    EXPECT_EQ(peer.File(), content);
    EXPECT_EQ(service.TftpTransferActive.load(), 0);

    // A late one after the transfer must not redirect the next transfer.
    service.TftpReplyArrived = 0;
    server.Deliver(stray, 1, TftpAck(2));
    EXPECT_EQ(service.TftpReplyArrived.load(), 0);
    EXPECT_EQ(server->sender.Target().TargetPort, peer.Port());

    // A transfer that ends by an error lowers the flag too.
    test::TempDir folder;
    EXPECT_THROW(ftp.PutFile(folder / "missing.bin", "missing.bin", false), std::system_error);
    EXPECT_EQ(service.TftpTransferActive.load(), 0);
}

// The old loader takes the data on port 69 of the chip that acknowledged the write request; later
// blocks follow each acknowledgement's sender, that port or port 69. A stranger on another host,
// even from port 69, and another port of the chip's host acknowledge block 1 while the chip has
// not: neither is taken nor gets anything, and block 1 goes to port 69 again. Port 69 and the
// chip's factory address exist only in a namespace of the test's own.
TEST(TftpOldLoader, FirstBlockGoesToPort69OfTheAcknowledgingChip) {
    const std::string refused = test::InOwnNamespace({"10.0.3.1", "10.0.3.2"}, [] {
        test::LinkServer server("0.0.0.0", true, ShortenWaits);
        TransferReporter reporter;
        TIdTrivialFTP ftp(server->context, reporter);
        AsTheWindowDoes(ftp, false);

        ScriptedTftpPeer loader({}, "10.0.3.1", 5000);
        // Port 69 takes block 1 but the acknowledgement comes from port 5000, and only for the
        // second send of block 1.
        ScriptedTftpPeer oldPort(
            [&](const TftpDatagram& d) -> std::optional<TftpReplies> {
                if (d.IsData() && d.seen > 1) loader.SendTo(d.fromPort, TftpAck(d.block), d.fromIp);
                return TftpReplies{};
            },
            "10.0.3.1", 69);
        server->sender.SetTargetAddress("10.0.3.1", 5000);
        server->sender.SetTargetCard(0);
        // The strangers' acknowledgements of block 1 are handled as the first wait for it begins:
        // one from port 69 of another host, one from another port of the chip's host.
        ScriptedTftpPeer stranger({}, "10.0.3.2", 69);
        ScriptedTftpPeer sameHost({}, "10.0.3.1", 7000);
        int waits = 0;
        reporter.onWaitStart = [&] {
            if (++waits != 2) return;
            const std::uint64_t before = server.Handled();
            stranger.SendTo(server.Port(0), TftpAck(1), "10.0.3.1");
            sameHost.SendTo(server.Port(0), TftpAck(1), "10.0.3.1");
            EXPECT_TRUE(server.WaitHandled(before + 2));
        };

        const Bytes content = Pattern(1100);
        std::istringstream stream(std::string(content.begin(), content.end()));
        EXPECT_TRUE(ftp.PutStream(stream, "fw.bin", false));
        EXPECT_EQ(reporter.lines, Concat({WriteAccepted, {"Повтор пакета N-1", Success}}));

        ASSERT_TRUE(test::WaitUntil([&] { return loader.Received().size() == 3; }));
        const auto atLoader = loader.Received();
        EXPECT_TRUE(atLoader[0].IsWrite());
        EXPECT_TRUE(atLoader[1].IsData() && atLoader[1].block == 2);
        EXPECT_TRUE(atLoader[2].IsData() && atLoader[2].block == 3);
        const auto atOldPort = oldPort.Received();
        ASSERT_EQ(atOldPort.size(), 2u);
        for (const TftpDatagram& d : atOldPort) {
            EXPECT_TRUE(d.IsData() && d.block == 1);
            EXPECT_EQ(d.Payload(), Bytes(content.begin(), content.begin() + 512));
        }
        server->sender.WaitUntilSent();
        EXPECT_TRUE(stranger.Received().empty());
        EXPECT_TRUE(sameHost.Received().empty());
    });
    if (!refused.empty()) GTEST_SKIP() << "network namespaces are not allowed here: " << refused;
}

// ---- Against tftpd-hpa -------------------------------------------------------------------------

// What a netascii server writes: CR LF becomes LF, CR NUL becomes CR.
Bytes NetasciiDecoded(const Bytes& sent) {
    Bytes out;
    out.reserve(sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == '\r' && i + 1 < sent.size() && (sent[i + 1] == '\n' || sent[i + 1] == 0)) {
            out.push_back(sent[i + 1] == '\n' ? '\n' : '\r');
            ++i;
        } else {
            out.push_back(sent[i]);
        }
    }
    return out;
}

Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteAll(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

class TftpdTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = test::TftpdProcess::Unavailable();
        if (!why.empty()) GTEST_SKIP() << "no tftpd-hpa here: " << why;
        AsTheWindowDoes(ftp);
        server->sender.SetTargetCard(0);
    }

    void Start(bool refuseBlockSize) {
        tftpd = std::make_unique<test::TftpdProcess>(served.path(), refuseBlockSize);
        ASSERT_TRUE(tftpd->Running()) << "in.tftpd did not start";
        server->sender.SetTargetAddress("127.0.0.1", tftpd->Port());
    }

    // Uploads `content` from a local file and waits until the server has written it whole.
    void UploadAndCompare(const std::string& name, const Bytes& content) {
        WriteAll(local / name, content);
        reporter.lines.clear();
        server->sender.SetTargetAddress("127.0.0.1", tftpd->Port());
        EXPECT_TRUE(ftp.PutFile(local / name, name, false));
        EXPECT_EQ(reporter.lines, Concat({WriteAccepted, {Success}}));
        const Bytes expected = NetasciiDecoded(content);
        EXPECT_TRUE(test::WaitUntil([&] { return ReadAll(served / name) == expected; }))
            << name << ": the server's copy differs from the source";
    }

    test::LinkServer server{"127.0.0.1", true, [](Timing& timing) {
                                timing.tftpRequestWait = 300ms;
                                timing.tftpBlockWait = 2000ms;
                            }};
    TransferReporter reporter;
    TIdTrivialFTP ftp{server->context, reporter};
    test::TempDir served;
    test::TempDir local;
    std::unique_ptr<test::TftpdProcess> tftpd;
};

TEST_F(TftpdTest, FilesArriveAsSent) {
    Start(true);
    std::string hex;
    for (int line = 0; line < 200; ++line) {
        hex += ":10" + std::to_string(1000 + line) + "00000C9400000C9400000C9400000C94A0\r\n";
    }
    hex += ":00000001FF\r\n";
    UploadAndCompare("empty.bin", {});
    UploadAndCompare("short.bin", Pattern(1000, 2));
    UploadAndCompare("two-blocks.bin", Pattern(1024, 3));  // ends with an empty block
    UploadAndCompare("firmware.hex", Text(hex));
}

// A stranger on another host of the loopback network acknowledges every block of the upload while
// the chip still has block 1 to answer: none of it counts and nothing goes to the stranger. The
// file arrives whole, and the upload is done only because the server acknowledged its last block.
TEST_F(TftpdTest, AStrangersAcknowledgementsNeitherCountNorMoveTheTarget) {
    Start(true);
    server->options.DebugMode = 1;
    test::UdpPeer stranger("127.0.0.2");
    const Bytes content = Pattern(2660, 5);  // blocks 1 to 5 full, block 6 of 100 bytes
    WriteAll(local / "fw.bin", content);
    int waits = 0;
    reporter.onWaitStart = [&] {
        // The second wait is for block 1's acknowledgement: block 1 has gone out and the
        // chip's answers to the later blocks come after what the stranger sends here.
        if (++waits != 2) return;
        for (std::uint16_t block = 1; block <= 6; ++block) {
            stranger.SendTo(server.Port(0), TftpAck(block));
        }
    };

    EXPECT_TRUE(ftp.PutFile(local / "fw.bin", "fw.bin", false));
    EXPECT_EQ(reporter.lines, Concat({WriteAccepted, {Success}}));
    const Bytes expected = NetasciiDecoded(content);
    EXPECT_TRUE(test::WaitUntil([&] { return ReadAll(served / "fw.bin") == expected; }))
        << "the server's copy differs from the source";
    const std::vector<std::string> dropped(
        6, "Чужой TFTP ACK отброшен. IP=127.0.0.2 Port=" + std::to_string(stranger.Port()));
    EXPECT_EQ(server.notifier.LogTexts(), dropped);
    server->sender.WaitUntilSent();
    EXPECT_FALSE(stranger.Receive(0ms)) << "the stranger got a datagram";
    EXPECT_EQ(server->sender.Target().TargetIp, "127.0.0.1");
}

// Another program on the chip's host (or another device behind the same NAT address) acknowledges
// every block once the first data block is out, and the panel's own link socket does the same:
// the transfer stays with the port that acknowledged the write request. The server gets the file
// whole, the strangers get nothing, and the upload is done only because the server acknowledged
// its last block.
TEST_F(TftpdTest, AnotherPortOfTheChipsHostNeverTakesTheTransferOver) {
    Start(true);
    server->options.DebugMode = 1;
    test::UdpPeer program("127.0.0.1");
    test::UdpPeer panelLink("127.0.0.1");
    const Bytes content = Pattern(24000, 6);  // 47 blocks, the last of 448 bytes
    constexpr std::uint16_t Blocks = 47;
    WriteAll(local / "fw.bin", content);
    int waits = 0;
    reporter.onWaitStart = [&] {
        // The second wait is for block 1's acknowledgement: block 1 has gone out.
        if (++waits != 2) return;
        for (std::uint16_t block = 1; block <= Blocks; ++block) {
            program.SendTo(server.Port(0), TftpAck(block));
            panelLink.SendTo(server.Port(0), TftpAck(block));
        }
    };

    EXPECT_TRUE(ftp.PutFile(local / "fw.bin", "fw.bin", false));
    EXPECT_EQ(reporter.lines, Concat({WriteAccepted, {Success}}));
    const Bytes expected = NetasciiDecoded(content);
    EXPECT_TRUE(test::WaitUntil([&] { return ReadAll(served / "fw.bin") == expected; }))
        << "the server's copy differs from the source";
    ASSERT_TRUE(test::WaitUntil([&] { return server.notifier.LogTexts().size() >= 2 * Blocks; }));
    const std::vector<std::string> log = server.notifier.LogTexts();
    for (test::UdpPeer* stranger : {&program, &panelLink}) {
        const std::string line =
            "Чужой TFTP ACK отброшен. IP=127.0.0.1 Port=" + std::to_string(stranger->Port());
        EXPECT_EQ(std::count(log.begin(), log.end(), line), Blocks);
    }
    server->sender.WaitUntilSent();
    EXPECT_FALSE(program.Receive(0ms)) << "another program on the host got a datagram";
    EXPECT_FALSE(panelLink.Receive(0ms)) << "the panel's link socket got a datagram";
    EXPECT_EQ(server->sender.Target().TargetPort, server->service.peers.TftpPeer()->port);
}

// More than 65535 blocks: the block number wraps to 0 and the server goes on taking them.
TEST_F(TftpdTest, BlockNumberWrapsToZero) {
    Start(true);
    UploadAndCompare("large.bin", Pattern(65535u * 512u + 1000u, 4));
}

// tftpd-hpa answers the "blksize" option with an option acknowledgement, which the dispatcher
// does not pass on: the client sees no answer to any of its four write requests.
TEST_F(TftpdTest, AnOptionAcknowledgementIsNoAnswer) {
    Start(false);
    WriteAll(local / "fw.bin", Pattern(800));
    EXPECT_FALSE(ftp.PutFile(local / "fw.bin", "fw.bin", false));
    std::vector<std::string> expected;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        expected.push_back("Init.Block0 N=" + std::to_string(attempt) + ".");
        expected.push_back("Ожидание ответа.");
    }
    EXPECT_EQ(reporter.lines,
              Concat({expected, {"Нет ACK от Прибора.", "Запрос прерван."}, Failure}));
    EXPECT_EQ(server->service.AbortFlag.load(), 1);
}

}  // namespace
}  // namespace kv
