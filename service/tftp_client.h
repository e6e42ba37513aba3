#pragma once
// The writing TFTP client that uploads the network chip's firmware (the chip is the server). It
// has no socket of its own: every datagram leaves through a card's socket to the explicit target
// (TargetIp, TargetPort, TargetCard), and the acknowledgements come back only through the
// dispatcher's hand-off. The dispatcher takes them from TargetIp's host until the acknowledgement
// of the write request fixes the transfer's peer (the chip's loader answers from a port of its
// own choosing, where the target then moves), and from then on from that peer alone, or from its
// host's port 69 with the old loader.
// One transfer at a time, on the window's thread; the waits let the window live.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "core/link_context.h"
#include "service/service_reporter.h"

namespace kv::service {

enum class TftpMode : std::uint8_t { Netascii = 0, Octet = 1 };

// The mode text of a write request: "netascii" or "octet".
std::string TransferModeText(TftpMode mode);

class TIdTrivialFTP {
public:
    TIdTrivialFTP(LinkContext& link, ServiceReporter& reporter);

    // Mode text of the write request.
    TftpMode TransferMode = TftpMode::Octet;
    // Sent as the "blksize" option; the chip's answer to it is never honoured: blocks stay 512.
    int RequestedBlockSize = 1500;
    // Kept for the window's settings; the write operation does not use them (it waits by Timing
    // and sends to TargetPort).
    int ReceiveTimeout = 4000;
    std::uint16_t Port = 69;
    // The host the caller names in its error line.
    std::string Host;
    // A write sets 516: a DATA block carries BufferSize - 4 = 512 bytes.
    int BufferSize = 8192;
    // The window's "Новый загрузчик" box. Unchecked, the first DATA block goes to port 69 of the
    // chip that acknowledged the write request (the old loader listens there). Empty: checked.
    std::function<bool()> CheckNewZagr;

    // Opens the file and uploads it as PutStream does; the file is closed in every case. A file
    // that cannot be opened or read throws std::system_error / std::runtime_error (the caller
    // reports "Ошибка: " + what()). True when the last block was acknowledged.
    bool PutFile(const std::filesystem::path& localPath, const std::string& remoteName,
                 bool withLoader);
    // Uploads from the stream's position to its end as `remoteName`; with `withLoader` the
    // selected panel is first told to start the chip's loader. Reports every step in the message
    // list and ends with the success or failure lines. True when the last block was acknowledged.
    bool PutStream(std::istream& stream, const std::string& remoteName, bool withLoader);
    // Waits up to `ms` for an acknowledgement: true with the datagram in `reply`; false with an
    // empty `reply` after the time or when "Прервать" sets AbortFlag. Clears AbortFlag first but
    // not TftpReplyArrived: the sender clears that before each datagram, so an answer that comes
    // before the wait starts is kept.
    bool WaitTftpReply(std::chrono::milliseconds ms, std::vector<std::uint8_t>& reply);

private:
    bool WriteRequest(const std::string& remoteName, bool withLoader,
                      std::vector<std::uint8_t>& reply);
    bool SendBlocks(std::istream& stream, std::uint64_t bytesLeft,
                    std::vector<std::uint8_t>& reply);
    bool Report(bool acknowledged);
    void SendLoaderCommand();
    // Clears TftpReplyArrived, then sends one datagram to the current target.
    void SendToTarget(const std::vector<std::uint8_t>& datagram);

    LinkContext& link_;
    ServiceReporter& reporter_;
};

}  // namespace kv::service
