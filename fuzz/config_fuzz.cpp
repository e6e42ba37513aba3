// The configuration session's answers and configuration files of any content.
//
// An input's byte 0, bit 0, chooses the mode.
//
// Bit 0 clear: messages into WMCopyData of a session brought first into a state:
//   byte 0      bits 1-3 the state: 0 never opened; 1 identify sent; 2 D4 outstanding; 3 a block
//               read outstanding; 4 a block write outstanding; 5 a key read outstanding; 6 the key
//               read stopped (Halt); 7 closed. Bits 4-5 the type the identify answer names (FA,
//               FB, FC, FA without access); bit 6 the key read armed first; bit 7 the first radio
//               extension on in the image
//   byte 1      ConfigSeq before the session starts
//   byte 2      blocks answered before the state is reached (modulo 6)
//   the rest    steps, each led by a control byte c; c & 7:
//     0         (c >> 3) + 1 ticks
//     1         101 * ((c >> 3 & 7) + 1) ticks: resends and the question after them
//     2         raw bytes: n, n bytes, in messages of up to 128 bytes; (c >> 3 & 3): the stated
//               length is the true one, the next byte, 0, the next two bytes
//     3         a frame built with its CRC: command (c >> 3 & 7: D1 C9 CB CF 00 next-byte C8 D0),
//               seq, d, d bytes, then a flags byte: bit 0 a bad CRC, bit 1 split at the next
//               byte, bit 2 ticks between the parts, bit 3 L := the next byte, bit 4 a leading
//               byte
//     4         the answer to the request outstanding (by this file's record of what was sent);
//               bit 3 a data count from the next byte instead of 48, bit 4 split, bit 5 a bad
//               CRC, bit 6 ticks between the parts
//     5         a button ((c >> 3) % 7: read, write, key, stop key, close, open, key with row 0)
//     6         the next byte: bit 0 RadioAckArrived, bit 1 RadioStateArrived, bits 2-4
//               RieltaMode, AstraMode, OperationPending
//     7         the request last sent comes back as it went
//   The question after a silent panel takes the next byte: bit 0 OK; bit 1 the next step runs
//   while the box is open (a button step is skipped there).
//
// Bit 0 set: the rest is a configuration file, loaded by LoadConfigFile; bits 1-2 the type held
// before (FA, FB, FC, 0), bit 3 the dialog cancels, bit 4 it names a missing file, bits 5-7 the
// image's pattern before. A loaded image is then saved and loaded again, shown and edited.
//
// Checked (abort on a break): every datagram sent is FE L 01 7F with L + 2 bytes in 3..101 and a
// good CRC; a read's blocks taken only from a well-formed C9 with the sequence byte of the block
// read outstanding, at that block's offsets and with its data, once per request, and the image
// changed only by a completed read, which puts exactly those blocks into it; DeviceType
// changed only with a well-formed D1 while D0 was outstanding; a load is taken exactly when this
// file's own reading of the format takes it, a refused or cancelled one changes nothing, a taken
// one copies the file's image part and type and nothing else; a save loads back the same header
// and image; edits touch only the type's image part (and the 0xFB key table), codes, keys and
// key names show again as they were stored, and a code cell cut short to one to three digits is
// refused and leaves the stored code. ASan and UBSan watch the rest. Nothing leaves the process:
// the session's send hook is this file's recorder.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/config_codecs.h"
#include "configurator/config_edits.h"
#include "configurator/config_files.h"
#include "configurator/config_image.h"
#include "configurator/config_session.h"
#include "configurator/config_session_view.h"
#include "core/notifier.h"
#include "core/service_handoff.h"
#include "fuzz/own_crc8.h"

namespace {

using namespace kv;
using namespace kv::configurator;

constexpr std::uint8_t Marker = 0xFE;
constexpr std::size_t AtLength = 1;
constexpr std::size_t AtSeq = 4;
constexpr std::size_t AtCommand = 6;
constexpr std::size_t AtData = 7;
constexpr std::size_t MessageBytes = 128;
constexpr std::size_t BlockBytes = 48;
constexpr std::size_t TransferBytes = 256;
constexpr std::size_t WindowBytes = 1024;
constexpr std::size_t DisplayByte = 124;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "config_fuzz: %s\n", what);
    std::abort();
}

void Require(bool holds, const char* what) {
    if (!holds) Broken(what);
}

using fuzz::OwnCrc8;

