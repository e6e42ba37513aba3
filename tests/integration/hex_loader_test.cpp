// The firmware update against a simulated panel over real UDP on loopback: the server's link with
// its dispatcher, the panel registered and served on a thread of its own, playing the main
// controller's HEX loader (its own record reader and checksums) and recording what reaches the
// network chip. HEX files are written by the test into a temporary folder. What the loader got
// and kept, the bytes of the commands, the message list, and the boot-address paths inside a
// network namespace of the test's own.

#include "service/hex_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/tftp_client.h"
#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/net_namespace.h"
#include "tests/support/recording_reporter.h"
#include "tests/support/scripted_tftp_peer.h"
#include "tests/support/sim_panel.h"
#include "tests/support/sim_panel_loader.h"
#include "tests/support/sim_panel_runner.h"
#include "tests/support/temp_dir.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using Program = std::map<std::uint32_t, std::uint8_t>;
using Kind = LoaderAnswer::Kind;

// ---- HEX files of the test's own making -----------------------------------------------------

std::string Hex2(std::uint8_t value, bool lowerCase) {
    // Two hex digits for one byte, in the case asked for. The buffer holds both digits and
    // snprintf's terminating null, and %02 pads values below 0x10, so 0x0A gives "0A" or "0a".
    char text[3];
    std::snprintf(text, sizeof text, lowerCase ? "%02x" : "%02X", value);
    return text;
}

// One record, ':' to checksum.
std::string Record(std::uint8_t type, std::uint16_t offset, const ByteString& data,
                   bool lowerCase = false) {
    // The bytes before the checksum are the data count, the 16-bit offset with its high byte
    // first, and the type. For example, Record(0x00, 0x1234, {0xAB}) starts with 01 12 34 00 AB.
    ByteString bytes = {static_cast<std::uint8_t>(data.size()),
                        static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset),
                        type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The checksum makes all the record's bytes sum to zero modulo 256. For the end record, count
    // 0, offset 0 and type 1 sum to 1, so the checksum is 0x100 - 1 = 0xFF. A sum whose low byte
    // is 0 gives 0x100, which the cast to uint8_t turns into 0.
    unsigned sum = 0;
    for (std::uint8_t byte : bytes) sum += byte;
    bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    // The text is ':' and then every byte, checksum included, as two hex digits. No line end is
    // added here; HexImage::Text adds one.
    std::string text = ":";
    for (std::uint8_t byte : bytes) text += Hex2(byte, lowerCase);
    return text;
}

// This is what Record(0x01, 0, {}) produces, as the checksum example above shows. Every image
// built here ends with it, and some tests cut it off by its length.
const std::string EndRecord = ":00000001FF";

// A HEX file as the test writes it, together with what a loader must end up holding. The program
// maps each absolute address to the byte the data records put there.
struct HexImage {
    std::vector<std::string> records;  // without CR LF
    Program program;

    // Every record is followed by CR LF, the last one too. The length of this text is what the
    // progress counters are compared with.
    std::string Text() const {
        std::string text;
        for (const std::string& record : records) text += record + "\r\n";
        return text;
    }
};

// `bytes` bytes of program from address `start`, `perRecord` to a data record, an extended
// linear address record at each 64 KiB, and the end record.
HexImage MakeImage(std::size_t bytes, std::size_t perRecord = 16, bool lowerCase = false,
                   std::uint32_t start = 0) {
    HexImage image;
    // The seed of a linear congruential generator. The same arguments always yield the same bytes,
    // so two MakeImage calls agree, and Changed relies on that.
    std::uint32_t state = 5;
    // The segment starts at 0, so an image below 64 KiB has no extended linear address record at
    // all. The first address at or above 0x10000 emits one.
    std::uint32_t segment = 0;
    const std::size_t end = start + bytes;
    for (std::uint32_t address = start; address < end;) {
        // Entering a new 64 KiB segment writes a type-04 record. Its two data bytes are the upper
        // 16 bits of the address, high byte first.
        if (address >> 16 != segment) {
            segment = address >> 16;
            image.records.push_back(Record(
                0x04, 0,
                {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)},
                lowerCase));
        }
        // A data record is cut at perRecord, at the end of the program and at the next 64 KiB
        // boundary, so no record spans two segments. Example: start 0x1FE31, 1000 bytes, 32 per
        // record. 463 bytes lie below 0x20000, giving 14 records of 32 and one of 15, then a
        // type-04 record for segment 2 and the rest.
        const std::size_t count =
            std::min({perRecord, end - address, std::size_t{0x10000 - (address & 0xFFFF)}});
        ByteString data(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Each data byte is bits 16 to 23 of the next generator state. It is also stored at
            // its absolute address, for comparison with what the loader assembled.
            state = state * 1103515245u + 12345u;
            data[i] = static_cast<std::uint8_t>(state >> 16);
            image.program[address + static_cast<std::uint32_t>(i)] = data[i];
        }
        // The record's offset keeps only the low 16 bits of the address. The high bits come from
        // the last type-04 record.
        image.records.push_back(Record(0x00, static_cast<std::uint16_t>(address), data, lowerCase));
        address += static_cast<std::uint32_t>(count);
    }
    image.records.push_back(EndRecord);
    return image;
}

// ---- the message list ---------------------------------------------------------------------------

const std::string Versions67k22 = "N-версии 87J60->2.1; 67k22->5.3";
// These are the report lines the update writes, and the reporter must receive them exactly.
// Versions67k22 is the line produced for the version bytes Prepare gives the panel.
const std::string GoToLoader = "Команда-\"Перейти в загрузчик 4620/67k22\".";
const std::string Clear = "Команда-\"Очистить\".";
const std::string ClearOk = "Очистка-OK.";
const std::string Programming = "Программирование.";
const std::string Done = "Обновление успешно завершено.";
const std::string BadLine = "Ош.Не верный формат HEX файла.";
const std::string Failed = "Неудачное завершение Обновления 4620/67k22.";
const std::string GivenUp = "Попытки соединения прерваны";

// Attempts count from 1. The cases see attempts 1 to 4, and only after the fourth unanswered clear
// does GivenUp follow.
std::string NoClearAnswer(int attempt) {
    return "Обновление 4620/67k22 запрещено или нет ответа от прибора N-" + std::to_string(attempt);
}
// The number is the count of packets already acknowledged. A resend of the second packet reports
// Repeat(1); a resend of the first reports Repeat(0).
std::string Repeat(int packetsDone) {
    return "Повтор пакета N-" + std::to_string(packetsDone);
}
// Numbered the same way as Repeat: the count of packets done before the one whose checksum
// disagreed.
std::string Mismatch(int packetsDone) {
    return "Не сошлась контрольная сумма в пакете N-" + std::to_string(packetsDone);
}

// Concatenates the parts in order, to build expected line lists from pieces.
Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Repeats the whole sequence count times, so Times({A, B}, 2) gives A, B, A, B. A count of 0 gives
// an empty list.
Lines Times(const Lines& lines, int count) {
    Lines all;
    for (int i = 0; i < count; ++i) all.insert(all.end(), lines.begin(), lines.end());
    return all;
}

// ---- the fixture --------------------------------------------------------------------------------

