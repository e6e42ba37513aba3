/*
 * Writes a file or stream to the selected panel over TFTP. The transfer can start by commanding
 * the panel into its loader, then sends a write request with a blksize option up to four times.
 * After that it sends data blocks one at a time, each resent until its acknowledgement comes.
 * Replies are not read from a socket here: WaitTftpReply polls the hand-off's reply flag, filled
 * elsewhere, while running the window's events through the reporter. TransferRunning keeps the
 * hand-off's transfer flag raised for the whole of PutStream. AbortFlag is shared with the window:
 * each wait clears it on entry and ends when it is set.
 */
#include "service/tftp_client.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/frame.h"

namespace kv::service {

namespace {

// These are the TFTP opcodes for a write request and for data. An acknowledgement carries opcode
// 4.
constexpr std::uint8_t OpWrite = 2;
constexpr std::uint8_t OpData = 3;
constexpr std::uint8_t CmdEnterLoader = 0x11;
constexpr int WriteRequestTries = 4;
// A block is sent again at most this many times without an acknowledgement.
constexpr int MaxResends = 11;
constexpr std::uint16_t OldLoaderPort = 69;
// Longest sleep between two looks at the window's events.
constexpr std::chrono::milliseconds WaitSlice{10};

// Raises the hand-off's transfer flag for as long as it lives, whatever way the transfer ends.
// The transfer starts without a peer: the acknowledgement of its write request fixes it.
class TransferRunning {
public:
    TransferRunning(ServiceHandoff& handoff, bool oldLoader) : handoff_(handoff) {
        handoff_.peers.TftpStarted(oldLoader);
        handoff_.TftpTransferActive.store(1);
    }
    ~TransferRunning() { handoff_.TftpTransferActive.store(0); }
    TransferRunning(const TransferRunning&) = delete;
    TransferRunning& operator=(const TransferRunning&) = delete;

private:
    ServiceHandoff& handoff_;
};

// Returns the bytes from the current position to the end and restores the position. A stream at
// 100 of 1124 bytes gives 1024. A stream that cannot seek throws.
std::uint64_t BytesToEnd(std::istream& stream) {
    const std::istream::pos_type start = stream.tellg();
    if (start == std::istream::pos_type(-1)) throw std::runtime_error("stream position unknown");
    stream.seekg(0, std::ios::end);
    const std::istream::pos_type end = stream.tellg();
    stream.seekg(start);
    if (!stream || end < start) throw std::runtime_error("stream size unknown");
    return static_cast<std::uint64_t>(end - start);
}

// Progress bars take an int, so larger sizes are clamped to INT_MAX.
int ClampToInt(std::uint64_t value) {
    return static_cast<int>(std::min<std::uint64_t>(value, INT_MAX));
}

void AppendText(std::vector<std::uint8_t>& datagram, const std::string& text) {
    datagram.insert(datagram.end(), text.begin(), text.end());
    datagram.push_back(0);
}

std::vector<std::uint8_t> WriteRequestDatagram(const std::string& remoteName, TftpMode mode,
                                               int blockSize) {
    // Each field after the opcode ends in a NUL. For "a.bin", octet and 512, the request is 00 02,
    // then "a.bin" 00, "octet" 00, "blksize" 00, "512" 00.
    std::vector<std::uint8_t> datagram{0, OpWrite};
    AppendText(datagram, remoteName);
    AppendText(datagram, TransferModeText(mode));
    AppendText(datagram, "blksize");
    AppendText(datagram, std::to_string(blockSize));
    return datagram;
}

bool IsWriteRequestAck(const std::vector<std::uint8_t>& reply) {
    // Only an exactly four-byte acknowledgement of block 0 counts. Any other reply, such as an
    // option acknowledgement, is taken as a failed try.
    return reply == std::vector<std::uint8_t>{0x00, 0x04, 0x00, 0x00};
}

}  // namespace

std::string TransferModeText(TftpMode mode) {
    return mode == TftpMode::Netascii ? "netascii" : "octet";
}

TIdTrivialFTP::TIdTrivialFTP(LinkContext& link, ServiceReporter& reporter)
    : link_(link), reporter_(reporter) {}

bool TIdTrivialFTP::PutFile(const std::filesystem::path& localPath, const std::string& remoteName,
                            bool withLoader) {
    std::ifstream file(localPath, std::ios::binary);
    // A file that cannot be opened throws a system_error that carries errno and the path.
    if (!file) throw std::system_error(errno, std::generic_category(), localPath.string());
    return PutStream(file, remoteName, withLoader);
}

bool TIdTrivialFTP::PutStream(std::istream& stream, const std::string& remoteName,
                              bool withLoader) {
    // The old loader takes the data on port 69 of the peer's host, and may acknowledge from there.
    const TransferRunning running(link_.service, CheckNewZagr && !CheckNewZagr());
    const std::uint64_t total = BytesToEnd(stream);
    // Progress1's maximum is the byte total, and SendBlocks adds each block's byte count.
    reporter_.SetProgress1Max(ClampToInt(total));

    std::vector<std::uint8_t> reply;
    if (!WriteRequest(remoteName, withLoader, reply)) return Report(false);
    return Report(SendBlocks(stream, total, reply));
}

bool TIdTrivialFTP::WriteRequest(const std::string& remoteName, bool withLoader,
                                 std::vector<std::uint8_t>& reply) {
    // Each of the four tries sends the loader command again when withLoader is set.
    for (int attempt = 1; attempt <= WriteRequestTries; ++attempt) {
        if (withLoader) {
            SendLoaderCommand();
            reporter_.AddLine("Команда-\"Перейти в загрузчик 87J60\".");
            // The chip restarts into its loader meanwhile; the window does not live here.
            std::this_thread::sleep_for(link_.timing.tftpLoaderPause);
        }
        // 516 is 512 data bytes plus the 4-byte header. It is set here whatever RequestedBlockSize
        // asks for, so SendBlocks sends 512-byte blocks.
        BufferSize = 516;
        SendToTarget(WriteRequestDatagram(remoteName, TransferMode, RequestedBlockSize));
        reporter_.AddLine("Init.Block0 N=" + std::to_string(attempt) + ".");
        reporter_.AddLine("Ожидание ответа.");
        // WaitTftpReply clears AbortFlag on entry, so an abort raised during the loader pause or
        // the send is caught only by this check.
        if (link_.service.AbortFlag.load()) return false;
        if (WaitTftpReply(link_.timing.tftpRequestWait, reply) && IsWriteRequestAck(reply)) {
            reporter_.AddLine("Init.Block-OK.");
            reporter_.SetProgress2(0);
            return true;
        }
    }
    reporter_.SetProgress2(0);
    reporter_.AddLine("Нет ACK от Прибора.");
    reporter_.AddLine("Запрос прерван.");
    link_.service.AbortFlag.store(1);
    return false;
}

// One block in flight; the acknowledgement of the block just sent brings the next one, and
// anything else (silence, a short reply, another block's acknowledgement) the same block again,
// so no data are ever skipped. `reply` holds the write request's acknowledgement on entry.
bool TIdTrivialFTP::SendBlocks(std::istream& stream, std::uint64_t bytesLeft,
                               std::vector<std::uint8_t>& reply) {
    // The old loader gets its data on port 69 of the same address.
    if (link_.service.peers.TftpAlsoPort69()) {
        link_.sender.SetTargetAddress(link_.sender.Target().TargetIp, OldLoaderPort);
    }
    // std::max keeps a BufferSize under 4 from going negative; 516 gives 512.
    const std::size_t blockBytes = static_cast<std::size_t>(std::max(BufferSize - 4, 0));
    std::uint16_t block = 0;  // the block in flight; 0 stands for the write request
    bool lastBlockSent = false;
    int resends = 0;
    std::vector<std::uint8_t> datagram;
    // haveReply starts true, so the first pass uses the write request's acknowledgement already in
    // reply: it acknowledges block 0, which equals block, and block 1 is built.
    bool haveReply = true;

    for (;;) {
        bool arrived = true;
        if (!haveReply) {
            if (link_.service.AbortFlag.load()) return false;
            arrived = WaitTftpReply(link_.timing.tftpBlockWait, reply);
        }
        haveReply = false;

        // A reply too short to carry a block number counts as empty.
        if (!arrived || reply.size() < 4) {
            // Eleven resends in a row that end in silence or short replies fail the transfer.
            if (resends >= MaxResends) return false;
            reporter_.AddLine(
                std::string(arrived ? "Пустой ответ.Повтор пакета N-" : "Повтор пакета N-") +
                std::to_string(block));
            SendToTarget(datagram);
            ++resends;
            // Once the last block is out, a short reply, unlike silence, fails the transfer after
            // this one resend.
            if (arrived && lastBlockSent) return false;
            continue;
        }

        // The block number is big-endian in bytes 2 and 3, and the opcode is not checked.
        const auto acknowledged = static_cast<std::uint16_t>(reply[2] << 8 | reply[3]);
        if (acknowledged == block) {
            if (lastBlockSent) return true;
            block = static_cast<std::uint16_t>(block + 1);  // after 65535 comes 0
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, bytesLeft));
            datagram.assign(4 + count, 0);
            datagram[1] = OpData;
            datagram[2] = static_cast<std::uint8_t>(block >> 8);
            datagram[3] = static_cast<std::uint8_t>(block);
            if (count != 0) {
                stream.read(reinterpret_cast<char*>(datagram.data() + 4),
                            static_cast<std::streamsize>(count));
                if (static_cast<std::size_t>(stream.gcount()) != count) {
                    throw std::runtime_error("read error");
                }
            }
            bytesLeft -= count;
            reporter_.SetProgress1(reporter_.Progress1() + static_cast<int>(count));
            // A block shorter than blockBytes is the last. A 1024-byte file sends blocks 1 and 2
            // with 512 bytes each, then block 3 with none, and block 3's acknowledgement ends the
            // transfer.
            lastBlockSent = count < blockBytes;
        }
        // Any reply of four or more bytes resets the count, even one for another block, which
        // resends the same datagram. Only silence and short replies count toward MaxResends.
        resends = 0;
        SendToTarget(datagram);
    }
}

