// Network-settings files and read answers of any content.
//
// An input:
//   byte 0      0: the rest is a "Network_1" file, loaded as the menu loads one; else the read
//               sequence runs and the rest are its answers
//   answers     each a length byte n and n bytes; at each wait the next one arrives as the
//               awaited answer, whatever it holds (the first 128 bytes, zeros after them), so
//               that the sequence's own checks are what keeps a bad one out; n = 0: nothing
//               arrives. When the input ends, every wait runs out.
//
// Checked: a file is taken only when it is exactly one record long, and then holds the file's
// bytes but the MAC held before; an answer is taken only with its record's marker, tag, code, L
// and CRC (by this file's own reading), and then holds the answer's bytes; whatever was taken
// shows as controls that convert back without a refusal, to the same fields, and show again the
// same; AwaitedReply is 0 afterwards. ASan watches every copy out of the 128-byte frame. Nothing
// leaves the machine: the cards are never started.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/device_cipher.h"
#include "core/notifier.h"
#include "core/panel_link.h"
#include "core/registration.h"
#include "core/timing.h"
#include "core/udp_ring.h"
#include "fuzz/own_crc8.h"
#include "service/net_config_exchange.h"
#include "service/service_context.h"
#include "service/service_reporter.h"

namespace {

using namespace kv;
using namespace kv::service;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "net_config_fuzz: %s\n", what);
    std::abort();
}

void Require(bool holds, const char* what) {
    if (!holds) Broken(what);
}

using fuzz::OwnCrc8;

bool Answer(const Frame& f, std::uint8_t command, std::uint8_t length) {
    return f[0] == 0xEF && f[1] == length && f[2] == 0x55 && f[3] == command &&
           OwnCrc8(f.data(), length + 1u) == f[length + 1];
}

// The answers, handed over at each pump while a wait is on.
class Feed final : public ServiceReporter {
public:
    explicit Feed(ServiceHandoff& handoff) : handoff_(handoff) {}
    void Start(std::span<const std::uint8_t> answers) {
        rest_ = answers;
        delivered.clear();
    }
    void AddLine(const std::string&) override {}
    void SetProgress1Max(int) override {}
    void SetProgress1(int position) override { progress1_ = position; }
    int Progress1() const override { return progress1_; }
    void SetProgress2Max(int) override {}
    void SetProgress2(int) override {}
    bool DebugMode() const override { return false; }
    void ProcessMessages() override {
        const std::uint8_t awaited = handoff_.AwaitedReply.load();
        if (awaited == 0 || rest_.empty()) return;
        const std::size_t n = std::min<std::size_t>(rest_[0], rest_.size() - 1);
        const std::span<const std::uint8_t> bytes = rest_.subspan(1, n);
        rest_ = rest_.subspan(1 + n);
        if (n == 0) return;
        Frame frame{};
        std::copy_n(bytes.begin(), std::min(n, frame.size()), frame.begin());
        delivered.push_back(frame);
        handoff_.PutReplyFrame(frame, awaited);
    }
    std::vector<Frame> delivered;

private:
    ServiceHandoff& handoff_;
    std::span<const std::uint8_t> rest_;
    int progress1_ = 0;
};

class FuzzView final : public NetSettingsView {
public:
    NetPagesValues ReadNetPages() const override { return net; }
    void ShowNetPages(const NetPagesValues& v) override { net = v; }
    SmsPageValues ReadSmsPage() const override { return sms; }
    void ShowSmsPage(const SmsPageValues& v) override { sms = v; }
    NtpValues ReadNtpFields() const override { return ntp; }
    void ShowNtpFields(const NtpValues& v) override { ntp = v; }
    void SetStatus(NetStatus, const std::string& text, int) override { status = text; }
    std::string StatusText(NetStatus) const override { return status; }
    void ShowAfterGoodRead() override {}
    void ShowPagesAfterLoad() override {}
    void EnableReadButton() override {}
    bool ConfirmAutonomousWrite(const std::string&, const std::string&) override { return true; }
    bool WriteMacChecked() const override { return false; }
    void UncheckWriteMac() override {}
    std::optional<std::filesystem::path> ChooseFileToLoad(const std::filesystem::path&) override {
        return file;
    }
    std::optional<std::filesystem::path> ChooseFileToSave(const std::filesystem::path&,
                                                          const std::string&) override {
        return std::nullopt;
    }
    void WarnFileAccess(const std::string&) override { ++warnings; }

    NetPagesValues net;
    SmsPageValues sms;
    NtpValues ntp;
    std::string status;
    std::optional<std::filesystem::path> file;
    int warnings = 0;
};

// Shown, built again and shown again: no refusal, the same fields, the same controls.
void CheckAppConfigRoundTrip(const AppConfigRecord& record) {
    const NetPagesValues shown = ShowAppConfig(record);
    AppConfigRecord built = record;
    const ConversionReport report = BuildAppConfig(shown, built);
    Require(!report.refused && report.lines.empty(), "a shown record refused");
    for (std::size_t i = 4; i < 60; ++i) {
        std::uint8_t expected = record[i];
        if (i == 40) expected &= static_cast<std::uint8_t>(~0x02);
        Require(built[i] == expected, "a field changed on its way through the controls");
    }
    Require((built[108] == (record[108] & 0x7F)), "flags 2 changed");
    Require(ShowAppConfig(built) == shown, "a record shows otherwise once built again");
}