void ShortTftpWaits(Timing& timing) {
    // Given to LinkServer to shorten its TFTP waits, so chip updates that get no answer end within
    // test time. The fixture's other waits are set in Prepare.
    timing.tftpLoaderPause = 10ms;
    timing.tftpRequestWait = 200ms;
    timing.tftpBlockWait = 2000ms;
}

// One registered panel is served on a thread of its own, with a loader on the panel's socket, and
// every case of a test shares it. Prepare returns the panel, loader, timing and reporter to a
// known start between cases.
class HexLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration is switched on before the panel registers. The slot the panel gets becomes
        // the service's selected slot.
        server->options.RegistrationActive = 1;
        const Exchange registration = panel.Register();
        ASSERT_TRUE(registration.Ok()) << Describe(registration);
        server->service.SelectedSlot = registration.slot;
        // From here on the runner thread serves the panel. The test reaches the panel only through
        // Panel and Loader.
        runner.emplace(panel);
        Prepare();
    }

    template <class Use>
    decltype(auto) Panel(Use&& use) {
        return runner->With(std::forward<Use>(use));
    }
    template <class Use>
    decltype(auto) Loader(Use&& use) {
        // The loader is reached through the runner too, so reading what it received never races
        // with its serving.
        return runner->With([&](SimPanel&) { return use(loader); });
    }

    // A 67k22 panel with a fresh loader, the production waits but a short pause after the
    // go-to-loader command, the loader as the target, a clear reporter.
    void Prepare() {
        // Clears what the panel keeps between cases: service requests, service state, and planned
        // and standing faults. These six version bytes give the line Versions67k22. With 0x02 as
        // the last byte instead, the same line names 46k22, as the 46k22 case shows.
        Panel([](SimPanel& p) {
            p.ClearServiceRequests();
            p.Service() = PanelServiceState{};
            p.Service().versions = {0x02, 0x05, 0x01, 0x03, 0x00, 0x01};
            p.PlanServiceFaults({});
            p.ServiceFaultAlways({});
        });
        // A fresh loader: no received datagrams, packets, program, faults or planned answers
        // remain from an earlier case.
        Loader([](SimPanelLoader& l) { l.Reset(); });
        // Timing goes back to its defaults, except the pause after the go-to-loader command, which
        // is kept short so each case runs quickly.
        timing = Timing{};
        timing.hexLoaderPause = 20ms;
        reporter.Clear();
        // A case with pressAbort installs a callback here. Clearing it keeps that callback from
        // firing during the next case.
        reporter.onProcessMessages = nullptr;
        // A previous case may have pressed abort. Left set, the flag could end the next update at
        // its first wait.
        server->service.AbortFlag = 0;
        // Commands and records go to the panel's socket on loopback, where the loader serves them.
        server->sender.SetTargetAddress("127.0.0.1", panel.LocalPort());
        server->sender.SetTargetCard(0);
    }
    // Waits that a silent panel makes the test sit through.
    void ShortWaits() {
        // Cases with a silent panel or loader sit through each of these waits, several times over
        // when retries follow.
        timing.versionReplyWait = 150ms;
        timing.hexClearWait = 500ms;
        timing.hexPacketWait = 150ms;
    }

    std::string WriteFile(const std::string& name, const std::string& text) {
        // Binary mode writes CR LF and LF exactly as given. The temporary stream is flushed and
        // closed at the end of the statement, before the path is returned.
        const std::filesystem::path path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Everything the server sent the loader before now has been served once this returns: a
    // datagram sent after it comes on the same path and is served after it.
    std::vector<ByteString> ReceivedByLoader() {
        // The fence is sent after everything else. Once it is the loader's last received datagram,
        // every earlier one has been served. It is removed before the list is returned.
        const ByteString fence = {0x00, 0x05, 0x00, 0x00, 'f', 'e', 'n', 'c', 'e', 0x00};
        server->sender.SendBufferViaCard(0, "127.0.0.1", panel.LocalPort(), fence.data(),
                                         fence.size());
        std::vector<ByteString> received;
        // If the fence never arrives within WaitUntil's limit, the test fails, and received holds
        // whatever came.
        EXPECT_TRUE(WaitUntil([&] {
            received = Loader([](SimPanelLoader& l) { return l.Received(); });
            return !received.empty() && received.back() == fence;
        }));
        if (!received.empty()) received.pop_back();
        return received;
    }
    std::vector<LoaderPacket> Packets() {
        // Waits until the loader has served everything first, so the packet list is complete.
        ReceivedByLoader();
        return Loader([](SimPanelLoader& l) { return l.Packets(); });
    }
    // No late answer may reach the next case: none is held back any more and the server has
    // taken in every one sent (the panel's datagrams reach it in order, so an acknowledged
    // keep-alive comes after all of them).
    bool AnswersDelivered() {
        // First, every answer the loader holds back, such as a planned late acknowledgement, must
        // have been sent.
        if (!WaitUntil([&] {
                return Loader([](SimPanelLoader& l) { return l.PendingAnswers(); }) == 0;
            })) {
            return false;
        }
        // A keep-alive with a fresh sequence number. Its acknowledgement shows the server has read
        // every earlier panel datagram.
        return runner->With([&](SimPanel& p) { return p.SendKeepAlive(++keepAliveSeq_).Ok(); });
    }

    bool Update(const std::string& path, bool newLoader, bool withLoader, bool zavod = false) {
        // zavod and newLoader travel in the window. withLoader decides whether the go-to-loader
        // command, and its report line, come before the clear.
        const service::HexUpdateWindow window{path, zavod, newLoader};
        return service::UpdatePicFromHex(context, window, withLoader);
    }

    // Members are destroyed in reverse order. The context goes first, then the runner stops before
    // the loader and panel it serves go, and the server goes after them.
    TempDir dir;
    LinkServer server{"127.0.0.1", true, ShortTftpWaits};
    // The panel's session is pointed at the server's first port.
    SimPanel panel{VectorSessionConfig(server.Port(0))};
    SimPanelLoader loader{panel};
    std::optional<SimPanelRunner> runner;  // after the panel and its loader: stops first
    Timing timing;
    std::uint8_t keepAliveSeq_ = 0;
    RecordingReporter reporter;
    // Built last, from the server's link, the timing and the reporter declared above it.
    service::ServiceContext context{server.link(), timing, reporter};
};

std::string Joined(const std::vector<LoaderPacket>& packets) {
    // The packets' texts back to back. They are compared with the records joined without line
    // ends, because the loader receives records with no CR LF.
    std::string all;
    for (const LoaderPacket& packet : packets) all += packet.text;
    return all;
}

std::string WithoutLineEnds(const HexImage& image) {
    // The image's records back to back, with no separators; this is the text a loader should have
    // received in total.
    std::string all;
    for (const std::string& record : image.records) all += record;
    return all;
}

// ---- whole uploads ----------------------------------------------------------------------------