std::vector<std::uint8_t> BuiltFrame(std::uint8_t command, std::uint8_t seq,
                                     std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame{Marker, 0, 0x01, 0x7F, seq, 0x00, command};
    frame.insert(frame.end(), data.begin(), data.end());
    frame[AtLength] = static_cast<std::uint8_t>(frame.size() - 1);  // the bytes before the CRC - 1
    frame.push_back(OwnCrc8(frame.data(), frame.size()));
    return frame;
}

std::uint8_t TypeOfIndex(int index) {
    static constexpr std::uint8_t Types[4] = {0xFA, 0xFB, 0xFC, 0x7A};
    return Types[index & 3];
}

// The input, read a byte at a time; zeros once it has ended.
class Input {
public:
    explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool Ended() const { return at_ >= bytes_.size(); }
    std::uint8_t Byte() { return Ended() ? 0 : bytes_[at_++]; }
    std::vector<std::uint8_t> Bytes(std::size_t count) {
        const std::size_t taken = std::min(count, bytes_.size() - std::min(at_, bytes_.size()));
        std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                      bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + taken));
        at_ += taken;
        out.resize(count, 0);
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The views of the image as the window shows it, on a copy so that the clamps stay there.
void ShowEverything(const ConfigImage& image, std::uint8_t type) {
    for (int r = 0; r < CodeRecordCount; ++r) {
        const CodeRowView row = ShowCodeRow(image, r);
        Require(row.code.empty() || row.code.size() == 4, "a code shown with other than 4 digits");
        Require(r != 0 || row.duress.empty(), "a duress code for the installer");
    }
    for (int k = 0; k < KeyCount; ++k) {
        const std::string text = ShowKeyText(image, type, k);
        const std::size_t width = type == 0xFB ? 16 : 8;
        Require(text.empty() || text.size() == width, "a key shown at another width");
        (void)ShowKeyRights(image, type, k);
        Require(ShowKeyName(image, k).size() <= 8, "a key name longer than its field");
    }
    for (const std::uint8_t output :
         {image[type == 0xFB ? 0 : 118], image[type == 0xFB ? 1 : 119]}) {
        const std::uint8_t outputType = type == 0xFB ? output : output & 0x0F;
        Require(OnTimeUnitOf(outputType).shown == (outputType != 1), "a lamp with an on-time");
    }
}

// ---------------------------------------------------------------------------------------------
// The session.

class SessionHarness final : public ConfigSessionView {
public:
    SessionHarness()
        : session_(
              image_, *this, [this](const std::uint8_t* b, std::size_t n) { Sent(b, n); },
              handoff_) {}

    void Run(Input& input) {
        in_ = &input;
        const std::uint8_t setup = input.Byte();
        const int state = setup >> 1 & 7;
        identifyType_ = TypeOfIndex(setup >> 4 & 3);
        image_[DisplayByte] = (setup & 0x80) ? 0x08 : 0x00;
        reference_ = image_;
        session_.ConfigSeq = input.Byte();
        const int blocks = input.Byte() % 6;
        Reach(state, blocks, (setup & 0x40) != 0);
        Checkpoint();
        int steps = 0;
        while (!input.Ended() && ++steps < 4096) {
            Step(input.Byte(), 0);
            Checkpoint();
        }
    }

