/*
 * Tracks the addresses the servicing side may hear answers from, under one mutex, so the windows'
 * thread can record where things went while the dispatcher checks senders. A request keeps a
 * single destination until RequestWaitEnded. Radio commands share four slots, and each slot
 * expires at its own time. The loader and the TFTP peer start unset: the loader is fixed by the
 * first answer taken, and the TFTP peer by FixTftpPeer.
 */
#include "core/service_peers.h"

#include <algorithm>

#include "core/link_options.h"

namespace kv {

void ServicePeers::RequestSent(std::uint16_t slot, std::string_view ip, std::uint16_t port) {
    std::lock_guard guard(mutex_);
    request_ = Destination{slot, PeerAddress{std::string(ip), port}};
}

void ServicePeers::RequestWaitEnded() {
    std::lock_guard guard(mutex_);
    request_.reset();
}

void ServicePeers::RadioCommandSent(std::uint16_t slot, std::string_view ip, std::uint16_t port,
                                    Clock::time_point until) {
    std::lock_guard guard(mutex_);
    // The same destination for the same panel again only lasts longer; a new one takes the place
    // of the one that ends first (an ended one before all).
    auto place = std::find_if(radio_.begin(), radio_.end(), [&](const RadioDestination& d) {
        return d.destination.Is(slot, ip, port);
    });
    // A repeated destination only moves its end later, so a shorter wait never cuts a longer one
    // short.
    if (place != radio_.end()) {
        place->until = std::max(place->until, until);
        return;
    }
    // Nothing matched, so the entry ending first is replaced. An unused entry ends at the clock's
    // epoch, so it is taken before any live one.
    place = std::min_element(
        radio_.begin(), radio_.end(),
        [](const RadioDestination& a, const RadioDestination& b) { return a.until < b.until; });
    *place = RadioDestination{Destination{slot, PeerAddress{std::string(ip), port}}, until};
}

bool ServicePeers::RequestWentTo(std::uint16_t selected, std::string_view ip, std::uint16_t port,
                                 Clock::time_point now) const {
    std::lock_guard guard(mutex_);
    // A request has no deadline here; it counts until RequestWaitEnded clears it.
    if (request_ && request_->Is(selected, ip, port)) return true;
    return std::any_of(radio_.begin(), radio_.end(), [&](const RadioDestination& d) {
        return now < d.until && d.destination.Is(selected, ip, port);
    });
}

void ServicePeers::LoaderStarted() {
    std::lock_guard guard(mutex_);
    loader_.reset();
}

bool ServicePeers::LoaderMayAnswer(std::string_view ip, std::uint16_t port,
                                   std::string_view targetIp) const {
    std::lock_guard guard(mutex_);
    // Once the loader is fixed, the target's address and the factory address no longer qualify on
    // their own.
    if (loader_) return loader_->Is(ip, port);
    return ip == targetIp || ip == FactoryAddress;
}

void ServicePeers::LoaderAnswered(std::string_view ip, std::uint16_t port) {
    std::lock_guard guard(mutex_);
    // Later answers never move a fixed loader; only LoaderStarted forgets it.
    if (!loader_) loader_ = PeerAddress{std::string(ip), port};
}

void ServicePeers::TftpStarted(bool alsoPort69) {
    std::lock_guard guard(mutex_);
    tftpPeer_.reset();
    tftpAlsoPort69_ = alsoPort69;
}

std::optional<PeerAddress> ServicePeers::TftpPeer() const {
    std::lock_guard guard(mutex_);
    return tftpPeer_;
}

bool ServicePeers::TftpAlsoPort69() const {
    std::lock_guard guard(mutex_);
    return tftpAlsoPort69_;
}

void ServicePeers::FixTftpPeer(std::string_view ip, std::uint16_t port) {
    std::lock_guard guard(mutex_);
    tftpPeer_ = PeerAddress{std::string(ip), port};
}

}  // namespace kv