TEST_F(HexLoaderTest, NewLoaderPacksElevenRecordsPerDatagramAndTheProgramArrivesWhole) {
    // 640 bytes at 16 per record gives 40 data records plus the end record, 41 records in all.
    const HexImage image = MakeImage(40 * 16);  // 40 data records and the end record
    const std::string text = image.Text();
    const std::string path = WriteFile("main_67k22_v5.hex", text);

    ASSERT_TRUE(Update(path, true, true));
    // The go-to-loader line appears because withLoader is true.
    EXPECT_EQ(reporter.lines,
              (Lines{Versions67k22, GoToLoader, Clear, ClearOk, Programming, Done}));
    // Progress runs over the file's characters, CR LF included, and ends at their count.
    EXPECT_EQ(reporter.progress1Max, static_cast<int>(text.size()));
    EXPECT_EQ(reporter.progress1, static_cast<int>(text.size()));

    const std::vector<ByteString> received = ReceivedByLoader();
    ASSERT_GE(received.size(), 2u);
    // The two datagrams sent before any records are compared byte for byte.
    EXPECT_EQ(Hex(received[0]), "FE 06 01 7F 00 00 D9 BD");
    EXPECT_EQ(Hex(received[1]), "FE 03 55 13 77");
    const std::vector<LoaderPacket> packets = Packets();
    // 41 records at up to 11 per datagram make datagrams of 11, 11, 11 and 8 records.
    ASSERT_EQ(packets.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Each data record is ':' plus 21 bytes as hex (count, two offset bytes, type, 16 data
        // bytes, checksum), 43 characters. Eleven of them make 473.
        EXPECT_EQ(packets[i].text.size(), 473u) << "packet " << i;
        EXPECT_EQ(packets[i].records, 11u) << "packet " << i;
    }
    EXPECT_EQ(packets[3].records, 8u);  // 7 data records and the end record
    // Nothing else reaches the loader: only the two commands and the record datagrams.
    EXPECT_EQ(received.size(), 2 + packets.size());
    EXPECT_EQ(Joined(packets), WithoutLineEnds(image));
    for (const LoaderPacket& packet : packets) EXPECT_EQ(packet.why, "") << packet.text;
    Loader([&](SimPanelLoader& l) {
        EXPECT_EQ(l.Program(), image.program);
        EXPECT_EQ(l.Faults(), Lines{});
    });
}

TEST_F(HexLoaderTest, OldLoaderSendsOneRecordPerDatagramAndTheProgramArrivesWhole) {
    // 645 bytes gives 40 records of 16, one of 5 and the end record: 42 records.
    const HexImage image = MakeImage(40 * 16 + 5);  // the last data record holds 5 bytes
    const std::string path = WriteFile("main_67k22_v5.hex", image.Text());

    ASSERT_TRUE(Update(path, false, false));
    // There is no go-to-loader line, because withLoader is false.
    EXPECT_EQ(reporter.lines, (Lines{Versions67k22, Clear, ClearOk, Programming, Done}));

    const std::vector<ByteString> received = ReceivedByLoader();
    ASSERT_FALSE(received.empty());
    // With no loader command, the clear command is the first datagram.
    EXPECT_EQ(Hex(received[0]), "FE 03 55 12 29");
    const std::vector<LoaderPacket> packets = Packets();
    // The old loader gets one record per datagram, each as written in the file but without its CR
    // LF.
    ASSERT_EQ(packets.size(), image.records.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].text, image.records[i]);
        EXPECT_EQ(packets[i].why, "");
    }
    Loader([&](SimPanelLoader& l) {
        EXPECT_EQ(l.Program(), image.program);
        EXPECT_EQ(l.Faults(), Lines{});
    });
}

// Records above 64 KiB and across a 64 KiB boundary, after extended address records.
TEST_F(HexLoaderTest, BothLoadersCarryAProgramAbove64KiB) {
    // 1000 bytes from 0x1FE31 at 32 per record: a type-04 record for segment 1, 15 data records up
    // to 0x20000, a type-04 record for segment 2, then the rest.
    const HexImage image = MakeImage(1000, 32, false, 0x1FE31);
    const std::string path = WriteFile("main_46k22.hex", image.Text());
    for (const bool newLoader : {true, false}) {
        SCOPED_TRACE(newLoader ? "new loader" : "old loader");
        // Each loader starts from a freshly prepared panel and loader.
        Prepare();
        // zavod is set. On failure, the last report line says why.
        ASSERT_TRUE(Update(path, newLoader, true, true)) << reporter.lines.back();
        Loader([&](SimPanelLoader& l) {
            EXPECT_EQ(l.Program(), image.program);
            EXPECT_EQ(l.Faults(), Lines{});
        });
    }
}

// ---- the table of files, panels and their lines ----------------------------------------------

struct HexCase {
    const char* name;
    // The chip named in the file name is checked against the panel's reported versions, and the
    // match is case-sensitive.
    std::string fileName = "fw_67k22.hex";
    std::function<std::string()> file{};  // nothing: no file is written
    bool newLoader = true;
    bool withLoader = true;
    bool shortWaits = false;
    // Runs on the runner thread before the update, to plan the loader's answers or change the
    // panel's state.
    std::function<void(SimPanel&, SimPanelLoader&)> panel{};
    // "Прервать" is pressed during a wait once this holds (the loader as served so far).
    std::function<bool(const SimPanelLoader&, std::uint8_t awaited)> pressAbort{};
    // What Update must return.
    bool result = false;
    Lines lines{};     // "PATH" stands for the file's path
    int packets = -1;  // packets the loader got; -1: not looked at
    int clears = -1;   // clear commands the loader got; -1: not looked at
};

// A copy of `image` with record `index` changed.
std::function<std::string()> Changed(std::size_t records, std::size_t index,
                                     std::function<std::string(std::string)> change) {
    // MakeImage is deterministic, so every record other than index matches those of
    // Records(records).
    return [=] {
        HexImage image = MakeImage(records * 16);
        image.records[index] = change(image.records[index]);
        return image.Text();
    };
}

std::function<std::string()> Records(std::size_t records, std::size_t perRecord = 16,
                                     bool lowerCase = false) {
    // Records(3) gives 3 data records and the end record, one datagram for the new loader.
    // Records(30) gives 31 records: 3 datagrams for the new loader (11, 11, 9) and 31 for the old.
    return [=] { return MakeImage(records * perRecord, perRecord, lowerCase).Text(); };
}

// The record with its last checksum character changed.
std::string WrongChecksum(std::string record) {
    // Flips the last digit between '0' and '1', and any other digit becomes '0', so the checksum
    // always disagrees with the record.
    record.back() = record.back() == '0' ? '1' : '0';
    return record;
}

// The lines every run prints before programming starts, when the go-to-loader command is sent.
const Lines NewStart = {Versions67k22, GoToLoader, Clear, ClearOk, Programming};
const Lines OldStart = NewStart;  // with the loader command too