bool TIdTrivialFTP::Report(bool acknowledged) {
    if (acknowledged) {
        reporter_.AddLine("Обновление 87J60 успешно завершено!");
    } else {
        reporter_.AddLine("Ошибка при Обновлении 87J60, или запрещено обновление.");
        reporter_.AddLine("Загрузка 87J60 прервана!");
    }
    return acknowledged;
}

bool TIdTrivialFTP::WaitTftpReply(std::chrono::milliseconds ms, std::vector<std::uint8_t>& reply) {
    using Clock = std::chrono::steady_clock;
    // Progress2 shows the milliseconds waited out of ms. The wait returns true as soon as the
    // arrival flag is seen; an abort or a timeout returns false with reply emptied.
    reporter_.SetProgress2(0);
    reporter_.SetProgress2Max(static_cast<int>(ms.count()));
    link_.service.AbortFlag.store(0);
    const Clock::time_point start = Clock::now();
    for (;;) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        reporter_.SetProgress2(static_cast<int>(std::min(elapsed, ms).count()));
        reporter_.ProcessMessages();
        if (link_.service.AbortFlag.load()) break;
        if (link_.service.TftpReplyArrived.load()) {
            reply = link_.service.TftpReply();
            return true;
        }
        if (elapsed >= ms) break;
        // Sleeps at most 10 ms, less if time is nearly up, so events are served about a hundred
        // times a second.
        link_.service.WaitTftpReplyArrived(std::min(WaitSlice, ms - elapsed));
    }
    reply.clear();
    return false;
}

void TIdTrivialFTP::SendLoaderCommand() {
    Frame frame{};
    frame[0] = MarkerPlain;
    frame[1] = 3;
    frame[2] = ServiceTag;
    frame[3] = CmdEnterLoader;
    PutCrc(frame);
    // The command goes to the selected panel's slot as a five-byte plain frame.
    link_.sender.SendToDevice(link_.table, link_.service.SelectedSlot.load(), frame.data(), 5);
}

void TIdTrivialFTP::SendToTarget(const std::vector<std::uint8_t>& datagram) {
    // The flag is cleared before sending, so a reply that came earlier is not taken as the answer
    // to this datagram.
    link_.service.TftpReplyArrived.store(0);
    const TargetAddress target = link_.sender.Target();
    link_.sender.SendBufferViaCard(target.TargetCard, target.TargetIp, target.TargetPort,
                                   datagram.data(), datagram.size());
}

}  // namespace kv::service
