#pragma once
// A device placed straight into the server's table, with the panel's side of its key and
// counters kept here, so a test can build link frames and read answers without registering.
// (The simulated panel is the independent check; this is for dispatcher details.)

#include <cstring>
#include <vector>

#include "core/device_cipher.h"
#include "core/panel_link.h"
#include "tests/support/hex.h"

namespace kv::test {

class PanelMirror {
public:
    PanelMirror(PanelLink& link, std::uint16_t slot, std::vector<std::uint8_t> number,
                std::uint16_t port, std::uint8_t card = 0, const std::string& ip = "127.0.0.1")
        : slot_(slot) {
        std::memset(&panel_, 0, sizeof panel_);
        for (int i = 0; i < 10; ++i) panel_.C_Key[i] = static_cast<std::uint8_t>(0x10 * i + slot);
        std::memcpy(panel_.C_Num, number.data(), 3);
        panel_.C_iTransm = 1000;  // the panel's send counter = the server's receive counter
        panel_.C_iResiv = 5000;   // and the other way round

        TableAccess table = link.table.Access();
        if (!table.Contains(slot)) table.Resize(slot + 1);
        DeviceRecord& record = table[slot];
        std::memset(&record, 0, sizeof record);
        record.C_Used = 1;
        std::memcpy(record.C_Key, panel_.C_Key, 10);
        std::memcpy(record.C_Num, panel_.C_Num, 3);
        record.C_iResiv = panel_.C_iTransm;
        record.C_iTransm = panel_.C_iResiv;
        SetIpText(record, ip);
        record.C_Port = port;
        record.C_Card = card;
    }

    std::uint16_t slot() const { return slot_; }

    // EA L slot_hi slot_lo, the inner frame enciphered with the panel's send counter, CRC.
    std::vector<std::uint8_t> LinkDatagram(const std::vector<std::uint8_t>& innerPlain) {
        Frame inner = FrameOf(innerPlain);
        const std::uint8_t size = EncryptPacket(inner, panel_);
        Frame outer{};
        outer[0] = MarkerLink;
        outer[1] = static_cast<std::uint8_t>(size + 3);
        outer[2] = static_cast<std::uint8_t>(slot_ >> 8);
        outer[3] = static_cast<std::uint8_t>(slot_);
        std::memcpy(&outer[4], inner.data(), size);
        PutCrc(outer);
        return {outer.begin(), outer.begin() + outer[1] + 2};
    }

    // An inner frame with its CRC appended.
    static std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> bytes) {
        bytes.push_back(Crc8Bytes(bytes.data(), bytes.size()));
        return bytes;
    }

    // Deciphers an answer with the panel's receive counter; the plain frame.
    Frame OpenAnswer(const std::vector<std::uint8_t>& datagram) {
        Frame frame = FrameOf(datagram);
        DecryptBuff_CBC(frame, panel_);
        return frame;
    }

    // An enciphered service frame (E9) as the selected device would answer.
    std::vector<std::uint8_t> EncipheredService(const std::vector<std::uint8_t>& plain) {
        Frame frame = FrameOf(plain);
        const std::uint8_t size = EncryptPacket(frame, panel_);
        return {frame.begin(), frame.begin() + size};
    }

private:
    std::uint16_t slot_;
    DeviceRecord panel_;
};

}  // namespace kv::test