TEST_F(HexLoaderTest, FilesPanelsAndTheirLines) {
    // Each case runs from Prepare's state. Its expected lines, packet count and clear count are
    // what the reporter and the loader must show afterwards.
    const std::vector<HexCase> cases = {
        {.name = "missing file",
         .lines = {Versions67k22,
                   "Загрузочный файл 4620/67k22-> (PATH) не найден. Уточните путь к файлу."},
         .packets = 0,
         .clears = 0},
        {.name = "an empty file clears nothing",
         .file = [] { return std::string(); },
         .lines = {Versions67k22, BadLine, Failed},
         .packets = 0,
         .clears = 0},
        {.name = "a file far larger than any firmware is not read, nothing cleared",
         .file = [] { return std::string(17u << 20, '0'); },
         .lines = {Versions67k22, BadLine, Failed},
         .packets = 0,
         .clears = 0},
        {.name = "no chip in the name",
         .fileName = "firmware.hex",
         .file = Records(3),
         .lines = {Versions67k22, "Файл -> (PATH) не корректен. Ошибочный файл."},
         .packets = 0,
         .clears = 0},
        {.name = "chip names are case-sensitive",
         .fileName = "fw_67K22.hex",
         .file = Records(3),
         .lines = {Versions67k22, "Файл -> (PATH) не корректен. Ошибочный файл."},
         .packets = 0,
         .clears = 0},
        {.name = "4620 file for a 67k22 panel",
         .fileName = "fw_4620.hex",
         .file = Records(3),
         .lines = {Versions67k22, "Файл -> (PATH) не корректен(не 67k22). Ошибочный файл."},
         .packets = 0,
         .clears = 0},
        {.name = "67k22 file for a 4620 panel (short version answer)",
         .file = Records(3),
         .panel =
             [](SimPanel& p, SimPanelLoader&) {
                 // A two-byte version answer names 87J60 and 4620 only, so a 67k22 file is refused
                 // for this panel.
                 p.Service().versions = {0x07, 0x09};
             },
         .lines = {"N-версии 87J60->7, 4620->9",
                   "Файл -> (PATH) не корректен(не 4620). Ошибочный файл."},
         .packets = 0,
         .clears = 0},
        {.name = "4620 file for a 46k22 panel passes",
         .fileName = "fw_4620.hex",
         .file = Records(3),
         .panel =
             [](SimPanel& p, SimPanelLoader&) {
                 // 0x02 as the last byte makes the panel a 46k22, which accepts a 4620 file. Three
                 // data records and the end record fit in one datagram.
                 p.Service().versions = {0x02, 0x05, 0x01, 0x03, 0x00, 0x02};
             },
         .result = true,
         .lines = {"N-версии 87J60->2.1; 46k22->5.3", GoToLoader, Clear, ClearOk, Programming,
                   Done},
         .packets = 1},
        {.name = "failed version query sends nothing",
         .file = Records(3),
         .shortWaits = true,
         .panel =
             [](SimPanel& p, SimPanelLoader&) {
                 // Every service request goes unanswered. Three version queries are reported as
                 // unanswered, then the link counts as lost and the attempts stop.
                 ServiceFault silent;
                 silent.kind = ServiceFault::Kind::Silent;
                 p.ServiceFaultAlways(silent);
             },
         .lines = {"Нет ответа на запрос N-версии.", "Нет ответа на запрос N-версии.",
                   "Нет ответа на запрос N-версии.", "Обрыв связи с прибором",
                   "Процедура прервана, попробуйте вновь.", GivenUp},
         .packets = 0,
         .clears = 0},
        {.name = "clear answered on try 4",
         .file = Records(3),
         .shortWaits = true,
         .panel = [](SimPanel&, SimPanelLoader& l) { l.clearAnsweredOnTry = 4; },
         .result = true,
         .lines = Join({{Versions67k22},
                        {GoToLoader, Clear, NoClearAnswer(1)},
                        {GoToLoader, Clear, NoClearAnswer(2)},
                        {GoToLoader, Clear, NoClearAnswer(3)},
                        {GoToLoader, Clear, ClearOk, Programming, Done}}),
         .packets = 1,
         .clears = 4},
        {.name = "clear never answered",
         .file = Records(3),
         .shortWaits = true,
         .panel = [](SimPanel&, SimPanelLoader& l) { l.clearAnsweredOnTry = 0; },
         .lines = Join({{Versions67k22},
                        {GoToLoader, Clear, NoClearAnswer(1)},
                        {GoToLoader, Clear, NoClearAnswer(2)},
                        {GoToLoader, Clear, NoClearAnswer(3)},
                        {GoToLoader, Clear, NoClearAnswer(4), GivenUp}}),
         .packets = 0,
         .clears = 4},
        {.name = "clear never answered, old loader without the loader command",
         .file = Records(3),
         .newLoader = false,
         .withLoader = false,
         .shortWaits = true,
         .panel = [](SimPanel&, SimPanelLoader& l) { l.clearAnsweredOnTry = 0; },
         .lines = Join({{Versions67k22},
                        {Clear, NoClearAnswer(1)},
                        {Clear, NoClearAnswer(2)},
                        {Clear, NoClearAnswer(3)},
                        {Clear, NoClearAnswer(4), GivenUp}}),
         .packets = 0,
         .clears = 4},
        {.name = "the loader finds packet 2 wrong every time, new loader",
         .file = Records(30),
         .panel =
             [](SimPanel&, SimPanelLoader& l) {
                 // One default answer for packet 1, then a wrong checksum for every later packet.
                 // Packet 2 is sent once and resent six times, 8 packets in all, and each answer
                 // gives Mismatch(1).
                 l.PlanPacketAnswers({{}});
                 l.packetAnswerAlways.kind = Kind::WrongChecksum;
             },
         .result = false,
         .lines = Join({NewStart, {Mismatch(1)}, Times({Repeat(1), Mismatch(1)}, 6), {Failed}}),
         .packets = 1 + 7},
        {.name = "the loader finds record 15 wrong every time, old loader",
         .file = Records(30),
         .newLoader = false,
         .panel =
             [](SimPanel&, SimPanelLoader& l) {
                 // Fourteen good answers, then record 15 and its six resends all get a wrong
                 // checksum: 21 records. The old loader ends with GivenUp rather than Failed.
                 l.PlanPacketAnswers(std::vector<LoaderAnswer>(14));
                 l.packetAnswerAlways.kind = Kind::WrongChecksum;
             },
         .lines = Join({OldStart, {Mismatch(14)}, Times({Repeat(14), Mismatch(14)}, 6), {GivenUp}}),
         .packets = 14 + 7},
        {.name = "loader silent to packet 2, new loader",
         .file = Records(30),
         .shortWaits = true,
         .panel =
             [](SimPanel&, SimPanelLoader& l) {
                 // After packet 1 the loader never answers. Each of the six resends of packet 2 is
                 // reported as Repeat(1), with no mismatch line.
                 l.PlanPacketAnswers({{}});
                 l.packetAnswerAlways.kind = Kind::Silent;
             },
         .lines = Join({NewStart, Times({Repeat(1)}, 6), {Failed}}),
         .packets = 1 + 7},
        {.name = "loader silent to record 2, old loader",
         .file = Records(30),
         .newLoader = false,
         .shortWaits = true,
         .panel =
             [](SimPanel&, SimPanelLoader& l) {
                 // The same silence for the old loader. Its run also ends with GivenUp rather than
                 // Failed.
                 l.PlanPacketAnswers({{}});
                 l.packetAnswerAlways.kind = Kind::Silent;
             },
         .lines = Join({OldStart, Times({Repeat(1)}, 6), {GivenUp}}),
         .packets = 1 + 7},
        {.name = "a wrong checksum once, then the right one",
         .file = Records(30),
         .panel =
             [](SimPanel&, SimPanelLoader& l) {
                 // Packet 2 gets a wrong checksum once and its resend is acknowledged: three
                 // packets plus one resend.
                 l.PlanPacketAnswers({{}, {Kind::WrongChecksum}});
             },
         .result = true,
         .lines = Join({NewStart, {Mismatch(1), Repeat(1), Done}}),
         .packets = 3 + 1},
        // The rest of the file's faults: AFileIsCheckedWholeBeforeThePanelIsTouched.
        {.name = "a record cut short in the middle, new loader",
         .file = Changed(30, 3, [](std::string r) { return r.substr(0, r.size() - 4); }),
         .lines = {Versions67k22, BadLine, Failed},
         .packets = 0,
         .clears = 0},
        {.name = "a record cut short in the middle, old loader",
         .file = Changed(30, 3, [](std::string r) { return r.substr(0, r.size() - 4); }),
         .newLoader = false,
         .lines = {Versions67k22, BadLine, Failed},
         .packets = 0,
         .clears = 0},
        {.name = "a short line without ':', old loader",
         .file = [] { return "abc\r\n" + MakeImage(32).Text(); },
         .newLoader = false,
         .lines = {Versions67k22, BadLine, Failed},
         .packets = 0,
         .clears = 0},
        {.name = "251 data bytes, new loader",
         .file = Records(1, 251),
         .lines = {Versions67k22, BadLine, Failed},
         .packets = 0,
         .clears = 0},
        {.name = "250 data bytes fit the new loader",
         .file = Records(2, 250),
         .result = true,
         .lines = Join({NewStart, {Done}}),
         .packets = 3},
        {.name = "59 data bytes, old loader",
         .file = Records(2, 59),
         .newLoader = false,
         .lines = {Versions67k22, BadLine, Failed},
         .packets = 0,
         .clears = 0},
        {.name = "59 data bytes still fit the new loader",
         .file = Records(2, 59),
         .result = true,
         .lines = Join({NewStart, {Done}}),
         .packets = 1},
        {.name = "58 data bytes fit the old loader",
         .file = Records(2, 58),
         .newLoader = false,
         .result = true,
         .lines = Join({OldStart, {Done}}),
         .packets = 3},
        {.name = "lower-case hex, new loader",
         .file = Records(30, 16, true),
         .result = true,
         .lines = Join({NewStart, {Done}}),
         .packets = 3},
        // 0a: read by letters' codes alone it would be 2a. The record fills a datagram alone,
        // so its checksum is the one acknowledged.
        {.name = "lower-case checksum 0a, new loader",
         .file =
             [] {
                 // 250 data bytes make a record that fills a datagram alone. The count 0xFA plus
                 // the last byte 0xFC sums to 0x1F6, and 0x100 - 0xF6 = 0x0A.
                 ByteString data(250, 0);
                 data.back() = 0xFC;  // the checksum then is 0a
                 // The record and the end record go in two datagrams.
                 return Record(0x00, 0, data, true) + "\r\n" + EndRecord + "\r\n";
             },
         .result = true,
         .lines = Join({NewStart, {Done}}),
         .packets = 2},
        {.name = "lower-case hex, old loader",
         .file = Records(30, 16, true),
         .newLoader = false,
         .result = true,
         .lines = Join({OldStart, {Done}}),
         .packets = 31},
        {.name = "Прервать while the clear is awaited",
         .file = Records(30),
         .panel = [](SimPanel&, SimPanelLoader& l) { l.clearAnsweredOnTry = 0; },
         .pressAbort = [](const SimPanelLoader&, std::uint8_t awaited) { return awaited == 0x12; },
         .lines = {Versions67k22, GoToLoader, Clear, GivenUp},
         .packets = 0,
         .clears = 1},
        {.name = "Прервать while packet 2 is awaited, new loader",
         .file = Records(30),
         .panel =
             [](SimPanel&, SimPanelLoader& l) {
                 // Silent after packet 1. Abort is pressed once the reply to packet 2 is awaited
                 // and two packets have reached the loader.
                 l.PlanPacketAnswers({{}});
                 l.packetAnswerAlways.kind = Kind::Silent;
             },
         .pressAbort =
             [](const SimPanelLoader& l, std::uint8_t awaited) {
                 // As these cases use them, 0x13 is the awaited reply while a packet waits, and
                 // 0x12 while the clear waits.
                 return awaited == 0x13 && l.Packets().size() == 2;
             },
         .lines = Join({NewStart, {Failed}}),
         .packets = 2},
        {.name = "Прервать while record 2 is awaited, old loader",
         .file = Records(30),
         .newLoader = false,
         .panel =
             [](SimPanel&, SimPanelLoader& l) {
                 // The same silence for the old loader. After the abort it ends with GivenUp
                 // rather than Failed.
                 l.PlanPacketAnswers({{}});
                 l.packetAnswerAlways.kind = Kind::Silent;
             },
         .pressAbort =
             [](const SimPanelLoader& l, std::uint8_t awaited) {
                 return awaited == 0x13 && l.Packets().size() == 2;
             },
         .lines = Join({OldStart, {GivenUp}}),
         .packets = 2},
    };

    for (const HexCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from Prepare's state. A failed expectation in an earlier case does not
        // carry its settings over.
        Prepare();
        if (c.shortWaits) ShortWaits();
        // The hook runs on the runner thread and is given the fixture's loader.
        if (c.panel) runner->With([&](SimPanel& p) { c.panel(p, loader); });
        if (c.pressAbort) {
            // Called whenever the update processes messages during a wait. It reads the reply the
            // service awaits and sets AbortFlag once the case's predicate holds for the loader as
            // served so far.
            reporter.onProcessMessages = [&] {
                const std::uint8_t awaited = server->service.AwaitedReply.load();
                if (Loader([&](SimPanelLoader& l) { return c.pressAbort(l, awaited); })) {
                    server->service.AbortFlag = 1;
                }
            };
        }
        const std::string path = (dir / c.fileName).string();
        // A file left by an earlier case must not be found by the missing-file case.
        std::filesystem::remove(path);
        if (c.file) WriteFile(c.fileName, c.file());

        EXPECT_EQ(Update(path, c.newLoader, c.withLoader), c.result);
        Lines expected = c.lines;
        for (std::string& line : expected) {
            // Only the first "PATH" in a line is replaced; each expected line holds at most one.
            const auto at = line.find("PATH");
            if (at != std::string::npos) line.replace(at, 4, path);
        }
        EXPECT_EQ(reporter.lines, expected);
        if (c.packets >= 0) {
            // Packets() first waits out everything the server sent, so late datagrams are counted
            // too.
            EXPECT_EQ(Packets().size(), static_cast<std::size_t>(c.packets));
        }
        if (c.clears >= 0) {
            // Flushes the loader's queue so that clears still in flight are counted.
            ReceivedByLoader();
            EXPECT_EQ(Loader([](SimPanelLoader& l) { return l.ClearCommands(); }), c.clears);
        }
        // Whatever the outcome, the loader must have found nothing malformed in what it did
        // receive.
        EXPECT_EQ(Loader([](SimPanelLoader& l) { return l.Faults(); }), Lines{});
        // Otherwise a delayed answer could land in the next case's update.
        ASSERT_TRUE(AnswersDelivered());
    }
}