    // ConfigSessionView.
    void SetEnabled(ConfigControl control, bool enabled) override {
        enabled_[Index(control)] = enabled;
    }
    bool IsEnabled(ConfigControl control) const override { return enabled_[Index(control)]; }
    void SetVisible(ConfigControl, bool) override {}
    bool IsChecked(ConfigControl control) const override {
        if (control == ConfigControl::CheckBRHSen) return rieltaChecked_;
        if (control == ConfigControl::CheckAstraEn) return astraChecked_;
        return false;
    }
    std::string Caption(ConfigLabel label) const override {
        return captions_[static_cast<std::size_t>(label)];
    }
    void SetCaption(ConfigLabel label, const std::string& text) override {
        // The heading grows with each identify answer; keep it bounded as the window would.
        captions_[static_cast<std::size_t>(label)] = text.substr(0, 4096);
    }
    void SetProgressMax(int) override {}
    void SetProgress(int position) override {
        Require(position >= 0 && position <= 288, "progress outside the transfer");
    }
    void SetEditKey(const std::string& text) override {
        if (text.empty()) return;
        Require(
            text.size() % 2 == 0 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos,
            "a read key shown other than as hex bytes");
        const auto type = static_cast<std::uint8_t>(session_.DeviceType);
        Require(KeyEntryText(session_.ConfigKeyBytes, type).size() == (type == 0xFB ? 16u : 8u),
                "a read key's entry of another width");
    }
    int KeyGridRow() const override { return keyRow_; }
    void LayOutForTypeFA() override {}
    void UpDate_1() override {
        // The block answer that ended the read is behind us: account for it, then the image must
        // have taken the read's blocks whole and nothing else, before the view's clamps change
        // it as showing it does.
        CheckBlocks();
        Require(session_.ConfigOffset >= static_cast<int>(TransferBytes),
                "the image shown before its read was complete");
        Require(std::equal(blocksReference_.begin(), blocksReference_.end(), image_.begin()),
                "the image shown is not the blocks the read took");
        Require(std::equal(image_.begin() + TransferBytes, image_.end(),
                           reference_.begin() + TransferBytes),
                "a read changed the image past the transfer");
        reference_ = image_;
        CheckType();
        const auto type = static_cast<std::uint8_t>(session_.DeviceType);
        ApplyViewClamps(image_, type);
        ShowEverything(image_, type);
        reference_ = image_;
        rieltaChecked_ = (image_[DisplayByte] & 0x08) != 0;
        astraChecked_ = (image_[DisplayByte] & 0x80) != 0;
    }
    void StopStateCycle() override {}
    bool AskOkCancel(const std::string&, const std::string&) override {
        if (in_->Ended()) {
            Forget();
            return false;
        }
        const std::uint8_t answer = in_->Byte();
        if ((answer & 0x02) && depth_ == 0) {
            // The box is modal: the panel's answers and the timer go on, the buttons do not.
            const std::uint8_t step = in_->Byte();
            if ((step & 7) != 5) Step(step, 1);
        }
        if ((answer & 0x01) == 0) Forget();
        return (answer & 0x01) != 0;
    }

private:
    // This file's record of the request the panel is to answer.
    struct Request {
        bool valid = false;
        bool used = false;  // an answer has already changed the image or the type for it
        std::uint8_t command = 0;
        std::uint8_t seq = 0;
        std::size_t offset = 0;
        std::vector<std::uint8_t> bytes;
    };

    static std::size_t Index(ConfigControl control) { return static_cast<std::size_t>(control); }

    void Forget() { outstanding_.valid = false; }

    void Sent(const std::uint8_t* bytes, std::size_t size) {
        Require(size >= 3 && size <= 101, "a datagram sent with a length outside 3..101");
        Require(bytes[0] == Marker && bytes[2] == 0x01 && bytes[3] == 0x7F,
                "a request without its marker, address and tag");
        Require(bytes[AtLength] == size - 2, "a request whose L is not its length - 2");
        Require(OwnCrc8(bytes, size - 1) == bytes[size - 1], "a request with a bad CRC");
        Require(size > AtCommand, "a request without a command");
        Checkpoint();  // what the last answer changed belongs to the request before this one
        outstanding_ = {};
        outstanding_.valid = true;
        outstanding_.command = bytes[AtCommand];
        outstanding_.seq = bytes[AtSeq];
        outstanding_.bytes.assign(bytes, bytes + size);
        if (bytes[AtCommand] == 0xC8 || bytes[AtCommand] == 0xCA) {
            Require(size >= AtData + 4, "a block request without its offset");
            outstanding_.offset = bytes[AtData] | bytes[AtData + 1] << 8 | bytes[AtData + 2] << 16;
            Require(outstanding_.offset < TransferBytes, "a block request past the transfer");
        }
        if (bytes[AtCommand] == 0xCA) {
            Require(size == AtData + 3 + BlockBytes + 1, "a block write of other than 48 bytes");
        }
    }

    // Whether some frame among the bytes the session took, by this file's reading (marker, L,
    // CRC), satisfies `accept`.
    template <typename Accept>
    bool AnyFrame(Accept accept) const {
        for (std::size_t p = 0; p + AtData < window_.size(); ++p) {
            if (window_[p] != Marker) continue;
            const std::size_t length = window_[p + AtLength];
            if (length < AtCommand || p + length + 1 >= window_.size()) continue;
            std::vector<std::uint8_t> frame(
                window_.begin() + static_cast<std::ptrdiff_t>(p),
                window_.begin() + static_cast<std::ptrdiff_t>(p + length + 2));
            if (OwnCrc8(frame.data(), length + 1) != frame[length + 1]) continue;
            if (accept(frame)) return true;
        }
        return false;
    }

