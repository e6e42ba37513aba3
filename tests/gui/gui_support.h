#pragma once
// Helpers of the window tests: a program folder with its settings and device file, the questions
// answered by the test, free ports on loopback, and reading the log view.

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>
#include <QtTest/QtTest>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "console/ask.h"
#include "console/form1.h"
#include "core/device_file.h"
#include "platform/udp_socket.h"
#include "tests/support/temp_dir.h"

namespace kv::test {

// Questions and messages of the window, answered and kept by the test.
struct Dialogs {
    Dialogs() {
        console::SetAskHandler([this](const QString& caption, const QString& text) {
            asked << text;
            captions << caption;
            if (whileAsking) whileAsking();
            return answer;
        });
        console::SetInformHandler([this](const QString&, const QString& text) { told << text; });
    }
    ~Dialogs() {
        console::SetAskHandler({});
        console::SetInformHandler({});
    }
    bool answer = true;
    // Runs while a question is open, as events the nested loop of a real box would handle.
    std::function<void()> whileAsking;
    QStringList asked;
    QStringList captions;
    QStringList told;
};

// A UDP port on 127.0.0.1 that nobody holds right now.
inline std::uint16_t FreePort() {
    std::string error;
    auto socket = platform::UdpSocket::Bind("127.0.0.1", 0, error);
    return socket ? socket->LocalPort() : 0;
}

// Two free neighbouring ports, for the card pair that moves together.
inline std::uint16_t FreePortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::string error;
        auto first = platform::UdpSocket::Bind("127.0.0.1", 0, error);
        if (!first || first->LocalPort() == 65535) continue;
        auto second = platform::UdpSocket::Bind("127.0.0.1", first->LocalPort() + 1, error);
        if (second) return first->LocalPort();
    }
    return 0;
}

inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program folder of one test: cards on 127.0.0.1 at free ports, the Internet check's host and
// the GSM gateway on loopback, anything else the test adds.
using Keys = std::map<std::string, std::string>;

class ProgramFolder {
public:
    explicit ProgramFolder(const Keys& form1 = {}, const std::string& otherSections = {}) {
        ports = {FreePort(), FreePort(), FreePort()};
        std::map<std::string, std::string> keys = {
            {"IpAdrrServ_1", "127.0.0.1"},
            {"IpAdrrServ_2", "127.0.0.1"},
            {"IpAdrrGsm", "127.0.0.1"},
            {"EditPortServ1", std::to_string(ports[0])},
            {"EditPortServ2", std::to_string(ports[1])},
            {"EditPortGSM", std::to_string(ports[2])},
            {"PingHost", "127.0.0.1"},
            {"GateWayGSM", "127.0.0.1"},
        };
        for (const auto& [key, value] : form1) keys[key] = value;
        std::ofstream out(ini());
        out << "[Form1]\n";
        for (const auto& [key, value] : keys) out << key << '=' << value << '\n';
        out << otherSections;
    }

    std::filesystem::path path() const { return dir.path(); }
    std::filesystem::path ini() const { return dir / "kvorvein.ini"; }
    std::filesystem::path deviceFile() const { return dir / DeviceFileName; }

    console::ConsoleSetup Setup(const console::Edition& edition) const {
        console::ConsoleSetup setup;
        setup.edition = edition;
        setup.exeDir = dir.path();
        setup.iniFile = ini();
        return setup;
    }

    // A device file of `used` registered devices numbered 1/2/slot.
    void WriteDeviceFile(int used) const {
        TBuffClient table;
        {
            TableAccess access = table.Access();
            for (int slot = 0; slot < used; ++slot) {
                DeviceRecord& record = access[static_cast<std::size_t>(slot)];
                record.C_Used = 1;
                record.C_Num[0] = 1;
                record.C_Num[1] = 2;
                record.C_Num[2] = static_cast<std::uint8_t>(slot);
                record.C_iResiv = 1000u + static_cast<std::uint32_t>(slot);
            }
        }
        const FileResult saved = SaveNdx(table, deviceFile());
        QVERIFY2(saved.ok, saved.error.c_str());
    }

    std::array<std::uint16_t, 3> ports{};
    TempDir dir;
};

// A record of the device file as the program left it; a cleared record when the file does not
// load or has no such slot.
inline DeviceRecord SavedRecord(const std::filesystem::path& file, std::size_t slot) {
    TBuffClient table;
    NullNotifier quiet;
    LinkOptions options;
    LinkLog log(options, quiet, PanelLink::DefaultTiming());
    if (!LoadNdx(table, file, log).ok) return DeviceRecord{};
    TableAccess access = table.Access();
    return access.Contains(slot) ? access[slot] : DeviceRecord{};
}

inline int UsedSlots(PanelLink& link) {
    TableAccess table = link.table.Access();
    int used = 0;
    for (const DeviceRecord& record : table.Records()) used += record.C_Used != 0;
    return used;
}

inline QStringList Lines(const QPlainTextEdit* view) {
    return view->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A started window whose own timers are stopped, so the test drives time itself.
inline void Quieten(console::TForm1& form) {
    for (QTimer* timer :
         {form.Timer_I_Giv, form.AvtStop, form.TimerWriteFile, form.TimerProxi, form.TimerHide}) {
        timer->stop();
    }
}

// Runs `act` once, at the first look after `ready` holds. The looks come from the window's
// events, so they also run while a routine of a window waits.
class WhenReady {
public:
    WhenReady(std::function<bool()> ready, std::function<void()> act)
        : ready_(std::move(ready)), act_(std::move(act)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (done_ || !ready_()) return;
            done_ = true;
            timer_.stop();
            act_();
        });
        timer_.start();
    }
    bool done() const { return done_; }

private:
    std::function<bool()> ready_;
    std::function<void()> act_;
    QTimer timer_;
    bool done_ = false;
};

}  // namespace kv::test
