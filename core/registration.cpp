#include "core/registration.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "core/answer_path.h"
#include "core/device_cipher.h"
#include "core/station_queue.h"

namespace kv {

namespace {

constexpr std::uint8_t CmdRegister = 0x07;
// The request carries its identity block in bytes 18..27.
constexpr std::uint8_t MinRequestLength = 27;
constexpr std::size_t IdentityOffset = 18;
constexpr std::size_t IdentitySize = 10;

std::string Hex(std::uint8_t value) {
    char text[4];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string NumberPart(const DeviceRecord& record) {
    return " Пульт.N=" + NumberText(record);
}

DeviceRecord ZeroRecord() {
    DeviceRecord record;
    std::memset(&record, 0, sizeof record);
    return record;
}

void CopyKeyAndCounters(const DeviceRecord& from, DeviceRecord& to) {
    std::memcpy(to.C_Key, from.C_Key, sizeof to.C_Key);
    to.C_iTransm = from.C_iTransm;
    to.C_iResiv = from.C_iResiv;
    std::memcpy(to.C_Ident, from.C_Ident, sizeof to.C_Ident);
}

// Per-card route counters of the slot a request ends up with.
void CountRegistration(DeviceRecord& record) {
    for (std::uint8_t card = 0; card < CardCount; ++card) {
        if (card == record.C_Card) {
            SaturatingIncrement(record.C_CardReg[card]);
            SaturatingIncrement(record.C_CardIdle[card]);
        } else {
            record.C_CardReg[card] = 0;
        }
    }
}

// Registers a new panel in its slot. Returns false when registration does not admit it.
bool RegisterNewPanel(LinkContext& link, TableAccess& table, std::uint16_t slot) {
    if (!link.options.RegistrationActive.load()) return false;
    const bool single =
        link.options.RegOneTarget[0].load() != 0 && link.options.InstallerEdition.load() == 0;
    DeviceRecord& record = table[slot];
    if (single) {
        const std::uint8_t target[3] = {link.options.RegOneTarget[1].load(),
                                        link.options.RegOneTarget[2].load(),
                                        link.options.RegOneTarget[3].load()};
        if (!NumberEquals(record, target)) return false;
    }
    record.C_Used = 1;
    record.C_Link = LinkLossReported;  // the first contact is reported as a restored link
    // Requests queued for the slot's previous panel must never reach this one.
    FreePendingRequests(record);
    link.log.notifier().RefreshRow(slot);
    link.log.LogMessage(" РЕГИСТРАЦИЯ! IP=" + IpText(record) +
                        " Port=" + std::to_string(record.C_Port) + NumberPart(record));
    if (single) CloseRegistration(link.options, link.table);
    return true;
}

}  // namespace

void SaveDeviceSender(TableAccess& table, std::uint16_t slot, const UdpEntry& entry) {
    SaveDeviceSender(table[slot], entry);
}

void SaveDeviceSender(DeviceRecord& record, const UdpEntry& entry) {
    SetIpText(record, entry.PeerIp());
    record.C_Port = entry.peerPort;
    record.C_Card = entry.card;
}

bool FindDeviceByNumber(TableAccess& table, std::uint8_t n1, std::uint8_t n2, std::uint8_t n3,
                        std::uint16_t& slot) {
    const std::uint8_t number[3] = {n1, n2, n3};
    const std::uint16_t found = table.FirstUsedNumbered(number);
    if (found == NoSlot) return false;
    slot = found;
    return true;
}

void CheckDuplicateNumber(LinkContext& link, TableAccess& table) {
    const std::uint8_t n1 = link.options.RegOneTarget[1].load();
    const std::uint8_t n2 = link.options.RegOneTarget[2].load();
    const std::uint8_t n3 = link.options.RegOneTarget[3].load();
    std::uint16_t slot = 0;
    if (!FindDeviceByNumber(table, n1, n2, n3, slot)) return;
    link.log.LogMessage(std::string(" ВНИМАНИЕ! Прибор с таким номером ") + " уже есть.N=" +
                        std::to_string(n1) + "/" + std::to_string(n2) + "/" + std::to_string(n3));
}

namespace {

// `request` is the record the request was worked out in: the free slot `requestSlot`, or a
// record outside the table (requestSlot = NoSlot) when every slot is in use.
std::uint8_t SearchRegistered(LinkContext& link, TableAccess& table, const DeviceRecord& request,
                              std::uint16_t requestSlot, std::uint16_t& other) {
    // Only the lowest in-use slot with the number decides, whatever its id and address.
    const std::uint16_t j = table.FirstUsedNumbered(request.C_Num, requestSlot);
    if (j == NoSlot) return VerdictNew;
    const DeviceRecord& record = std::as_const(table)[j];
    const bool installer = link.options.InstallerEdition.load() != 0;
    const bool id = !installer && std::memcmp(record.C_Ident, request.C_Ident, 2) == 0;
    other = j;
    if (!id) return VerdictForeignId;
    const std::string requestIp = IpText(request);
    const bool sameAddress = IpEquals(record, requestIp) && record.C_Port == request.C_Port;
    if (!link.options.RegistrationActive.load()) {
        link.log.LogTrace(" Иниц. IP=" + requestIp + " Port=" + std::to_string(request.C_Port) +
                          NumberPart(request));
    }
    return sameAddress ? VerdictSame : VerdictNewAddress;
}

bool DecideSubstitution(LinkContext& link, TableAccess& table, const DeviceRecord& request,
                        std::uint16_t existing);

}  // namespace

std::uint8_t InitIpSearch(LinkContext& link, TableAccess& table, std::uint16_t slot,
                          std::uint16_t& other) {
    return SearchRegistered(link, table, table[slot], slot, other);
}

bool CheckSubstitution(LinkContext& link, TableAccess& table, std::uint16_t newSlot,
                       std::uint16_t existing) {
    return DecideSubstitution(link, table, table[newSlot], existing);
}

namespace {

bool DecideSubstitution(LinkContext& link, TableAccess& table, const DeviceRecord& request,
                        std::uint16_t existing) {
    const bool installer = link.options.InstallerEdition.load() != 0;
    DeviceRecord& record = table[existing];

    if (record.C_PodmCnt2 < SubstitutionLimit) {
        if (record.C_PodmCnt >= 9 && record.C_PodmCnt2 < 6) {
            // The registered panel is alive and another one keeps registering on its number.
            if (record.C_PodmSent && !installer) {
                link.log.LogMessage(" Второй прибор на одном номере!" + NumberPart(record));
            }
            record.C_PodmCnt = 0;
            record.C_PodmCnt2 = 0;
            record.C_PodmSent = 1;
        }
        ++record.C_PodmCnt2;
        ++record.C_PodmCnt;
    } else {
        record.C_PodmCnt2 = 0;
        record.C_PodmCnt = 0;
        if (link.options.AutoAllowSubstitution.load()) record.C_PodmOk = 1;
        if (!installer) {
            link.log.LogMessage(
                " ПОДМЕНА! или двойные пульт. номера" + NumberPart(record) +
                " In[0]=" + Hex(request.C_Ident[0]) + " In[1]=" + Hex(request.C_Ident[1]) +
                " Str[0]=" + Hex(record.C_Ident[0]) + " Str[1]=" + Hex(record.C_Ident[1]));
        }
        if (std::memcmp(record.C_IdentOld, record.C_Ident, 2) != 0) {
            std::memcpy(record.C_IdentOld, record.C_Ident, 2);
            if (PutStationEvent(link, table, existing, EvtSubstitution(record)) != QueueStored) {
                link.log.LogTrace("Ош.Буфер COM полон \"Подмена не передана\"");
            }
        }
    }
    if (installer) record.C_PodmOk = 1;
    if (!record.C_PodmOk) return false;

    record.C_PodmOk = 0;
    record.C_Busy = 1;
    CopyKeyAndCounters(request, record);
    record.C_Busy = 0;
    return true;
}

}  // namespace

void HandleRegistration(LinkContext& link, TableAccess& table, UdpEntry& entry) {
    if (entry.data[1] < MinRequestLength) return;  // no identity block to decipher
    const Frame request = entry.data;

    // The request is worked out in a free slot. With every slot in use it is worked out in a
    // record of its own, so that a known panel still gets its slot back after an outage; a new
    // panel is refused below for want of a slot.
    const std::uint16_t slot = table.FindFreeSlot();
    std::optional<DeviceRecord> outside;
    if (slot == NoSlot) outside.emplace(ZeroRecord());
    DeviceRecord& work = outside ? *outside : table[slot];
    work.C_Busy = 1;
    SaveDeviceSender(work, entry);
    std::memcpy(work.C_Num, &request[4], 3);
    GenerateDeviceKey(work, &request[8], &request[12]);
    const std::uint8_t seq = request[7];

    entry.data.fill(0);
    std::memcpy(entry.data.data(), &request[IdentityOffset], IdentitySize);
    // A block whose length could not have been enciphered into its ten bytes is refused
    // undeciphered: checked as it came, a plain block would pass without the key.
    const std::uint8_t identityLength = entry.data[1];
    const bool identityFits =
        identityLength != 0 && EncipheredSize(identityLength) <= static_cast<int>(IdentitySize);
    if (identityFits) DecryptBuff_CBC(entry.data, work);
    link.trace.TraceEthernFrame(entry, false, false, false);
    const Frame& identity = entry.data;
    const bool identityOk = identityFits && identity[0] == MarkerService &&
                            identity[2] == ServiceTag && identity[3] == 0x04 &&
                            FrameCrcOk(identity);
    if (!identityOk) {
        work.C_Busy = 0;
        return;
    }
    std::memcpy(work.C_Ident, &identity[4], 2);

    std::uint16_t other = 0;
    std::uint16_t answered = NoSlot;
    const std::uint8_t verdict = SearchRegistered(link, table, work, slot, other);
    switch (verdict) {
        case VerdictNew:
            if (slot != NoSlot && RegisterNewPanel(link, table, slot)) answered = slot;
            break;
        case VerdictSame:
        case VerdictNewAddress: {
            // A known panel gets its old slot back, with the key it has just derived.
            DeviceRecord& known = table[other];
            const DeviceRecord& fresh = work;
            known.C_Busy = 1;
            CopyKeyAndCounters(fresh, known);
            if (request[3] == CmdRegister) known.C_Miss = 0;
            if (verdict == VerdictNewAddress) {
                std::memcpy(known.C_IpAdr, fresh.C_IpAdr, sizeof known.C_IpAdr);
                known.C_Port = fresh.C_Port;
                known.C_Card = fresh.C_Card;
            }
            known.C_Busy = 0;
            answered = other;
            break;
        }
        case VerdictForeignId:
            if (DecideSubstitution(link, table, work, other)) answered = other;
            break;
    }

    if (link.options.MetricActive.load())
        CountRegistration(answered != NoSlot ? table[answered] : work);

    if (answered != NoSlot) {
        DeviceRecord& record = table[answered];
        record.C_PodmSent = 0;
        Frame& answer = entry.data;
        answer.fill(0);
        answer[0] = MarkerLink;
        answer[1] = 0x09;
        answer[2] = ServiceTag;
        answer[3] = CmdRegister;
        std::memcpy(&answer[4], record.C_Num, 3);
        answer[7] = seq;
        answer[8] = static_cast<std::uint8_t>(answered >> 8);
        answer[9] = static_cast<std::uint8_t>(answered & 0xFF);
        PutCrc(answer);
        SendAnswer(link, table, entry, answered);
    }
    work.C_Busy = 0;
}

}  // namespace kv
