// The main controller's update: the checks of the file, the clear phase and the two packers.

#include "service/hex_loader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "core/frame.h"
#include "service/hex_records.h"
#include "service/service_codes.h"
#include "service/service_commands.h"
#include "service/service_exchange.h"
#include "service/service_frame.h"
#include "service/service_texts.h"

namespace kv::service {

namespace {

// A datagram of the new loader stays below this many characters.
constexpr std::size_t NewLoaderPacketLimit = 512;
// The longest record that starts a datagram of the new loader on its own: 2 * 250 + 11 < 512.
constexpr std::uint8_t NewLoaderMaxDataBytes = (NewLoaderPacketLimit - 1 - RecordChars(0)) / 2;
// The old loader reads a record into a 128-byte buffer: 2 * 58 + 11 characters at most.
constexpr std::uint8_t OldLoaderMaxDataBytes = 58;
constexpr int ClearTries = 4;
constexpr int PacketSends = 7;
constexpr std::uintmax_t MaxHexFileSize = 16u << 20;
// The loader acknowledges each packet under the code of the clear after the loader command.
constexpr std::uint8_t CmdPacketAck = CmdClearProgramAfterLoader;

const char* const LoaderCommandSent = "Команда-\"Перейти в загрузчик 4620/67k22\".";
const char* const ClearSent = "Команда-\"Очистить\".";
const char* const ClearDone = "Очистка-OK.";
const char* const Programming = "Программирование.";
const char* const BadHexLine = "Ош.Не верный формат HEX файла.";
const char* const UpdateFailed = "Неудачное завершение Обновления 4620/67k22.";
const char* const UpdateDone = "Обновление успешно завершено.";

std::string NoClearAnswer(int attempt) {
    return "Обновление 4620/67k22 запрещено или нет ответа от прибора N-" + std::to_string(attempt);
}

std::string ChecksumMismatch(int packetsDone) {
    return "Не сошлась контрольная сумма в пакете N-" + std::to_string(packetsDone);
}

int ClampToInt(std::size_t value) {
    return static_cast<int>(std::min<std::size_t>(value, INT_MAX));
}

// Raises the hand-off's loader flag for as long as it lives, whatever way the update ends. The
// loader that answered the previous update is forgotten first.
class LoaderRunning {
public:
    explicit LoaderRunning(ServiceHandoff& handoff) : handoff_(handoff) {
        handoff_.peers.LoaderStarted();
        handoff_.LoaderTransferActive.store(1);
    }
    ~LoaderRunning() { handoff_.LoaderTransferActive.store(0); }
    LoaderRunning(const LoaderRunning&) = delete;
    LoaderRunning& operator=(const LoaderRunning&) = delete;

private:
    ServiceHandoff& handoff_;
};

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The configuration frame that sends the main controller to its loader: FE 06 01 7F 00 00 D9.
Frame GoToLoaderCommand() {
    Frame frame{};
    const std::uint8_t head[] = {MarkerStation, 0x06, 0x01, 0x7F, 0x00, 0x00, CmdCfgEnterLoader};
    std::copy(std::begin(head), std::end(head), frame.begin());
    PutCrc(frame);
    return frame;
}

void SendFrame(const LoaderSend& send, const Frame& frame) {
    send(std::span<const std::uint8_t>(frame.data(), PlainSize(frame)));
}

// Up to four tries of (go-to-loader command, pause,) clear command and its wait. True once the
// loader has answered the clear.
bool ClearProgram(ServiceContext& context, bool withLoader, const LoaderSend& send) {
    ServiceReporter& reporter = context.reporter;
    ServiceHandoff& handoff = context.handoff;
    reporter.SetProgress1(0);
    const Frame loader = GoToLoaderCommand();
    const Frame clear =
        ServiceFrame(MarkerStation, withLoader ? CmdClearProgramAfterLoader : CmdClearProgram);
    for (int attempt = 1; attempt <= ClearTries; ++attempt) {
        if (withLoader) {
            SendFrame(send, loader);
            reporter.AddLine(LoaderCommandSent);
            PauseWithMessages(context, context.timing.hexLoaderPause);
            // "Прервать" during the pause: no clear goes out after it.
            if (handoff.AbortFlag.load() != 0) break;
        }
        // Awaited before it is sent, so that an answer quicker than the wait is kept. The loader
        // answers 0x12 to both clear commands.
        handoff.AwaitedReply.store(CmdClearProgram);
        SendFrame(send, clear);
        reporter.AddLine(ClearSent);
        const bool answered = WaitReply(context, context.timing.hexClearWait);
        if (handoff.AbortFlag.load() != 0) break;
        if (answered) {
            reporter.AddLine(ClearDone);
            return true;
        }
        reporter.AddLine(NoClearAnswer(attempt));
    }
    reporter.AddLine(text::TriesGivenUp);
    return false;
}

enum class PacketAnswer { Good, Wrong, None, Aborted };

// A good acknowledgement: EF L 55 13 00 cs with the packet's own checksum.
bool Acknowledges(const Frame& reply, std::uint8_t checksum) {
    return GoodServiceAnswer(reply, MarkerPlain, CmdPacketAck) && reply[1] >= 5 && reply[4] == 0 &&
           reply[5] == checksum;
}

void SendPacket(ServiceContext& context, std::string_view packet, const LoaderSend& send) {
    context.handoff.AwaitedReply.store(CmdPacketAck);
    send(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(packet.data()),
                                       packet.size()));
}

PacketAnswer AwaitPacketAnswer(ServiceContext& context, std::string_view packet) {
    const bool answered = WaitReply(context, context.timing.hexPacketWait);
    if (context.handoff.AbortFlag.load() != 0) return PacketAnswer::Aborted;
    if (!answered) return PacketAnswer::None;
    return Acknowledges(context.handoff.ReplyFrame(), PacketChecksum(packet)) ? PacketAnswer::Good
                                                                              : PacketAnswer::Wrong;
}

// A file that is no firmware the loader could take whole: refused before the panel is touched.
bool RefuseFile(ServiceReporter& reporter) {
    reporter.AddLine(BadHexLine);
    reporter.AddLine(UpdateFailed);
    return false;
}

// The file's records when the whole file would load; the failure lines otherwise.
std::optional<std::vector<HexRecordLine>> CheckedRecords(ServiceReporter& reporter,
                                                         std::string_view file,
                                                         std::uint8_t maxDataBytes) {
    std::optional<std::vector<HexRecordLine>> records = CheckHexFile(file, maxDataBytes);
    if (!records) RefuseFile(reporter);
    return records;
}

// The whole records from `first` on that fit one datagram of the new loader (one at least: the
// check let no longer record through); `first` moves past them.
std::string PackRecords(const std::vector<HexRecordLine>& records, std::size_t& first) {
    std::string packet;
    while (first < records.size() &&
           (packet.empty() || packet.size() + records[first].text.size() < NewLoaderPacketLimit)) {
        packet.append(records[first].text);
        ++first;
    }
    return packet;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        why = "read error";
        return std::nullopt;
    }
    return text;
}

}  // namespace

