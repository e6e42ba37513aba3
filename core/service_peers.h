#pragma once
// Who may answer the servicing side. A panel can reach the server over two paths (two cards, LAN
// and SIM, a NAT that maps each destination apart), so its stored address may move between a
// request and its answer: the answer is heard from where the request actually went as long as
// its wait lasts. Each such record belongs to the panel it was sent for and counts only while that
// panel is the selected one: once the operator services another panel, the first one is as much a
// stranger to it as an unknown host. A loader may answer from another port of its host or from its
// boot address; the first of its answers that is taken fixes who it is for the rest of the update.
// A TFTP transfer has one peer, fixed by the acknowledgement of its write request.
//
// Written by the servicing windows' thread (what was sent, where a transfer starts and ends) and
// read by the dispatcher on the Ethernet worker; everything here is under one small mutex.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// A sender or destination as the dispatcher sees it: IP text and port.
struct PeerAddress {
    std::string ip;
    std::uint16_t port = 0;

    bool Is(std::string_view otherIp, std::uint16_t otherPort) const {
        return port == otherPort && ip == otherIp;
    }
};

class ServicePeers {
public:
    using Clock = std::chrono::steady_clock;

    // A service request to the panel in `slot` went to ip:port; its answer is heard from there
    // until RequestWaitEnded.
    void RequestSent(std::uint16_t slot, std::string_view ip, std::uint16_t port);
    void RequestWaitEnded();
    // A radio command to the panel in `slot` went to ip:port; its acknowledgement or state answer
    // is heard from there until `until`. The last few such destinations are kept, so a binding's
    // acknowledgement still counts after state requests have gone to the panel's newer address.
    void RadioCommandSent(std::uint16_t slot, std::string_view ip, std::uint16_t port,
                          Clock::time_point until);
    // True when a request whose wait lasts, or a radio command whose wait lasts at `now`, went to
    // ip:port for the panel in `selected`. What went to another panel counts for nothing.
    bool RequestWentTo(std::uint16_t selected, std::string_view ip, std::uint16_t port,
                       Clock::time_point now) const;

    // A HEX update starts: the previous update's loader is forgotten.
    void LoaderStarted();
    // Whether the loader's answer may come from ip:port: once one answer has been taken, only
    // from its sender; before, from any port of the target's host or from the boot address.
    bool LoaderMayAnswer(std::string_view ip, std::uint16_t port, std::string_view targetIp) const;
    // An answer of the loader from ip:port was taken: the first one fixes the loader's address.
    void LoaderAnswered(std::string_view ip, std::uint16_t port);

    // A TFTP transfer starts with no peer yet; with `alsoPort69` (the old loader, which takes
    // the data on port 69) the peer's host may acknowledge from that port too.
    void TftpStarted(bool alsoPort69);
    // The peer that acknowledged the write request, once it has.
    std::optional<PeerAddress> TftpPeer() const;
    bool TftpAlsoPort69() const;
    void FixTftpPeer(std::string_view ip, std::uint16_t port);

private:
    // Where something went for the panel in `slot`.
    struct Destination {
        std::uint16_t slot = 0;
        PeerAddress address;

        bool Is(std::uint16_t otherSlot, std::string_view ip, std::uint16_t port) const {
            return slot == otherSlot && address.Is(ip, port);
        }
    };
    struct RadioDestination {
        Destination destination;
        Clock::time_point until{};
    };
    static constexpr std::size_t RadioDestinations = 4;

    mutable std::mutex mutex_;
    std::optional<Destination> request_;
    std::array<RadioDestination, RadioDestinations> radio_{};
    std::optional<PeerAddress> loader_;
    std::optional<PeerAddress> tftpPeer_;
    bool tftpAlsoPort69_ = false;
};

}  // namespace kv
