/*
 * Answers a panel in one pass. An optional hook may veto the slot, and a slot missing from the
 * table is skipped. The frame is traced both before and after it is enciphered.
 */
#include "core/answer_path.h"

#include "core/device_cipher.h"

namespace kv {

void SendAnswer(LinkContext& link, TableAccess& table, UdpEntry& entry, std::uint16_t slot) {
    if (link.hooks.AllowServerAnswer && !link.hooks.AllowServerAnswer(slot)) return;
    if (!table.Contains(slot)) return;
    link.trace.TraceEthernFrame(entry, true, false, false);
    const std::uint8_t size = EncryptPacket(entry.data, table, slot);
    // Size 0 means the frame was too long to encipher, so nothing is sent.
    if (size == 0) return;
    link.sender.SendBufferViaCard(entry.card, entry.PeerIp(), entry.peerPort, entry.data.data(),
                                  size);
    link.trace.TraceEthernFrame(entry, true, true, true);
}

}  // namespace kv