// The whole file is read and checked before the go-to-loader command: one that would fail
// anywhere sends the panel nothing after the version query, so the panel keeps its program.
// Empty lines and blanks at the end of lines are no fault; the records of a sound file go out as
// they would without them, in the same datagrams. Both loaders, each file.
TEST_F(HexLoaderTest, AFileIsCheckedWholeBeforeThePanelIsTouched) {
    // 31 records: 3 datagrams for the new loader, 31 for the old.
    const HexImage image = MakeImage(30 * 16);  // 30 data records and the end record
    const std::string text = image.Text();
    // Each faulty file is a copy of the sound image with one record replaced; the rest match
    // exactly.
    const auto changed = [&](std::size_t index, std::function<std::string(std::string)> change) {
        HexImage copy = image;
        copy.records[index] = change(copy.records[index]);
        return copy.Text();
    };
    struct File {
        const char* name;
        std::string text;
        bool sound;
    };
    std::string spaced;
    // The CR LF before each record makes an empty line between records, and each record is
    // followed by a blank and a tab.
    for (const std::string& record : image.records) spaced += "\r\n" + record + " \t\r\n";
    std::string unixLines;
    // LF line ends only. Dropping the last one leaves the file ending right after the end record.
    for (const std::string& record : image.records) unixLines += record + "\n";
    // The last line cut short keeps 6 of the 13 characters of ":00000001FF" plus CR LF. The
    // missing end record drops those 13 characters entirely.
    const std::vector<File> files = {
        {"a record without its ':'", changed(20, [](std::string r) { return r.substr(1); }), false},
        {"a record whose checksum does not match", changed(14, WrongChecksum), false},
        {"the last line cut short", text.substr(0, text.size() - 7), false},
        {"a record type no HEX file has",
         changed(5, [](std::string) { return Record(0x06, 0, {}); }), false},
        {"a character that is no hex digit",
         changed(9,
                 [](std::string r) {
                     // Index 12 lies in the data field, after ':' and the eight digits of count,
                     // offset and type.
                     r[12] = 'G';
                     return r;
                 }),
         false},
        {"no end-of-file record", text.substr(0, text.size() - EndRecord.size() - 2), false},
        {"a record after the end-of-file record", text + Record(0x00, 0x1000, {1, 2}) + "\r\n",
         false},
        {"an extra empty line at the end", text + "\r\n", true},
        {"empty lines, and blanks after records", spaced, true},
        {"LF line ends, none after the last record", unixLines.substr(0, unixLines.size() - 1),
         true},
    };
    for (const File& file : files) {
        for (const bool newLoader : {true, false}) {
            SCOPED_TRACE(std::string(file.name) + (newLoader ? ", new loader" : ", old loader"));
            Prepare();
            const std::string path = WriteFile("fw_67k22.hex", file.text);

            // withLoader is true, so a sound file gets the go-to-loader command too.
            EXPECT_EQ(Update(path, newLoader, true), file.sound);
            const std::vector<ByteString> atLoader = ReceivedByLoader();
            const std::vector<ServiceRequest> requests =
                Panel([](SimPanel& p) { return p.ServiceRequests(); });
            ASSERT_FALSE(requests.empty());
            // The version query is the only service request, whether the file is sound or not.
            EXPECT_EQ(Hex(requests[0].plain), "FE 03 55 15 AA");
            EXPECT_EQ(requests.size(), 1u) << "nothing but the version query reaches the panel";
            if (!file.sound) {
                EXPECT_EQ(reporter.lines, (Lines{Versions67k22, BadLine, Failed}));
                // A faulty file sends the loader nothing, not even the clear command.
                EXPECT_EQ(atLoader, std::vector<ByteString>{});
                continue;
            }
            EXPECT_EQ(reporter.lines, Join({NewStart, {Done}}));
            // Progress counts the file's own characters, blanks and empty lines included.
            EXPECT_EQ(reporter.progress1, static_cast<int>(file.text.size()));
            const std::vector<LoaderPacket> packets = Packets();
            // Blanks and empty lines do not change how records are grouped into datagrams.
            EXPECT_EQ(packets.size(), newLoader ? 3u : image.records.size());
            EXPECT_EQ(Joined(packets), WithoutLineEnds(image));
            Loader([&](SimPanelLoader& l) {
                EXPECT_EQ(l.Program(), image.program);
                EXPECT_EQ(l.Faults(), Lines{});
            });
            ASSERT_TRUE(AnswersDelivered());
        }
    }
}

