#pragma once
// The simulated panel's configuration side: it holds the configuration memory of its model
// (0xFA and 0xFC 256 bytes, 0xFB 2048) and answers the server's plain configuration frames
// (FE L 01 7F seq 00 command data CRC) as a panel does: D0 with D1 (its type and version), D4
// with D3, C8 with C9 (the 48 bytes at the offset, 0xFF past its memory, the request's sequence
// byte), CA with CB (the 48 bytes stored, those past its memory dropped), CE with CF (no key the
// first `noKeyPolls` times, then its key). D7 ends the session and is not answered. Every frame
// that reaches it is recorded. Its own reading and building of the frames, apart from the
// server's.
//
// On request an answer is left out, carries another sequence byte, is cut short, goes twice,
// goes twice in one datagram, or is held back until the next request arrives (a late answer).
//
// It plays its part through the panel (SimPanel::TakeRole) and is used on the thread that serves
// the panel: through SimPanelRunner::With when a runner serves it.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tests/support/sim_panel.h"

namespace kv::test {

enum class ConfigAnswerFault {
    None,
    Silent,            // no answer
    OtherSeq,          // the sequence byte one up
    Short,             // cut one byte below what its command needs to be read, CRC made to match
    Twice,             // two datagrams
    TwoInOne,          // the answer twice in one datagram
    UntilNextRequest,  // sent just before the next configuration request is served
    OldBlock,          // the answer to the block read before this one, as it was sent then
};

struct ConfigRequest {
    ByteString bytes;   // as received
    std::string why;    // set when it failed a check; it was then not answered
    ByteString answer;  // the datagram sent back (empty when none)

    std::uint8_t Command() const { return bytes.size() > 6 ? bytes[6] : 0; }
    std::uint8_t Seq() const { return bytes.size() > 4 ? bytes[4] : 0; }
};

class SimPanelConfigRole final : public SimPanelRole {
public:
    // Takes the role in `panel` until destroyed. The model sets the memory's size: 2048 bytes for
    // 0xFB, 256 for any other type.
    SimPanelConfigRole(SimPanel& panel, std::uint8_t type, std::uint8_t version);
    ~SimPanelConfigRole() override;
    SimPanelConfigRole(const SimPanelConfigRole&) = delete;
    SimPanelConfigRole& operator=(const SimPanelConfigRole&) = delete;

    std::uint8_t type;
    std::uint8_t version;
    ByteString memory;
    // The key the reader gives once it has been polled this often with nothing on it.
    int noKeyPolls = 0;
    ByteString key = {0x01, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08};

    // Faults for the next requests, one each in the order they come; after them, `faultAlways`.
    void PlanFaults(std::vector<ConfigAnswerFault> faults) {
        planned_.assign(faults.begin(), faults.end());
    }
    ConfigAnswerFault faultAlways = ConfigAnswerFault::None;

    const std::vector<ConfigRequest>& Requests() const { return requests_; }
    // Forgets the requests and the key polls.
    void ClearRequests() {
        requests_.clear();
        keyPolls_ = 0;
    }
    // Key polls since the last ClearRequests.
    int KeyPolls() const { return keyPolls_; }

    // A configuration frame of this panel: FE L 01 7F seq 00 command data CRC.
    static ByteString Frame(std::uint8_t seq, std::uint8_t command, const ByteString& data = {});

    bool Serve(const RawDatagram& in) override;

private:
    ByteString Answer(const ByteString& request);
    ByteString ReadBlock(std::size_t offset) const;
    void WriteBlock(std::size_t offset, const ByteString& request);
    void Send(const ByteString& datagram);

    SimPanel& panel_;
    std::deque<ConfigAnswerFault> planned_;
    std::vector<ConfigRequest> requests_;
    std::vector<ByteString> held_;
    ByteString lastBlockAnswer_;
    int keyPolls_ = 0;
};

}  // namespace kv::test
