#pragma once
// A TFTP server side for tests, on its own UDP socket and thread, that answers as a script says:
// by default as a plain RFC 1350 server (ACK 0 to a write request, ACK n to DATA n, a repeated
// DATA acknowledged again), and on request late, twice, wrongly, shortly or not at all. Its own
// reading of the datagrams, independent of the client's code.

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/udp_peer.h"

namespace kv::test {

struct TftpDatagram {
    std::vector<std::uint8_t> bytes;
    std::string fromIp;
    std::uint16_t fromPort = 0;
    // Opcode and block number (0 when the datagram is too short for them).
    std::uint16_t opcode = 0;
    std::uint16_t block = 0;
    // How often this opcode with this block number has arrived, this one included.
    int seen = 0;

    bool IsWrite() const { return opcode == 2; }
    bool IsData() const { return opcode == 3; }
    std::vector<std::uint8_t> Payload() const {
        return bytes.size() > 4 ? std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end())
                                : std::vector<std::uint8_t>{};
    }
};

using TftpReplies = std::vector<std::vector<std::uint8_t>>;

inline std::vector<std::uint8_t> TftpAck(std::uint16_t block) {
    return {0x00, 0x04, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
}

class ScriptedTftpPeer {
public:
    // What to answer to one datagram; nothing means "as a plain server would".
    using Script = std::function<std::optional<TftpReplies>(const TftpDatagram&)>;

    explicit ScriptedTftpPeer(Script script = {}, const std::string& address = "127.0.0.1",
                              std::uint16_t port = 0)
        : socket_(address, port), script_(std::move(script)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedTftpPeer() {
        stop_ = true;
        thread_.join();
    }
    ScriptedTftpPeer(const ScriptedTftpPeer&) = delete;
    ScriptedTftpPeer& operator=(const ScriptedTftpPeer&) = delete;

    std::uint16_t Port() const { return socket_.Port(); }

    // The plain server's answer.
    static TftpReplies Proper(const TftpDatagram& datagram) {
        if (datagram.IsWrite()) return {TftpAck(0)};
        if (datagram.IsData()) return {TftpAck(datagram.block)};
        return {};
    }

    // Sends a datagram of the test's own from this peer's socket.
    void SendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes,
                const std::string& host = "127.0.0.1") {
        socket_.SendTo(port, bytes, host);
    }

    std::vector<TftpDatagram> Received() const {
        std::lock_guard guard(mutex_);
        return received_;
    }
    std::vector<TftpDatagram> DataBlocks(std::uint16_t block) const {
        std::vector<TftpDatagram> found;
        for (const TftpDatagram& datagram : Received()) {
            if (datagram.IsData() && datagram.block == block) found.push_back(datagram);
        }
        return found;
    }
    // The file as a server keeps it: each DATA block taken once, in block order from 1 on.
    std::vector<std::uint8_t> File() const {
        std::lock_guard guard(mutex_);
        return file_;
    }

private:
    void Run() {
        while (!stop_) {
            auto datagram = socket_.Receive(std::chrono::milliseconds(20));
            if (!datagram) continue;
            TftpDatagram seen;
            seen.bytes = std::move(datagram->bytes);
            seen.fromIp = datagram->ip;
            seen.fromPort = datagram->port;
            if (seen.bytes.size() >= 4) {
                seen.opcode = static_cast<std::uint16_t>(seen.bytes[0] << 8 | seen.bytes[1]);
                seen.block = static_cast<std::uint16_t>(seen.bytes[2] << 8 | seen.bytes[3]);
            }
            {
                std::lock_guard guard(mutex_);
                seen.seen = ++counts_[{seen.opcode, seen.IsWrite() ? 0 : seen.block}];
                if (seen.IsData() && seen.block == static_cast<std::uint16_t>(lastTaken_ + 1)) {
                    const auto payload = seen.Payload();
                    file_.insert(file_.end(), payload.begin(), payload.end());
                    lastTaken_ = seen.block;
                }
                received_.push_back(seen);
            }
            std::optional<TftpReplies> replies;
            if (script_) replies = script_(seen);
            if (!replies) replies = Proper(seen);
            for (const auto& reply : *replies) socket_.SendTo(seen.fromPort, reply, seen.fromIp);
        }
    }

    UdpPeer socket_;
    Script script_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<TftpDatagram> received_;
    std::map<std::pair<std::uint16_t, std::uint16_t>, int> counts_;
    std::vector<std::uint8_t> file_;
    std::uint16_t lastTaken_ = 0;
    std::thread thread_;
};

}  // namespace kv::test