// A late acknowledgement of the first send arrives during the resend's wait and is taken.
TEST_F(HexLoaderTest, ALateAcknowledgementEndsTheResendsWait) {
    // Packets wait 1 s. The first packet's right answer comes after 1.5 s and the resend gets
    // none, so only the late answer can end the resend's wait, about 0.5 s into it.
    timing.hexPacketWait = 1000ms;
    Loader([](SimPanelLoader& l) { l.PlanPacketAnswers({{Kind::Right, 1500ms}, {Kind::Silent}}); });
    const HexImage image = MakeImage(30 * 16);
    ASSERT_TRUE(Update(WriteFile("fw_67k22.hex", image.Text()), true, true));
    // Repeat(0): the first packet is resent once, with no mismatch and no failure.
    EXPECT_EQ(reporter.lines, Join({NewStart, {Repeat(0), Done}}));
    // Three datagrams of records and the one resend.
    EXPECT_EQ(Packets().size(), 3u + 1u);
    Loader([&](SimPanelLoader& l) { EXPECT_EQ(l.Program(), image.program); });
}

// ---- the network chip --------------------------------------------------------------------------

TEST_F(HexLoaderTest, TheChipsLoaderCommandGoesBeforeEachWriteRequest) {
    // A TFTP client on the server's context. The target is still the panel's loader, which never
    // answers a write request.
    service::TIdTrivialFTP ftp(server->context, reporter);
    const std::string path = WriteFile("net_87j60_v2.bin", std::string(700, 'x'));
    EXPECT_FALSE(service::Update87J60(context, ftp, path));
    // The client's host is taken from the target address set in Prepare.
    EXPECT_EQ(ftp.Host, "127.0.0.1");

    std::vector<std::string> received;
    for (const ByteString& datagram : ReceivedByLoader()) {
        // Datagrams starting with 0x00 are write requests, whose bytes 2 to 17 hold the
        // 16-character file name. Any other datagram is shown as hex.
        received.push_back(datagram[0] == 0x00
                               ? "WRQ " + std::string(datagram.begin() + 2, datagram.begin() + 18)
                               : Hex(datagram));
    }
    // Four rounds, each sending the chip's loader command and then the write request.
    EXPECT_EQ(received, Times({"EF 03 55 11 7C", "WRQ net_87j60_v2.bin"}, 4));
    ASSERT_GE(reporter.lines.size(), 2u);
    EXPECT_EQ(Lines(reporter.lines.end() - 2, reporter.lines.end()),
              (Lines{"Ошибка при Обновлении 87J60, или запрещено обновление.",
                     "Загрузка 87J60 прервана!"}));
}