    // Whatever changed since the last checkpoint must be the doing of an answer to the request
    // outstanding. The image itself changes only when a read completes (UpDate_1).
    void Checkpoint() {
        CheckBlocks();
        Require(image_ == reference_, "the image changed outside a completed read");
        CheckType();
    }

    // The read's blocks, gathered apart from the image: changed only after a well-formed C9 with
    // the sequence byte of the block read outstanding, at that block's offsets, once.
    void CheckBlocks() {
        const auto& blocks = session_.ConfigReadBlocks;
        if (!std::equal(blocks.begin(), blocks.end(), blocksReference_.begin())) {
            std::vector<std::size_t> changed;
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                if (blocks[i] != blocksReference_[i]) changed.push_back(i);
            }
            Require(outstanding_.valid && !outstanding_.used && outstanding_.command == 0xC8,
                    "a block taken with no block read outstanding");
            const bool explained = AnyFrame([&](const std::vector<std::uint8_t>& frame) {
                if (frame[AtCommand] != 0xC9 || frame[AtSeq] != outstanding_.seq) return false;
                const std::size_t count = frame[AtLength] + 1 - AtData;
                return std::all_of(changed.begin(), changed.end(), [&](std::size_t j) {
                    return j >= outstanding_.offset && j < outstanding_.offset + count &&
                           j < TransferBytes &&
                           blocks[j] == frame[AtData + j - outstanding_.offset];
                });
            });
            Require(explained, "a block taken without a matching block answer");
            outstanding_.used = true;
            std::copy(blocks.begin(), blocks.end(), blocksReference_.begin());
        }
    }

    void CheckType() {
        if (session_.DeviceType != referenceType_) {
            Require(outstanding_.valid && !outstanding_.used && outstanding_.command == 0xD0,
                    "DeviceType changed with no identify outstanding");
            const bool explained = AnyFrame([&](const std::vector<std::uint8_t>& frame) {
                return frame[AtCommand] == 0xD1 && frame[AtLength] >= 8 &&
                       frame[AtData] == session_.DeviceType;
            });
            Require(explained, "DeviceType changed without an identify answer naming it");
            outstanding_.used = true;
            referenceType_ = session_.DeviceType;
        }
    }

    void Deliver(std::span<const std::uint8_t> bytes, int statedMode, std::uint16_t stated) {
        std::size_t at = 0;
        do {
            const std::size_t chunk = std::min(MessageBytes, bytes.size() - at);
            CopyDataFrame message{};
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), chunk, message.begin());
            std::size_t length = chunk;
            if (statedMode == 1 || statedMode == 3) length = stated;
            if (statedMode == 2) length = 0;
            message[FrameSize] = static_cast<std::uint8_t>(length);
            message[FrameSize + 1] = static_cast<std::uint8_t>(length >> 8);
            // Only the bytes the session takes go to the record of what it may have assembled.
            if (length != 0 && !session_.Halt) {
                for (std::size_t i = 0; i < std::min(length, MessageBytes); ++i) {
                    window_.push_back(message[i]);
                }
                while (window_.size() > WindowBytes) window_.pop_front();
            }
            session_.WMCopyData(message);
            at += chunk;
        } while (at < bytes.size());
    }

    void Ticks(int count) {
        for (int i = 0; i < count; ++i) session_.Timer1Timer();
    }

    // A frame in one or two deliveries.
    void DeliverFrame(std::vector<std::uint8_t> frame, bool split, std::size_t splitAt,
                      bool ticksBetween) {
        if (!split || frame.empty()) {
            Deliver(frame, 0, 0);
            return;
        }
        splitAt %= frame.size();
        Deliver(std::span(frame).first(splitAt), 0, 0);
        if (ticksBetween) Ticks(3);
        Deliver(std::span(frame).subspan(splitAt), 0, 0);
    }

    std::vector<std::uint8_t> AnswerTo(const Request& request, std::span<const std::uint8_t> data,
                                       std::uint8_t version) {
        switch (request.command) {
            case 0xD0: {
                const std::uint8_t bytes[] = {identifyType_, version};
                return BuiltFrame(0xD1, request.seq, bytes);
            }
            case 0xC8:
                return BuiltFrame(0xC9, request.seq, data);
            case 0xCA:
                return BuiltFrame(0xCB, request.seq, {});
            case 0xCE:
                return BuiltFrame(0xCF, request.seq, data);
            default:
                return BuiltFrame(0x00, request.seq, {});
        }
    }

    void AnswerOutstanding(std::span<const std::uint8_t> data) {
        if (!outstanding_.valid) return;
        Deliver(AnswerTo(outstanding_, data, 0x21), 0, 0);
    }

    void Reach(int state, int blocks, bool armed) {
        if (state == 0) return;
        session_.Open();
        if (state == 1) return;
        AnswerOutstanding({});  // D1
        if (state == 2) return;
        AnswerOutstanding({});  // D4
        std::vector<std::uint8_t> block(BlockBytes);
        switch (state) {
            case 3:
                session_.ButtonReadClick();
                for (int b = 0; b < blocks; ++b) {
                    for (std::size_t i = 0; i < block.size(); ++i) {
                        block[i] = static_cast<std::uint8_t>(b * 48 + i);
                    }
                    AnswerOutstanding(block);
                }
                return;
            case 4:
                Write();
                for (int b = 0; b < blocks; ++b) AnswerOutstanding({});
                return;
            case 5:
            case 6: {
                keyRow_ = 1;
                session_.ButtonKeyClick();
                if (armed) {
                    const std::uint8_t noKey[] = {0x00};
                    AnswerOutstanding(noKey);
                }
                if (state == 6) Stop();
                return;
            }
            default:
                session_.FormClose();
                return;
        }
    }

    void Write() {
        // The write clears these bytes of the image before its first block.
        for (std::size_t i = 127; i <= 130; ++i) reference_[i] = 0;
        session_.ButtonWriteClick();
        for (std::size_t i = 127; i <= 130; ++i) Require(image_[i] == 0, "byte 127..130 not 0");
    }

    void Stop() {
        session_.ButtonStopKeyClick();
        Forget();
    }

    void Step(std::uint8_t c, int depth) {
        depth_ = depth;
        Input& in = *in_;
        switch (c & 7) {
            case 0:
                Ticks((c >> 3) + 1);
                break;
            case 1:
                Ticks(101 * ((c >> 3 & 7) + 1));
                break;
            case 2: {
                const std::vector<std::uint8_t> bytes = in.Bytes(in.Byte());
                const int mode = c >> 3 & 3;
                std::uint16_t stated = 0;
                if (mode == 1) stated = in.Byte();
                if (mode == 3) stated = static_cast<std::uint16_t>(in.Byte() | in.Byte() << 8);
                Deliver(bytes, mode, stated);
                break;
            }
            case 3:
                BuiltStep(c);
                break;
            case 4: {
                const std::size_t count = (c & 0x08) ? in.Byte() : BlockBytes;
                std::vector<std::uint8_t> data = in.Bytes(count);
                if (outstanding_.command == 0xCE && !data.empty() && data[0] == 0) data[0] = 1;
                if (!outstanding_.valid) break;
                std::vector<std::uint8_t> frame = AnswerTo(outstanding_, data, in.Byte());
                if (c & 0x20) frame.back() ^= 0x5A;
                DeliverFrame(std::move(frame), (c & 0x10) != 0, in.Byte(), (c & 0x40) != 0);
                break;
            }
            case 5:
                Button((c >> 3) % 7, c);
                break;
            case 6: {
                const std::uint8_t r = in.Byte();
                if (r & 0x01) handoff_.RadioAckArrived.store(1);
                if (r & 0x02) handoff_.RadioStateArrived.store(1);
                session_.radioFlags.RieltaMode = r >> 2 & 1;
                session_.radioFlags.AstraMode = r >> 3 & 1;
                session_.radioFlags.OperationPending = r >> 4 & 1;
                break;
            }
            default:
                if (outstanding_.valid) Deliver(outstanding_.bytes, 0, 0);
                break;
        }
        depth_ = 0;
    }

    void BuiltStep(std::uint8_t c) {
        Input& in = *in_;
        static constexpr std::uint8_t Commands[8] = {0xD1, 0xC9, 0xCB, 0xCF, 0x00, 0, 0xC8, 0xD0};
        std::uint8_t command = Commands[c >> 3 & 7];
        if ((c >> 3 & 7) == 5) command = in.Byte();
        const std::uint8_t seq = in.Byte();
        const std::vector<std::uint8_t> data = in.Bytes(in.Byte());
        const std::uint8_t flags = in.Byte();
        std::vector<std::uint8_t> frame = BuiltFrame(command, seq, data);
        if (flags & 0x01) frame.back() ^= 0xA5;
        const std::uint8_t splitAt = (flags & 0x02) ? in.Byte() : 0;
        if (flags & 0x08) frame[AtLength] = in.Byte();
        if (flags & 0x10) frame.insert(frame.begin(), in.Byte());
        DeliverFrame(std::move(frame), (flags & 0x02) != 0, splitAt, (flags & 0x04) != 0);
    }

    void Button(int which, std::uint8_t c) {
        switch (which) {
            case 0:
                session_.ButtonReadClick();
                break;
            case 1:
                Write();
                break;
            case 2:
            case 6:
                keyRow_ = which == 6 ? 0 : 1 + (c >> 7) * 19;
                session_.ButtonKeyClick();
                break;
            case 3:
                Stop();
                break;
            case 4:
                session_.FormClose();
                Forget();  // D7 awaits no answer
                break;
            default:
                session_.Open();
                break;
        }
    }

    ConfigImage image_{};
    ConfigImage reference_{};
    std::array<std::uint8_t, TransferBytes> blocksReference_{};
    int referenceType_ = 0;
    ServiceHandoff handoff_;
    ConfigSession session_;
    Input* in_ = nullptr;
    Request outstanding_;
    std::deque<std::uint8_t> window_;
    std::array<bool, 16> enabled_{};
    std::array<std::string, 3> captions_{};
    bool rieltaChecked_ = false;
    bool astraChecked_ = false;
    int keyRow_ = 1;
    int depth_ = 0;
    std::uint8_t identifyType_ = 0xFA;
};