LoaderSend SendToTarget(LinkSender& sender) {
    return [&sender](std::span<const std::uint8_t> datagram) {
        const TargetAddress target = sender.Target();
        sender.SendBufferViaCard(target.TargetCard, target.TargetIp, target.TargetPort,
                                 datagram.data(), datagram.size());
    };
}

bool UpdatePicFromHex(ServiceContext& context, const HexUpdateWindow& window, bool withLoader,
                      const LoaderSend& send) {
    ServiceReporter& reporter = context.reporter;
    if (!window.Zavod && !QueryVersions(context)) {
        // A panel that did not answer gets nothing: neither its chip nor its presence is known.
        reporter.SetProgress1(0);
        reporter.AddLine(text::TriesGivenUp);
        return false;
    }
    reporter.SetProgress1(0);

    const std::string& path = window.edtLocalFile2;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        reporter.AddLine("Загрузочный файл 4620/67k22-> (" + path +
                         ") не найден. Уточните путь к файлу.");
        return false;
    }
    const std::string name = std::filesystem::path(path).filename().string();
    if (!Contains(name, "67k22") && !Contains(name, "4620") && !Contains(name, "46k22")) {
        reporter.AddLine("Файл -> (" + path + ") не корректен. Ошибочный файл.");
        return false;
    }
    if (!window.Zavod) {
        if (context.MainChipType == 1 && !Contains(name, "67k22")) {
            reporter.AddLine("Файл -> (" + path + ") не корректен(не 67k22). Ошибочный файл.");
            return false;
        }
        if (context.MainChipType == 0 && !Contains(name, "4620")) {
            reporter.AddLine("Файл -> (" + path + ") не корректен(не 4620). Ошибочный файл.");
            return false;
        }
    }

    // The program of the largest chip is 128 KiB, some 360 KB of records: a file far larger is
    // no firmware (a disk image chosen by mistake) and is not read into memory.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > MaxHexFileSize) return RefuseFile(reporter);
    std::string why;
    const std::optional<std::string> file = ReadWholeFile(path, why);
    if (!file) {
        reporter.AddLine("Ошибка: " + why);
        return false;
    }

    // The loaders check the whole file before they touch the panel (an empty one among others).
    const LoaderSend out = send ? send : SendToTarget(context.sender);
    return window.CheckNewZagr ? LoadHexNewLoader(context, *file, withLoader, out)
                               : LoadHexOldLoader(context, *file, withLoader, out);
}