void CheckSmsRoundTrip(const SmsConfigRecord& record) {
    const SmsPageValues shown = ShowSmsConfig(record);
    SmsConfigRecord built = record;
    BuildSmsConfig(shown, built);
    Require(built[4] == (record[4] & 0x0F), "SMS flags changed");
    for (std::size_t mask : {5u, 11u, 17u}) Require(built[mask] == (record[mask] & 0x07), "mask");
    const bool decimal = std::all_of(record.begin() + 6, record.begin() + 23, [](std::uint8_t b) {
        return (b >> 4) <= 9 && (b & 0x0F) <= 9;
    });
    if (decimal) Require(ShowSmsConfig(built) == shown, "an SMS record shows otherwise");
}

void CheckNtpRoundTrip(const NtpBalanceConfigRecord& record) {
    const NtpValues shown = ShowNtpBalanceConfig(record);
    NtpBalanceConfigRecord built = record;
    Require(!BuildNtpBalanceConfig(shown, built).refused, "a shown NTP record refused");
    Require(built[4] == record[4], "the time zone changed");
    Require(ShowNtpBalanceConfig(built) == shown, "an NTP record shows otherwise");
}

class Harness {
public:
    Harness() : link_(notifier_, ShortWaits()), feed_(link_.service) {
        TableAccess table = link_.table.Access();
        DeviceRecord& record = table[0];
        record.C_Used = 1;
        record.C_Num[0] = 1;
        UdpEntry sender;
        sender.SetPeerIp("127.0.0.1");
        sender.peerPort = 40000;
        SaveDeviceSender(table, 0, sender);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kvorvein-net-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) Broken("no scratch folder");
        folder_ = pattern;
    }
    ~Harness() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    void Run(const std::uint8_t* data, std::size_t size) {
        if (size < 1) return;
        const std::span<const std::uint8_t> rest(data + 1, size - 1);
        link_.service.AwaitedReply.store(0);
        link_.service.AbortFlag.store(0);
        link_.service.SelectedSlot.store(0);
        if (data[0] == 0) {
            LoadFile(rest);
        } else {
            Read(rest);
        }
        Require(link_.service.AwaitedReply.load() == 0, "AwaitedReply is not 0 afterwards");
    }

private:
    static const Timing& ShortWaits() {
        static const Timing timing = [] {
            Timing t;
            t.netConfigReplyWait = t.smsConfigReplyWait = t.netResetPause =
                std::chrono::milliseconds(1);
            return t;
        }();
        return timing;
    }

    void LoadFile(std::span<const std::uint8_t> bytes) {
        const std::filesystem::path file = folder_ / "Network_1" / "f.dat";
        std::filesystem::create_directories(file.parent_path());
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        NetConfigState state;
        state.APP_CONFIG.fill(0x5A);
        const AppConfigRecord before = state.APP_CONFIG;
        FuzzView view;
        view.file = file;
        const bool loaded = LoadAppConfigFile(folder_, view, feed_, state);
        Require(loaded == (bytes.size() == AppConfigSize), "a file taken by a wrong length");
        if (!loaded) {
            Require(state.APP_CONFIG == before && view.warnings == 1, "a refused file changed");
            return;
        }
        for (std::size_t i = 0; i < AppConfigSize; ++i) {
            const bool mac = i >= 41 && i < 47;
            Require(state.APP_CONFIG[i] == (mac ? before[i] : bytes[i]), "a file loaded wrong");
        }
        Require(view.net == ShowAppConfig(state.APP_CONFIG), "a loaded file shown wrong");
        CheckAppConfigRoundTrip(state.APP_CONFIG);
    }

    void Read(std::span<const std::uint8_t> answers) {
        feed_.Start(answers);
        NetConfigState state;
        FuzzView view;
        ReadNetSettings(context_, view, state);
        const auto& got = feed_.delivered;
        auto took = [&](std::uint8_t command, std::uint8_t length) {
            return std::any_of(got.begin(), got.end(),
                               [&](const Frame& f) { return Answer(f, command, length); });
        };
        if (state.APP_CONFIG != AppConfigRecord{}) {
            Require(took(0x0B, 0x6C), "network settings taken from a wrong answer");
            CheckAppConfigRoundTrip(state.APP_CONFIG);
        }
        if (state.SmsSupported) {
            Require(took(0xF7, 0x16), "SMS settings taken from a wrong answer");
            CheckSmsRoundTrip(state.SmsConfig);
        }
        if (state.NtpBalanceConfig != NtpBalanceConfigRecord{}) {
            Require(took(0x24, 0x31), "time settings taken from a wrong answer");
            CheckNtpRoundTrip(state.NtpBalanceConfig);
        }
    }

    NullNotifier notifier_;
    PanelLink link_;
    Feed feed_;
    ServiceContext context_{link_, ShortWaits(), feed_};
    std::filesystem::path folder_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    harness.Run(data, size);
    return 0;
}
