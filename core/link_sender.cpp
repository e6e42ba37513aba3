#include "core/link_sender.h"

namespace kv {

void LinkSender::SendBufferViaCard(std::uint8_t card, std::string_view host, std::uint16_t port,
                                   const std::uint8_t* buffer, std::size_t length) {
    if (card >= CardCount || cards_[card] == nullptr) return;
    std::string error;
    if (!cards_[card]->Send(host, port, buffer, length, error)) {
        log_.LogTrace("Узел " + std::string(host) + ":" + std::to_string(port) + " недоступен.");
    }
}

void LinkSender::SendToDevice(TableAccess& table, std::uint16_t slot, const std::uint8_t* buffer,
                              std::size_t length) {
    if (!table.Contains(slot)) return;
    const DeviceRecord& record = table[slot];
    SendBufferViaCard(record.C_Card, IpText(record), record.C_Port, buffer, length);
}

void LinkSender::SendToDevice(TBuffClient& table, std::uint16_t slot, const std::uint8_t* buffer,
                              std::size_t length) {
    std::string ip;
    std::uint16_t port = 0;
    std::uint8_t card = 0;
    {
        TableAccess access = table.Access();
        if (!access.Contains(slot)) return;
        const DeviceRecord& record = access[slot];
        ip = IpText(record);
        port = record.C_Port;
        card = record.C_Card;
    }
    SendBufferViaCard(card, ip, port, buffer, length);
}

void LinkSender::SetTargetAddress(std::string_view ip, std::uint16_t port) {
    std::lock_guard guard(targetMutex_);
    target_.TargetIp.assign(ip);
    target_.TargetPort = port;
}

void LinkSender::SetTargetCard(std::uint8_t card) {
    std::lock_guard guard(targetMutex_);
    target_.TargetCard = card;
}

TargetAddress LinkSender::Target() const {
    std::lock_guard guard(targetMutex_);
    return target_;
}

}  // namespace kv