// ---------------------------------------------------------------------------------------------
// Configuration files.

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kvorvein-config-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) Broken("no scratch folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

class FileDialogs final : public ConfigFileDialogs {
public:
    std::optional<std::filesystem::path> ChooseFileToSave(const FileDialogSetup&) override {
        return saveTo;
    }
    std::optional<std::filesystem::path> ChooseFileToLoad(const FileDialogSetup&) override {
        return loadFrom;
    }
    void Warn(const std::string&) override { ++warnings; }
    void ShowMessage(const std::string& caption, const std::string& text) override {
        Require(caption == WrongFileCaption && text == WrongFileText, "another message box");
        ++messages;
    }

    std::optional<std::filesystem::path> saveTo;
    std::optional<std::filesystem::path> loadFrom;
    int warnings = 0;
    int messages = 0;
};

std::size_t OwnUsedSize(std::uint8_t type) {
    if (type == 0xFB) return 2048;
    return type == 0xFA || type == 0xFC ? 256 : 0;
}

std::vector<std::uint8_t> ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWhole(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) Broken("scratch file not written");
}

// Offsets an edit may touch for a type: its image part, and for 0xFB the key table too.
bool EditableOffset(std::uint8_t type, std::size_t offset) {
    if (type == 0xFB) return offset < 2048 || (offset >= 0xE00 && offset < 0xF00);
    return offset < TransferBytes;
}

