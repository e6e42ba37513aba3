#pragma once
// The test window: a debug window for the panel selected in the grid, reached from the
// remote-service window's `Test` button in debug mode. It tells the panel over which of its
// channels the server's answers are to be held back, restores the usual channels, and resets
// the panel's network chip. Its lines go to the remote-service window's message list.
//
// One exchange at a time: its wait lets the windows' events run, so its buttons start nothing
// while it or a remote-service routine runs. Closed during a wait, it ends that wait
// (AbortFlag) and keeps ending it until the exchange has returned; the remote-service window
// hears of the close only then.

#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "service/service_context.h"
#include "service/service_reporter.h"
#include "service/test_channel.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;

namespace kv {
class PanelLink;
}

namespace kv::service {

inline constexpr const char* TestWindowSection = "Test";
inline constexpr std::size_t BlockBoxCount = 11;

// What the window needs of the program around it.
struct TestWindowSetup {
    PanelLink& link;
    // The remote-service window: its message list and progress bars, and its event loop.
    ServiceReporter& reporter;
    std::filesystem::path iniFile;
    // Whether a window of this width may be put at a saved place (empty: anywhere).
    std::function<bool(int left, int top, int width)> placeReachable;
    // Hears of a settings file that could not be read or written.
    std::function<void(const QString&)> report;
    // The window has closed and its exchange has returned: `Test` may be offered again.
    std::function<void()> closed;
    // A routine of another servicing window runs (empty: none).
    std::function<bool()> serviceBusy;
};

class TTestUO : public QWidget, public ServiceReporter {
    Q_OBJECT

public:
    explicit TTestUO(TestWindowSetup setup, QWidget* parent = nullptr);
    ~TTestUO() override;

    // Shows the window for the selected panel.
    void Open();

    void FormCreate();
    void FormShow();
    void FormClose();

    void SpeedButton1Click();  // "Исполнить"
    void SpeedButton2Click();  // "Востановить"
    void SpeedButton3Click();  // "Reset 87J60"
    void BitBtn1Click();       // "Очистить"
    // A click on one of the blocking boxes.
    void BlockBoxClick(QCheckBox* clicked);
    void Timer1Timer();
    void Timer2Timer();

    static bool AllowServerAnswer(std::uint16_t slot) { return service::AllowServerAnswer(slot); }

    // An exchange of this window is running (waiting, most of the time).
    bool Busy() const { return busy_; }
    // Runs `then` once no exchange of this window runs: at once when none does.
    void WhenIdle(std::function<void()> then);
    ChannelStates ChannelBoxes() const;

    // 1 while the window is shown.
    std::uint8_t TestUOOpen = 0;
    // The blocking boxes' states, in the order of BlockBoxes(), and the packet counter.
    std::array<std::uint8_t, BlockBoxCount> BlockFlags{};
    std::uint8_t PacketCounter = 0;
    int Timer1Tag = 0;
    // Requests Timer2 serves (and clears): the panel's counters, the blocking flags back into
    // the boxes, the three time labels, the packet count.
    std::uint8_t RefreshCountersRequest = 0;
    std::uint8_t ShowBlockFlagsRequest = 0;
    std::uint8_t Label5Request = 0;
    std::uint8_t Label7Request = 0;
    std::uint8_t Label8Request = 0;
    std::uint8_t CountPacketRequest = 0;

    QGroupBox* GroupBox1 = nullptr;
    std::array<QCheckBox*, ChannelCount> ChannelBoxList{};
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QCheckBox* CheckBox5 = nullptr;
    QCheckBox* CheckBox6 = nullptr;
    QCheckBox* CheckBox7 = nullptr;
    QCheckBox* CheckBox8 = nullptr;
    QCheckBox* CheckBox9 = nullptr;
    QCheckBox* CheckBox10 = nullptr;
    QCheckBox* CheckBox11 = nullptr;
    QCheckBox* CheckBox12 = nullptr;

    QCheckBox* CheckBlockAllPacket = nullptr;
    QCheckBox* CheckBlockPacket_1 = nullptr;
    QCheckBox* CheckBlockPacket_2 = nullptr;
    QCheckBox* CheckBlockPacket_3 = nullptr;
    QCheckBox* CheckBlockPacket_41 = nullptr;
    QCheckBox* CheckBlockPacket_4 = nullptr;
    QCheckBox* CheckBlockPacket_5 = nullptr;
    QCheckBox* CheckBoxPerex = nullptr;
    QCheckBox* CheckBlockPacket_6 = nullptr;
    QCheckBox* CheckBlockPacket_7 = nullptr;
    QCheckBox* CheckBlockPacket_8 = nullptr;
    // The eleven in the order of their flags; each one's Tag.
    std::array<QCheckBox*, BlockBoxCount> BlockBoxes() const;
    static int Tag(std::size_t blockBox);

    QLabel* N_Pult = nullptr;
    QLabel* C_iTransmInd = nullptr;
    QLabel* C_iResivInd = nullptr;
    QLabel* IdentNN = nullptr;
    QLabel* CountPacket = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;

    QPushButton* SpeedButton1 = nullptr;
    QPushButton* SpeedButton2 = nullptr;
    QPushButton* SpeedButton3 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;

    // ServiceReporter: the remote-service window's, except that a wait of an exchange this
    // window no longer shows keeps being ended.
    void AddLine(const std::string& line) override;
    void SetProgress1Max(int maximum) override;
    void SetProgress1(int position) override;
    int Progress1() const override;
    void SetProgress2Max(int maximum) override;
    void SetProgress2(int position) override;
    void ProcessMessages() override;
    bool DebugMode() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class Exchange;

    void BuildWindow();
    void ConnectHandlers();
    void WriteIni();
    bool MayStart() const;
    void RunTest();
    void Report(const QString& text);

    TestWindowSetup setup_;
    ServiceContext context_;
    bool busy_ = false;
    // Closed while its exchange still ran: the exchange is ended, the close told once it returns.
    bool closedWhileBusy_ = false;
    std::vector<std::function<void()>> whenIdle_;
};

}  // namespace kv::service