TEST_F(HexLoaderTest, TheChipsUpdateEndsWithTheClientsSuccessLineOnly) {
    // A scripted TFTP peer takes the file, and the target is pointed at it instead of the panel.
    ScriptedTftpPeer chip;
    server->sender.SetTargetAddress("127.0.0.1", chip.Port());
    service::TIdTrivialFTP ftp(server->context, reporter);
    std::string content(1300, '\0');
    // Byte i is the low byte of i*7, so an offset or a dropped block would change the content.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    const std::string path = WriteFile("net_87j60_v2.bin", content);

    EXPECT_TRUE(service::Update87J60(context, ftp, path));
    ASSERT_FALSE(reporter.lines.empty());
    EXPECT_EQ(reporter.lines.back(), "Обновление 87J60 успешно завершено!");
    for (const std::string& line : reporter.lines) {
        // No error line may appear, even before the final success line.
        EXPECT_EQ(line.find("Ошибка"), std::string::npos) << line;
    }
    const std::vector<std::uint8_t> file = chip.File();
    // The peer received the file byte for byte.
    EXPECT_EQ(std::string(file.begin(), file.end()), content);
    // Once unless the write request had to be repeated.
    const std::vector<ByteString> received = ReceivedByLoader();
    ASSERT_FALSE(received.empty());
    // Every datagram the panel's loader got is the chip's loader command.
    for (const ByteString& datagram : received) EXPECT_EQ(Hex(datagram), "EF 03 55 11 7C");
}

TEST_F(HexLoaderTest, TheChipsFileChecksSendNothing) {
    service::TIdTrivialFTP ftp(server->context, reporter);
    // No file of this name is written.
    const std::string missing = (dir / "net_87j60.bin").string();
    // An upper-case J in the name is refused.
    const std::string upper = WriteFile("net_87J60.bin", "x");
    struct Case {
        std::string path;
        std::string line;
    };
    // A directory is reported the same way as a missing file.
    for (const Case& c :
         {Case{missing,
               "Загрузочный файл 87J60-> (" + missing + ") не найден. Уточните путь к файлу."},
          Case{upper, "Файл -> (" + upper + ") не корректен. Ошибочный файл."},
          Case{dir.path().string(), "Загрузочный файл 87J60-> (" + dir.path().string() +
                                        ") не найден. Уточните путь к файлу."}}) {
        reporter.Clear();
        EXPECT_FALSE(service::Update87J60(context, ftp, c.path));
        EXPECT_EQ(reporter.lines, Lines{c.line});
    }
    // Across the three cases, not one datagram reached the loader.
    EXPECT_EQ(ReceivedByLoader(), std::vector<ByteString>{});
}

// ---- the boot address, inside a namespace of the test's own --------------------------------

// ---- a loader that answers from another address than it is reached at -------------------------

// The controller's loader reached at one socket and answering from another: a socket of its own on
// the same host, or the boot address. It answers the clear command, and each datagram of records
// with the checksum its last two characters give, and keeps the records' text as it came.
class LoaderAnsweringElsewhere {
public:
    // reached_ listens on reachedAt with port 0, and answers_ sends from answersFrom:answersPort.
    // The thread is started by the last initializer, after both sockets exist.
    LoaderAnsweringElsewhere(const std::string& reachedAt, const std::string& answersFrom,
                             std::uint16_t answersPort, const std::string& serverHost,
                             std::uint16_t serverPort)
        : reached_(reachedAt, 0),
          answers_(answersFrom, answersPort),
          serverHost_(serverHost),
          serverPort_(serverPort),
          thread_([this](std::stop_token stop) { Run(stop); }) {}

    // The port the server must target.
    std::uint16_t Port() const { return reached_.Port(); }
    std::uint16_t AnswerPort() const { return answers_.Port(); }
    // Returns a copy taken under the mutex, since the thread keeps appending.
    std::string Records() const {
        std::lock_guard guard(mutex_);
        return records_;
    }

private:
    void Run(std::stop_token stop) {
        while (!stop.stop_requested()) {
            // The 20 ms receive limit lets the thread see a stop request within about that long.
            const std::optional<Received> in = reached_.Receive(20ms);
            // Datagrams shorter than 5 bytes are dropped without an answer.
            if (!in || in->bytes.size() < 5) continue;
            const ByteString& bytes = in->bytes;
            // A command with 0xFE first and 0x12 or 0x13 at index 3 gets one fixed reply carrying
            // 0x12, sent from the other socket.
            if (bytes[0] == 0xFE && bytes[2] == 0x55 && (bytes[3] == 0x12 || bytes[3] == 0x13)) {
                answers_.SendTo(serverPort_, WithLengthAndCrc(ByteString{0xEF, 0, 0x55, 0x12}),
                                serverHost_);
            } else if (bytes[0] == ':') {
                // A datagram of records: its last two characters are the checksum of its last
                // record, and the acknowledgement carries that checksum.
                const std::string text(bytes.begin(), bytes.end());
                // std::stoi with base 16 reads upper- and lower-case digits alike.
                const auto checksum =
                    static_cast<std::uint8_t>(std::stoi(text.substr(text.size() - 2), nullptr, 16));
                {
                    std::lock_guard guard(mutex_);
                    // Records are appended as they arrived, so the caller can compare them with
                    // the file's records joined without line ends.
                    records_ += text;
                }
                // The acknowledgement goes from answers_, never from the socket the record
                // reached.
                answers_.SendTo(serverPort_,
                                WithLengthAndCrc(ByteString{0xEF, 0, 0x55, 0x13, 0x00, checksum}),
                                serverHost_);
            }
        }
    }

    UdpPeer reached_;
    UdpPeer answers_;
    const std::string serverHost_;
    const std::uint16_t serverPort_;
    mutable std::mutex mutex_;
    std::string records_;
    // std::jthread requests a stop and joins when it is destroyed. Being destroyed first, it joins
    // while the sockets and the mutex still exist.
    std::jthread thread_;  // last: starts once everything above is ready
};

// Both loaders, reached at the target and answering from `answersFrom`: the whole file goes, once.
void UploadToALoaderAnsweringElsewhere(LinkServer& server, const std::string& reachedAt,
                                       const std::string& answersFrom, std::uint16_t answersPort) {
    TempDir dir;
    Timing timing;
    // With 1 s waits, a loader whose answers the server refuses fails within test time instead of
    // at the production waits.
    timing.hexClearWait = 1000ms;
    timing.hexPacketWait = 1000ms;
    RecordingReporter reporter;
    service::ServiceContext context(server.link(), timing, reporter);
    const HexImage image = MakeImage(40 * 16);
    const std::filesystem::path path = dir / "fw_67k22.hex";
    std::ofstream(path, std::ios::binary) << image.Text();
    for (const bool newLoader : {true, false}) {
        SCOPED_TRACE(newLoader ? "the multi-record loader" : "the single-record loader");
        // A new loader for each run. The server's first port is where it sends its answers.
        LoaderAnsweringElsewhere loader(reachedAt, answersFrom, answersPort, reachedAt,
                                        server.Port(0));
        // The target is the socket where the loader is reached, not the one it answers from.
        server->sender.SetTargetAddress(reachedAt, loader.Port());
        server->sender.SetTargetCard(0);
        reporter.Clear();
        const service::HexUpdateWindow window{path.string(), true, newLoader};
        // With zavod set and no loader command, the reported lines start at the clear.
        EXPECT_TRUE(service::UpdatePicFromHex(context, window, false));
        EXPECT_EQ(reporter.lines, (Lines{Clear, ClearOk, Programming, Done}));
        std::string sent;
        for (const std::string& record : image.records) sent += record;
        // The whole file arrives once; a resend would repeat records in this text.
        EXPECT_EQ(loader.Records(), sent);
    }
}