// A small generator of edit arguments, seeded from the input.
class Arguments {
public:
    explicit Arguments(std::span<const std::uint8_t> seed) {
        for (const std::uint8_t byte : seed) state_ = state_ * 131 + byte + 1;
        bytes_ = seed;
    }
    std::uint32_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
    // Up to 20 bytes of the input as a cell's text: any bytes, UTF-8 or not.
    std::string Text() {
        if (bytes_.empty()) return {};
        const std::size_t from = Next() % bytes_.size();
        const std::size_t count = std::min<std::size_t>(Next() % 21, bytes_.size() - from);
        return std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(from),
                           bytes_.begin() + static_cast<std::ptrdiff_t>(from + count));
    }
    std::string Digits(std::size_t count, const char* alphabet, std::size_t base) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += alphabet[Next() % base];
        return text;
    }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
    std::span<const std::uint8_t> bytes_;
};

class FileHarness {
public:
    void Run(std::uint8_t switches, std::span<const std::uint8_t> file) {
        const std::filesystem::path loadPath = scratch_.Path() / "input.dat";
        const std::filesystem::path savePath = scratch_.Path() / "saved.dat";
        WriteWhole(loadPath, file);
        const std::uint8_t types[4] = {0xFA, 0xFB, 0xFC, 0x00};
        std::uint8_t type = types[switches >> 1 & 3];
        const std::uint8_t typeBefore = type;
        ConfigImage image;
        for (std::size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<std::uint8_t>(i * (switches >> 5 | 1) + (switches >> 5));
        }
        const ConfigImage imageBefore = image;

        FileDialogs dialogs;
        const bool cancel = (switches & 0x08) != 0;
        const bool missing = (switches & 0x10) != 0;
        if (!cancel) dialogs.loadFrom = missing ? scratch_.Path() / "missing.dat" : loadPath;
        const LoadResult result = LoadConfigFile(scratch_.Path(), image, type, dialogs);

        // This file's own reading of the format.
        const std::size_t header = file.empty() ? 0 : file[0];
        const std::uint8_t fileType = file.size() >= 2 ? file[1] : 0;
        const std::size_t used = OwnUsedSize(fileType);
        const bool valid = !missing && file.size() >= 2 && header >= 2 && header <= 200 &&
                           used != 0 && file.size() >= header + used;
        if (cancel) {
            Require(result == LoadResult::Cancelled, "a cancelled load not reported so");
        } else {
            Require(result == (valid ? LoadResult::Loaded : LoadResult::Refused),
                    "a load taken or refused against the format");
        }
        if (result != LoadResult::Loaded) {
            Require(image == imageBefore && type == typeBefore, "a refused load changed something");
            Require(dialogs.messages == (result == LoadResult::Refused ? 1 : 0),
                    "a refusal without its message, or a message without one");
            return;
        }
        Require(type == fileType, "the type not taken from the file");
        Require(dialogs.messages == (fileType != typeBefore ? 1 : 0),
                "the other-type message wrong");
        for (std::size_t i = 0; i < image.size(); ++i) {
            const std::uint8_t expected = i < used ? file[header + i] : imageBefore[i];
            Require(image[i] == expected, "the loaded image is not the file's image part");
        }

        // Saved again, the file holds its header and the same image part, and loads back.
        dialogs.saveTo = savePath;
        Require(SaveConfigFile(scratch_.Path(), image, type, dialogs) == SaveResult::Saved,
                "a save failed");
        const std::vector<std::uint8_t> saved = ReadWhole(savePath);
        Require(saved.size() == 100 + used, "a saved file of another length");
        Require(saved[0] == 100 && saved[1] == type && saved[2] == 1, "a saved header wrong");
        Require(std::equal(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(used),
                           saved.begin() + 100),
                "the saved image part differs");
        ConfigImage again;
        again.fill(0x5A);
        std::uint8_t againType = type;
        dialogs.loadFrom = savePath;
        dialogs.messages = 0;
        Require(LoadConfigFile(scratch_.Path(), again, againType, dialogs) == LoadResult::Loaded &&
                    dialogs.messages == 0 && againType == type,
                "a saved file does not load back");
        Require(std::equal(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(used),
                           again.begin()),
                "a saved file loads back another image");

        ConfigImage shown = image;
        ApplyViewClamps(shown, type);
        ShowEverything(shown, type);
        Edit(shown, type, file);
    }

private:
    // Every edit once, each checked to touch only the type's bytes.
    static void Edit(ConfigImage& image, std::uint8_t type, std::span<const std::uint8_t> file) {
        Arguments args(file);
        const auto touched = [&](const ConfigImage& before) {
            for (std::size_t i = 0; i < image.size(); ++i) {
                if (image[i] != before[i]) {
                    Require(EditableOffset(type, i), "an edit outside the type's bytes");
                }
            }
        };
        ConfigImage before = image;
        const int zone = args.Below(ZoneCount);
        SetZoneType(image, type, zone, static_cast<std::uint8_t>(args.Below(8)));
        for (int field = 0; field <= static_cast<int>(TimeField::AutoRearmDelay); ++field) {
            const auto timeField = static_cast<TimeField>(field);
            const std::string text = args.Below(2) ? args.Text() : std::to_string(args.Below(300));
            const std::optional<std::uint8_t> stored =
                StoreTime(image, type, timeField, zone, text);
            const std::optional<std::size_t> at = TimeOffset(type, timeField, zone);
            if (stored) Require(at && image[*at] == *stored, "a time stored elsewhere");
        }
        for (int mask = 0; mask <= static_cast<int>(ZoneMask::Siren); ++mask) {
            SetZoneMaskBit(image, type, static_cast<ZoneMask>(mask), zone, args.Below(2) != 0);
        }
        SetOutputType(image, type, args.Below(2), static_cast<std::uint8_t>(args.Below(6)));
        SetScheduleArming(image, type, args.Below(2) != 0);
        for (const TestPeriod period : {TestPeriod::Ethernet, TestPeriod::Gsm}) {
            const std::optional<std::uint8_t> stored = StorePeriod(image, period, args.Text());
            if (stored) {
                const bool ethernet = period == TestPeriod::Ethernet;
                Require(
                    ethernet ? (*stored >= 14 && *stored <= 16) : (*stored >= 15 && *stored <= 60),
                    "a test period outside its range");
            }
        }
        SetDisplayBit(image, args.Below(8), args.Below(2) != 0);
        SetOptionBit(image, args.Below(8), args.Below(2) != 0);
        SetDs1990Keys(image, args.Below(2) != 0);
        SetKeyFob(image, args.Below(2) != 0);
        touched(before);

        // Codes, keys and names show again as they were stored.
        before = image;
        const int r = args.Below(CodeRecordCount);
        const bool digits = args.Below(2) != 0;
        // Digit cells of four digits mostly, sometimes cut short or empty.
        const auto digitCount = [&args] {
            const int choice = args.Below(8);
            return static_cast<std::size_t>(choice < 4 ? choice : 4);
        };
        const std::string code = digits ? args.Digits(digitCount(), "0123456789", 10) : args.Text();
        const std::string duress =
            digits ? args.Digits(digitCount(), "0123456789", 10) : args.Text();
        const auto rights = static_cast<std::uint8_t>(args.Next());
        const CodeRowView shownBefore = ShowCodeRow(image, r);
        const CodeRowRefused refused = StoreCodeRow(image, r, code, duress, rights);
        const CodeRowView row = ShowCodeRow(image, r);
        Require(row.rights == rights, "code rights do not show again");
        if (digits) {
            // A cut-short code is refused and the one stored before stays; empty deletes it.
            const auto expect = [](const std::string& cell, const std::string& before) {
                if (!cell.empty() && cell.size() < 4) return before;
                return cell == "0000" ? std::string() : cell;
            };
            Require(refused.code == (!code.empty() && code.size() < 4),
                    "a code refused other than when cut short");
            Require(row.code == expect(code, shownBefore.code), "a code does not show again");
            if (r != 0) {
                Require(refused.duress == (!duress.empty() && duress.size() < 4),
                        "a duress code refused other than when cut short");
                Require(row.duress == expect(duress, shownBefore.duress),
                        "a duress code does not show again");
            }
        }
        touched(before);

        before = image;
        const int k = args.Below(KeyCount);
        const std::size_t width = type == 0xFB ? 16 : 8;
        const bool hex = args.Below(2) != 0;
        const std::string key = hex ? args.Digits(width, "0123456789ABCDEF", 16) : args.Text();
        const auto keyRights = static_cast<std::uint8_t>(args.Next());
        StoreKeyRow(image, type, k, key, keyRights);
        if (hex) {
            const bool zero = key.find_first_not_of('0') == std::string::npos;
            Require(ShowKeyText(image, type, k) == (zero ? "" : key), "a key does not show again");
            const std::optional<std::uint8_t> shownRights = ShowKeyRights(image, type, k);
            if (type != 0xFC) {
                Require(shownRights && *shownRights == keyRights, "key rights do not show again");
            }
        }
        touched(before);

        if (type == 0xFB) {
            before = image;
            const std::string name = args.Text();
            const std::span<const std::uint8_t> nameBytes(
                reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
            StoreKeyName(image, k, nameBytes);
            std::vector<std::uint8_t> expected;
            for (std::size_t i = 0; i < std::min<std::size_t>(name.size(), 8) && name[i] != 0;
                 ++i) {
                expected.push_back(static_cast<std::uint8_t>(name[i]));
            }
            Require(ShowKeyName(image, k) == expected, "a key name does not show again");
            touched(before);
        }
        ShowEverything(image, type);
    }

    ScratchFolder scratch_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 0x01) != 0) {
        static FileHarness files;
        files.Run(data[0], std::span(data + 1, size - 1));
        return 0;
    }
    Input input(std::span(data, size));
    SessionHarness session;
    session.Run(input);
    return 0;
}
