#pragma once
// A panel-link server on loopback for tests: the real PanelLink with its three cards bound to
// 127.0.0.1 on free ports, a recording notifier and a clock the test sets.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/device_cipher.h"
#include "core/panel_link.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/udp_peer.h"

namespace kv::test {

template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class LinkServer {
public:
    // `adjustTiming` may shorten the waits before the PanelLink takes the timing over.
    explicit LinkServer(const std::string& address = "127.0.0.1", bool start = true,
                        const std::function<void(Timing&)>& adjustTiming = {})
        : address_(address) {
        timing_.now = [this] {
            std::lock_guard guard(clockMutex_);
            return clock_;
        };
        if (adjustTiming) adjustTiming(timing_);
        link_ = std::make_unique<PanelLink>(notifier, timing_);
        if (start) Start();
    }
    ~LinkServer() { link_->Stop(); }

    void Start() {
        for (std::uint8_t card = 0; card < CardCount; ++card) {
            std::string error;
            if (!link_->StartCard(card, address_, 0, error)) {
                throw std::runtime_error("card bind failed: " + error);
            }
        }
        link_->StartWorker();
    }

    PanelLink& link() { return *link_; }
    PanelLink* operator->() { return link_.get(); }
    std::uint16_t Port(std::uint8_t card) const { return link_->CardPort(card); }

    void SetClock(const LocalTime& time) {
        std::lock_guard guard(clockMutex_);
        clock_ = time;
    }

    // Waits until the worker has handled `count` datagrams since the start.
    bool WaitHandled(std::uint64_t count) {
        return WaitUntil([&] { return link_->worker().HandledEntries.load() >= count; });
    }
    std::uint64_t Handled() const { return link_->worker().HandledEntries.load(); }

    // Sends from `peer` to a card and waits until the worker has handled it.
    void Deliver(UdpPeer& peer, std::uint8_t card, const std::vector<std::uint8_t>& bytes) {
        const std::uint64_t before = Handled();
        peer.SendTo(Port(card), bytes, address_);
        ASSERT_TRUE(WaitHandled(before + 1)) << "the worker did not handle the datagram";
    }

    // Ticks of the one-second timer, each waited for.
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            const std::uint64_t before = link_->worker().HandledTicks.load();
            link_->Tick();
            ASSERT_TRUE(WaitUntil([&] { return link_->worker().HandledTicks.load() > before; }));
        }
    }

    RecordingNotifier notifier;

private:
    std::string address_;
    Timing timing_;
    std::mutex clockMutex_;
    LocalTime clock_{2026, 3, 5, 7, 8, 9};
    std::unique_ptr<PanelLink> link_;
};

}  // namespace kv::test