// A loader that answers from another port of the host it is reached at is the loader.
TEST(HexLoaderAnswers, FromAnotherPortOfTheTargetsHost) {
    LinkServer server;
    // Answers come from a second socket on loopback, at port 0 as for the reached socket.
    UploadToALoaderAnsweringElsewhere(server, "127.0.0.1", "127.0.0.1", 0);
}

// The loader reached at the panel's address answers from the boot address, which exists only in a
// namespace of the test's own.
TEST(HexLoaderAnswers, FromTheBootAddress) {
    // InOwnNamespace returns an empty string when it could run the body, and otherwise the reason
    // it was refused.
    const std::string refused = InOwnNamespace({"10.0.3.1", "10.0.3.2"}, [] {
        // The server listens on all addresses, so it receives answers sent to 10.0.3.2.
        LinkServer server("0.0.0.0");
        UploadToALoaderAnsweringElsewhere(server, "10.0.3.2", "10.0.3.1", 5000);
    });
    // The test is skipped only when the namespace was refused.
    if (!refused.empty()) GTEST_SKIP() << "network namespaces are not allowed here: " << refused;
}

// A controller waiting in its boot loader at 10.0.3.1:5000 (the hidden "Нач.загр.4620/67k22"
// button of the maker edition): no version query, no go-to-loader command, and answers from an
// address that no registered panel has.
TEST(HexLoaderBootAddress, TheControllersBootLoaderIsLoadedWithoutTheLoaderCommand) {
    // Inside the namespace, only the boot address exists.
    const std::string refused = InOwnNamespace({"10.0.3.1"}, [] {
        TempDir dir;
        // The server is bound to the boot address, where the panel reaches it.
        LinkServer server("10.0.3.1");
        SimPanelConfig config;
        config.serverIp = "10.0.3.1";
        config.serverPort = server.Port(0);
        config.localIp = "10.0.3.1";
        config.localPort = 5000;
        config.allowNonLoopback = true;  // the namespace's own address
        SimPanel panel(config);
        SimPanelLoader loader(panel);
        SimPanelRunner runner(panel);
        // The target is the boot address itself.
        server->sender.SetTargetAddress("10.0.3.1", 5000);
        server->sender.SetTargetCard(0);

        Timing timing;
        RecordingReporter reporter;
        service::ServiceContext context(server.link(), timing, reporter);
        const HexImage image = MakeImage(40 * 16);
        const std::filesystem::path path = dir / "boot_4620.hex";
        std::ofstream(path, std::ios::binary) << image.Text();

        // zavod and the new loader are set, with no loader command.
        const service::HexUpdateWindow window{path.string(), true, true};
        EXPECT_TRUE(service::UpdatePicFromHex(context, window, false));
        // There is no version line and no go-to-loader line.
        EXPECT_EQ(reporter.lines, (Lines{Clear, ClearOk, Programming, Done}));
        // The loader is read on the runner thread. A failing ASSERT here leaves only the lambda.
        runner.With([&](SimPanel&) {
            ASSERT_FALSE(loader.Received().empty());
            // The clear command is the first datagram the boot loader gets.
            EXPECT_EQ(Hex(loader.Received()[0]), "FE 03 55 12 29");
            EXPECT_EQ(loader.GoToLoaderCommands(), 0);
            EXPECT_EQ(loader.Program(), image.program);
        });
    });
    if (!refused.empty()) GTEST_SKIP() << "network namespaces are not allowed here: " << refused;
}

// The hidden "Нач.загр.87J60(10.0.3.1:5000)" button: the chip's boot loader takes the file
// without the chip's go-to-loader command, with "Прервать" shown meanwhile.
TEST(HexLoaderBootAddress, TheChipsBootLoaderIsLoadedDirectly) {
    const std::string refused = InOwnNamespace({"10.0.3.1"}, [] {
        TempDir dir;
        // The server listens on all addresses, with short TFTP waits.
        LinkServer server("0.0.0.0", true, ShortTftpWaits);
        // The chip's TFTP peer sits at the boot address and port.
        ScriptedTftpPeer chip({}, "10.0.3.1", 5000);
        server->sender.SetTargetAddress("10.0.3.1", 5000);
        server->sender.SetTargetCard(0);
        Timing timing;
        RecordingReporter reporter;
        service::ServiceContext context(server.link(), timing, reporter);
        service::TIdTrivialFTP ftp(server->context, reporter);
        std::vector<bool> shown;
        // Records each change to the abort button's visibility.
        const auto showBitBtn9 = [&](bool visible) { shown.push_back(visible); };

        EXPECT_FALSE(
            service::Load87J60Direct(context, ftp, (dir / "none.bin").string(), showBitBtn9));
        EXPECT_EQ(reporter.lines, Lines{"Загрузочный файл не найден. Уточните путь к файлу."});
        EXPECT_EQ(shown, (std::vector<bool>{true, false}));

        reporter.Clear();
        shown.clear();
        const std::string content(900, 'z');
        const std::filesystem::path path = dir / "any_name.bin";  // no name check here
        std::ofstream(path, std::ios::binary) << content;
        // The file of any name is sent straight to the peer at the boot address.
        EXPECT_TRUE(service::Load87J60Direct(context, ftp, path.string(), showBitBtn9));
        EXPECT_EQ(shown, (std::vector<bool>{true, false}));
        EXPECT_EQ(ftp.Host, "10.0.3.1");
        ASSERT_FALSE(reporter.lines.empty());
        EXPECT_EQ(reporter.lines.back(), "Обновление 87J60 успешно завершено!");
        for (const std::string& line : reporter.lines) {
            // A line ending in 87J60". would be the report of a chip go-to-loader command, in the
            // form GoToLoader has.
            EXPECT_EQ(line.find("87J60\"."), std::string::npos) << "loader command: " << line;
        }
        const std::vector<std::uint8_t> file = chip.File();
        EXPECT_EQ(std::string(file.begin(), file.end()), content);
        ASSERT_FALSE(chip.Received().empty());
        // The chip's first datagram is the write request itself, with no command before it.
        EXPECT_TRUE(chip.Received()[0].IsWrite());
    });
    if (!refused.empty()) GTEST_SKIP() << "network namespaces are not allowed here: " << refused;
}

}  // namespace
}  // namespace kv::test