bool LoadHexNewLoader(ServiceContext& context, std::string_view file, bool withLoader,
                      const LoaderSend& send) {
    ServiceReporter& reporter = context.reporter;
    const std::optional<std::vector<HexRecordLine>> records =
        CheckedRecords(reporter, file, NewLoaderMaxDataBytes);
    if (!records) return false;
    const LoaderRunning running(context.handoff);
    if (!ClearProgram(context, withLoader, send)) return false;
    reporter.AddLine(Programming);
    reporter.SetProgress1Max(ClampToInt(file.size()));
    int done = 0;
    for (std::size_t next = 0; next < records->size();) {
        const std::string packet = PackRecords(*records, next);
        bool acknowledged = false;
        for (int sends = 1; sends <= PacketSends && !acknowledged; ++sends) {
            SendPacket(context, packet, send);
            if (sends > 1) reporter.AddLine(text::Repeat(done));
            switch (AwaitPacketAnswer(context, packet)) {
                case PacketAnswer::Aborted:
                    reporter.AddLine(UpdateFailed);
                    return false;
                case PacketAnswer::Good:
                    acknowledged = true;
                    break;
                case PacketAnswer::Wrong:
                    reporter.AddLine(ChecksumMismatch(done));
                    break;
                case PacketAnswer::None:
                    break;
            }
        }
        if (!acknowledged) {
            reporter.AddLine(UpdateFailed);
            return false;
        }
        ++done;
        reporter.SetProgress1(ClampToInt((*records)[next - 1].end));
    }
    reporter.AddLine(UpdateDone);
    return true;
}

bool LoadHexOldLoader(ServiceContext& context, std::string_view file, bool withLoader,
                      const LoaderSend& send) {
    ServiceReporter& reporter = context.reporter;
    const std::optional<std::vector<HexRecordLine>> records =
        CheckedRecords(reporter, file, OldLoaderMaxDataBytes);
    if (!records) return false;
    const LoaderRunning running(context.handoff);
    if (!ClearProgram(context, withLoader, send)) return false;
    reporter.AddLine(Programming);
    reporter.SetProgress1Max(ClampToInt(file.size()));
    int done = 0;
    for (const HexRecordLine& record : *records) {
        bool acknowledged = false;
        for (int sends = 1; sends <= PacketSends && !acknowledged; ++sends) {
            SendPacket(context, record.text, send);
            const PacketAnswer answer = AwaitPacketAnswer(context, record.text);
            if (answer == PacketAnswer::Aborted) break;
            if (sends > 1) reporter.AddLine(text::Repeat(done));
            if (answer == PacketAnswer::Good) {
                acknowledged = true;
            } else if (answer == PacketAnswer::Wrong) {
                reporter.AddLine(ChecksumMismatch(done));
            }
        }
        if (!acknowledged) {
            reporter.AddLine(text::TriesGivenUp);
            return false;
        }
        ++done;
        reporter.SetProgress1(ClampToInt(record.end));
    }
    reporter.AddLine(UpdateDone);
    return true;
}

}  // namespace kv::service
