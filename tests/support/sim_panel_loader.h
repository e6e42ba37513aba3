#pragma once
// The simulated panel's firmware loaders. The main controller's HEX loader takes the go-to-loader
// command, answers the clear command and then each datagram of HEX records with
// EF 05 55 13 00 cs CRC, cs being the checksum it computes itself of the last record it got; it
// keeps the program those records carry (address -> byte). The network chip's side only records
// what reaches it (its go-to-loader command, TFTP datagrams). Its own reading of the records and
// its own checksums, apart from the server's code.
//
// On request it answers the clear only on a given try, and answers packets not at all, with a
// wrong checksum, with a failure, or late.
//
// It plays its part through the panel (SimPanel::TakeRole) and is used on the thread that serves
// the panel: through SimPanelRunner::With when a runner serves it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sim_panel.h"

namespace kv::test {

// How the loader answers one packet of records.
struct LoaderAnswer {
    enum class Kind {
        Right,          // as a loader does: 00 and the checksum when every record is sound
        Silent,         // no answer
        WrongChecksum,  // 00 and a checksum one off the right one
        Failure,        // 01 and the checksum
    };
    Kind kind = Kind::Right;
    std::chrono::milliseconds delay{0};  // the answer goes this much later
};

// One datagram of records the loader got, and what it made of it.
struct LoaderPacket {
    std::string text;
    std::size_t records = 0;  // records read before the end or the first fault
    std::string why;          // the first fault found (a bad record, no clear before it)
    ByteString answer;        // the answer built (empty when none)
};

class SimPanelLoader final : public SimPanelRole {
public:
    // Takes the role in `panel` until destroyed.
    explicit SimPanelLoader(SimPanel& panel);
    ~SimPanelLoader() override;
    SimPanelLoader(const SimPanelLoader&) = delete;
    SimPanelLoader& operator=(const SimPanelLoader&) = delete;

    // The clear command is answered on this try only (1: the first), counted since the last
    // Reset; 0: never.
    int clearAnsweredOnTry = 1;
    // Answers to the next packets, one each in the order they come; after them,
    // `packetAnswerAlways`.
    void PlanPacketAnswers(std::vector<LoaderAnswer> answers) {
        plannedAnswers_.assign(answers.begin(), answers.end());
    }
    LoaderAnswer packetAnswerAlways;

    // Every datagram the loaders took, in the order it came.
    const std::vector<ByteString>& Received() const { return received_; }
    const std::vector<LoaderPacket>& Packets() const { return packets_; }
    // What the data records of the acknowledged packets wrote since the last clear.
    const std::map<std::uint32_t, std::uint8_t>& Program() const { return program_; }
    // What the loader refused besides bad records: commands out of order, records before the
    // clear, a command with a wrong CRC.
    const std::vector<std::string>& Faults() const { return faults_; }
    int GoToLoaderCommands() const { return goToLoader_; }
    int ClearCommands() const { return clears_; }
    // Answers still held back for their delay.
    std::size_t PendingAnswers() const { return pending_.size(); }
    // Forgets everything received, the program and the plan; the answers' settings go back to
    // their defaults.
    void Reset();

    bool Serve(const RawDatagram& in) override;
    void Poll() override;

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        ByteString datagram;
        Clock::time_point due;
    };

    bool FromServer(const RawDatagram& in) const;
    void ServeCommand(const ByteString& frame);
    void ServePacket(const ByteString& bytes);
    void Answer(const ByteString& answer, std::chrono::milliseconds delay);
    LoaderAnswer TakeAnswer();

    SimPanel& panel_;
    std::vector<ByteString> received_;
    std::vector<LoaderPacket> packets_;
    std::vector<std::string> faults_;
    std::map<std::uint32_t, std::uint8_t> program_;
    std::uint32_t base_ = 0;  // from the last extended address record
    std::string lastPacket_;
    std::uint32_t baseBeforeLast_ = 0;
    int goToLoader_ = 0;
    int clears_ = 0;
    bool afterGoToLoader_ = false;  // the last command was the go-to-loader command
    bool cleared_ = false;          // a clear was answered: records are taken
    std::deque<LoaderAnswer> plannedAnswers_;
    std::vector<Pending> pending_;
};

}  // namespace kv::test
