// The test window's controls, its showing and closing, its place in the settings file, and its
// buttons over the channel-test exchange.

#include "service/test_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <string>
#include <utility>

#include "core/panel_link.h"
#include "platform/ini_file.h"
#include "service/window_place.h"

namespace kv::service {

namespace {

// Timer1 only counts its ticks in Timer1Tag, once a second. It runs between FormShow and
// FormClose, and FormShow does not reset the count, so the count carries over from one showing to
// the next.
constexpr std::chrono::milliseconds Timer1Period{1000};
// Timer2 serves the request flags every 50 ms, so a flag raised elsewhere reaches its label within
// about one period.
constexpr std::chrono::milliseconds Timer2Period{50};

// The Tag of each blocking box, in the order of BlockBoxes(). Boxes that share a Tag block the
// same packet and may be checked together.
constexpr std::array<int, BlockBoxCount> BlockTags = {0, 1, 2, 3, 4, 4, 5, 5, 6, 7, 8};
// The first seven (all packets, then 1 to 6 packets) exclude each other unless their Tags match.
constexpr std::size_t ExclusiveBlockBoxes = 7;

// "Востановить" brings back LAN IP1..IP4, SIM1 IP1 and SIM1 IP2.
constexpr std::size_t RestoredChannels = 6;

// Sets the Qt object name and hands back the same pointer, so creating, naming and storing a
// widget fit in one expression.
template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The caption is UTF-8 text, and QString::fromUtf8 keeps the Cyrillic captions intact. The parent
// given to the constructor owns the box.
QCheckBox* NewBox(QWidget* parent, const char* name, const char* caption, bool checked) {
    auto* box = Named(new QCheckBox(QString::fromUtf8(caption), parent), name);
    box->setChecked(checked);
    return box;
}

QLabel* NewLabel(QWidget* parent, const char* name, const char* caption) {
    return Named(new QLabel(QString::fromUtf8(caption), parent), name);
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* caption) {
    return Named(new QPushButton(QString::fromUtf8(caption), parent), name);
}

}  // namespace

// Marks the window's exchange as running for as long as it lives; a close that came meanwhile
// is told once it has returned.
class TTestUO::Exchange {
public:
    // RunTest builds this on the stack. busy_ then stays true through every wait's event
    // processing, so MayStart turns down a second start from a click handled inside that wait.
    explicit Exchange(TTestUO& window) : window_(window) { window_.busy_ = true; }
    // busy_ is cleared before the close is told and the queued actions run, so those see the
    // window idle and may start something new.
    ~Exchange() {
        window_.busy_ = false;
        if (window_.closedWhileBusy_) {
            window_.closedWhileBusy_ = false;
            if (window_.setup_.closed) window_.setup_.closed();
        }
        // The list is swapped out before it is walked. If an action starts another exchange,
        // whatever is queued during that exchange goes into the fresh member list and runs when
        // that exchange ends, not into the list being walked.
        std::vector<std::function<void()>> waiting;
        waiting.swap(window_.whenIdle_);
        for (const std::function<void()>& then : waiting) then();
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

private:
    TTestUO& window_;
};

// context_ is built from setup_.link, which is safe only because setup_ is declared, and so
// initialized, first. Widgets are built before handlers are connected, since the handlers use
// their pointers. FormCreate comes last because it places the finished window.
TTestUO::TTestUO(TestWindowSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window), setup_(std::move(setup)), context_(setup_.link, *this) {
    setObjectName(QStringLiteral("TestUO"));
    setWindowTitle(QStringLiteral("Тест"));
    BuildWindow();
    ConnectHandlers();
    FormCreate();
}

TTestUO::~TTestUO() = default;

void TTestUO::BuildWindow() {
    GroupBox1 = Named(new QGroupBox(QStringLiteral("Тест Блок.ответа сервера по каналам"), this),
                      "GroupBox1");
    struct Channel {
        QCheckBox* TTestUO::*member;
        const char* name;
        const char* caption;
    };
    // Each row sets both the named member and ChannelBoxList[i], in the bit order of
    // ChannelStates. Reordering the rows changes which mask bit each box sets.
    const Channel channels[ChannelCount] = {
        {&TTestUO::CheckBox1, "CheckBox1", "LAN IP1"},
        {&TTestUO::CheckBox2, "CheckBox2", "LAN IP2"},
        {&TTestUO::CheckBox3, "CheckBox3", "LAN IP3"},
        {&TTestUO::CheckBox4, "CheckBox4", "LAN IP4"},
        {&TTestUO::CheckBox5, "CheckBox5", "SIM1 IP1"},
        {&TTestUO::CheckBox6, "CheckBox6", "SIM1 IP2"},
        {&TTestUO::CheckBox7, "CheckBox7", "SIM1 IP3"},
        {&TTestUO::CheckBox8, "CheckBox8", "SIM1 IP4"},
        {&TTestUO::CheckBox9, "CheckBox9", "SIM2 IP1"},
        {&TTestUO::CheckBox10, "CheckBox10", "SIM2 IP2"},
        {&TTestUO::CheckBox11, "CheckBox11", "SIM2 IP3"},
        {&TTestUO::CheckBox12, "CheckBox12", "SIM2 IP4"},
    };
    // LAN, SIM1 and SIM2 side by side, IP1 to IP4 downwards.
    auto* channelGrid = new QGridLayout(GroupBox1);
    for (std::size_t i = 0; i < ChannelCount; ++i) {
        // Every channel box starts checked, so a first test sends all twelve channels as used.
        QCheckBox* box = NewBox(GroupBox1, channels[i].name, channels[i].caption, true);
        this->*channels[i].member = box;
        ChannelBoxList[i] = box;
        // Row is i % 4 and column is i / 4. For example, i = 5 (SIM1 IP2) lands in row 1, column
        // 1.
        channelGrid->addWidget(box, static_cast<int>(i % 4), static_cast<int>(i / 4));
    }

    struct Block {
        QCheckBox* TTestUO::*member;
        const char* name;
        const char* caption;
    };
    // The rows must keep the order of BlockBoxes() and BlockTags, because index i means the same
    // box in all three.
    const Block blocks[BlockBoxCount] = {
        {&TTestUO::CheckBlockAllPacket, "CheckBlockAllPacket", "Блоктровка всех пакетов"},
        {&TTestUO::CheckBlockPacket_1, "CheckBlockPacket_1", "Блоктровка 1 пакета"},
        {&TTestUO::CheckBlockPacket_2, "CheckBlockPacket_2", "Блоктровка 2 пакетов"},
        {&TTestUO::CheckBlockPacket_3, "CheckBlockPacket_3", "Блоктровка 3 (Ст.Алг. 1серв.)"},
        {&TTestUO::CheckBlockPacket_41, "CheckBlockPacket_41", "Блоктровка 4 пакетов"},
        {&TTestUO::CheckBlockPacket_4, "CheckBlockPacket_4", "Блоктровка 5 (Ст.Алг. 2серв.)"},
        {&TTestUO::CheckBlockPacket_5, "CheckBlockPacket_5", "Блоктровка 6 пакетов"},
        {&TTestUO::CheckBoxPerex, "CheckBoxPerex", "Переход между SIM."},
        {&TTestUO::CheckBlockPacket_6, "CheckBlockPacket_6", "Блоктровка 7 пакетов"},
        {&TTestUO::CheckBlockPacket_7, "CheckBlockPacket_7", "Блоктровка 8 пакетов"},
        {&TTestUO::CheckBlockPacket_8, "CheckBlockPacket_8", "Блоктровка 9 пакетов"},
    };
    auto* blockColumn = new QVBoxLayout;
    for (std::size_t i = 0; i < BlockBoxCount; ++i) {
        QCheckBox* box = NewBox(this, blocks[i].name, blocks[i].caption, false);
        // The Tag is also kept as a dynamic property. BlockBoxClick reads the tags through Tag()
        // and BlockTags, not from this property.
        box->setProperty("Tag", BlockTags[i]);
        this->*blocks[i].member = box;
        blockColumn->addWidget(box);
    }
    blockColumn->addStretch();

    N_Pult = NewLabel(this, "N_Pult", "Пульт.N");
    C_iTransmInd = NewLabel(this, "C_iTransmInd", "C_iTransm");
    C_iResivInd = NewLabel(this, "C_iResivInd", "C_iResiv");
    IdentNN = NewLabel(this, "IdentNN", "Ident:");
    CountPacket = NewLabel(this, "CountPacket", "Счетчик пакетов");
    Label5 = NewLabel(this, "Label5", "T блк.=");
    Label7 = NewLabel(this, "Label7", "T перехода.=");
    Label8 = NewLabel(this, "Label8", "T паузы.=");
    auto* labelColumn = new QVBoxLayout;
    for (QLabel* label :
         {N_Pult, C_iTransmInd, C_iResivInd, IdentNN, CountPacket, Label5, Label7, Label8}) {
        labelColumn->addWidget(label);
    }
    labelColumn->addStretch();

    SpeedButton1 = NewButton(this, "SpeedButton1", "Исполнить");
    SpeedButton2 = NewButton(this, "SpeedButton2", "Востановить");
    SpeedButton3 = NewButton(this, "SpeedButton3", "Reset 87J60");
    BitBtn1 = NewButton(this, "BitBtn1", "Очистить");
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {SpeedButton1, SpeedButton2, SpeedButton3, BitBtn1}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();

    // The timers are created stopped; FormShow starts them and FormClose stops them.
    Timer1 = Named(new QTimer(this), "Timer1");
    Timer1->setInterval(Timer1Period);
    Timer2 = Named(new QTimer(this), "Timer2");
    Timer2->setInterval(Timer2Period);

    auto* left = new QVBoxLayout;
    left->addWidget(GroupBox1);
    left->addLayout(labelColumn, 1);
    auto* body = new QHBoxLayout;
    body->addLayout(left, 1);
    body->addLayout(blockColumn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
}

void TTestUO::ConnectHandlers() {
    const auto onClick = [this](QPushButton* button, void (TTestUO::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    onClick(SpeedButton1, &TTestUO::SpeedButton1Click);
    onClick(SpeedButton2, &TTestUO::SpeedButton2Click);
    onClick(SpeedButton3, &TTestUO::SpeedButton3Click);
    onClick(BitBtn1, &TTestUO::BitBtn1Click);
    // Only clicked is connected, not toggled. The setChecked calls in BlockBoxClick and
    // Timer2Timer therefore never re-enter BlockBoxClick.
    for (QCheckBox* box : BlockBoxes()) {
        // Clicks and the space bar; a state set by the window itself is no click.
        connect(box, &QCheckBox::clicked, this, [this, box] { BlockBoxClick(box); });
    }
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
}

std::array<QCheckBox*, BlockBoxCount> TTestUO::BlockBoxes() const {
    return {CheckBlockAllPacket, CheckBlockPacket_1, CheckBlockPacket_2, CheckBlockPacket_3,
            CheckBlockPacket_41, CheckBlockPacket_4, CheckBlockPacket_5, CheckBoxPerex,
            CheckBlockPacket_6,  CheckBlockPacket_7, CheckBlockPacket_8};
}

// An index past the eleven boxes gives -1, which BlockBoxClick treats as no box.
int TTestUO::Tag(std::size_t blockBox) {
    return blockBox < BlockBoxCount ? BlockTags[blockBox] : -1;
}

ChannelStates TTestUO::ChannelBoxes() const {
    ChannelStates states{};
    for (std::size_t i = 0; i < ChannelCount; ++i) states[i] = ChannelBoxList[i]->isChecked();
    return states;
}

// The place from the settings file.
void TTestUO::FormCreate() {
    platform::IniFile ini;
    std::string error;
    // A failed load is reported, but the place still goes through RestoreWindowPlace with the
    // rectangle given here and placeReachable.
    if (!ini.Load(setup_.iniFile, error)) {
        Report(QStringLiteral("Тест: ") + QString::fromStdString(error));
    }
    RestoreWindowPlace(*this, ini, TestWindowSection,
                       {.Left = 27, .Top = 104, .Width = 625, .Height = 419},
                       setup_.placeReachable);
}

void TTestUO::WriteIni() {
    // The other windows' sections are kept; a file that exists but cannot be read is left alone
    // rather than replaced by this section only.
    platform::IniFile ini;
    std::string error;
    if (ini.Load(setup_.iniFile, error)) {
        StoreWindowPlace(ini, TestWindowSection, *this);
        if (ini.Save(setup_.iniFile, error)) return;
    }
    // Reached when either Load or Save failed, and the error comes from whichever one failed. One
    // message goes out either way.
    Report(QStringLiteral("Ош. записи настроек: ") + QString::fromStdString(error));
}

void TTestUO::Open() {
    // show() on a visible window gives no showEvent, so FormShow is called directly to refresh the
    // panel number and restart the timers.
    if (isVisible()) {
        FormShow();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void TTestUO::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window system's restore is not a new showing.
    if (!event->spontaneous()) FormShow();
}

void TTestUO::FormShow() {
    TestUOOpen = 1;
    // Reopening before an ended exchange has returned withdraws the pending close notice. closed
    // is then not called for a window that is shown again, and ProcessMessages stops forcing
    // AbortFlag.
    closedWhileBusy_ = false;
    QString number;
    {
        // The braces keep the table access to this lookup only. If the slot is not in the table,
        // the label is cleared to an empty text.
        const std::uint16_t slot = setup_.link.service.SelectedSlot.load();
        TableAccess table = setup_.link.table.Access();
        if (table.Contains(slot)) number = QString::fromStdString(NumberText(table[slot]));
    }
    N_Pult->setText(number);
    Timer1->start();
    Timer2->start();
}

void TTestUO::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TTestUO::FormClose() {
    // Guards against a second close, for example a close without an earlier showing, or FormClose
    // followed by closeEvent.
    if (TestUOOpen == 0) return;
    TestUOOpen = 0;
    Timer1->stop();
    Timer2->stop();
    WriteIni();
    if (busy_) {
        // No exchange goes on behind a closed window: its wait ends now.
        setup_.link.service.AbortFlag.store(1);
        closedWhileBusy_ = true;
    } else if (setup_.closed) {
        setup_.closed();
    }
}

void TTestUO::WhenIdle(std::function<void()> then) {
    // An empty function is dropped. Otherwise it runs now when idle, or is queued until the
    // Exchange destructor runs it.
    if (!then) return;
    if (!busy_) {
        then();
        return;
    }
    whenIdle_.push_back(std::move(then));
}

bool TTestUO::MayStart() const {
    // Refuses during this window's own exchange, while the window is not shown, and while another
    // servicing routine runs. An empty serviceBusy counts as none running.
    if (busy_ || TestUOOpen == 0) return false;
    return !setup_.serviceBusy || !setup_.serviceBusy();
}

void TTestUO::RunTest() {
    const Exchange running(*this);
    // A failed exchange before must not leave this one sending once and saying nothing.
    setup_.link.service.AbortFlag.store(0);
    // The mask is taken from the boxes at click time. With all twelve checked, m1 has bits 0..3
    // set (0x0F) and m2 bits 0..7 set (0xFF).
    RunChannelTest(context_, ChannelMaskOf(ChannelBoxes()));
}

void TTestUO::SpeedButton1Click() {
    if (!MayStart()) return;
    RunTest();
}

void TTestUO::SpeedButton2Click() {
    if (!MayStart()) return;
    // Only boxes 0..5 are set, and the rest keep their state. If the others are unchecked, the
    // test sends m1 = 0x0F and m2 = 0x03.
    for (std::size_t i = 0; i < RestoredChannels; ++i) ChannelBoxList[i]->setChecked(true);
    RunTest();
}

void TTestUO::SpeedButton3Click() {
    if (!MayStart()) return;
    // No Exchange is built: ResetNetworkChip sends one frame and awaits nothing, so busy_ is never
    // raised.
    ResetNetworkChip(context_);
}

void TTestUO::BitBtn1Click() {
    // Clearing needs no MayStart check, so it also works during an exchange.
    PacketCounter = 0;
    CountPacket->setText(QString::number(PacketCounter));
}

void TTestUO::BlockBoxClick(QCheckBox* clicked) {
    const std::array<QCheckBox*, BlockBoxCount> boxes = BlockBoxes();
    int tag = -1;
    // If the clicked box is not one of the eleven, tag stays -1 and nothing changes.
    for (std::size_t i = 0; i < BlockBoxCount; ++i) {
        if (boxes[i] == clicked) tag = Tag(i);
    }
    if (tag < 0) return;
    CountPacket->setText(QString::number(PacketCounter));
    // Only the first seven are exclusive, and a box is kept when its Tag matches. Clicking
    // CheckBlockPacket_41 (tag 4) keeps index 5, which also has tag 4, and unchecks 0..3 and 6.
    // CheckBoxPerex (tag 5) keeps index 6. CheckBlockPacket_6 (tag 6) unchecks all seven. Boxes
    // 7..10 are never unchecked here.
    for (std::size_t i = 0; i < ExclusiveBlockBoxes; ++i) {
        if (Tag(i) != tag) boxes[i]->setChecked(false);
    }
    // BlockFlags mirror all eleven states as they stand after the exclusion.
    for (std::size_t i = 0; i < BlockBoxCount; ++i) BlockFlags[i] = boxes[i]->isChecked() ? 1 : 0;
}

void TTestUO::Timer1Timer() {
    ++Timer1Tag;
}

void TTestUO::Timer2Timer() {
    // Reads a request flag and clears it in one step, so each raise is served once.
    const auto take = [](std::uint8_t& request) {
        const bool raised = request != 0;
        request = 0;
        return raised;
    };
    if (take(RefreshCountersRequest)) {
        const std::uint16_t slot = setup_.link.service.SelectedSlot.load();
        TableAccess table = setup_.link.table.Access();
        if (table.Contains(slot)) {
            const DeviceRecord& record = table[slot];
            C_iTransmInd->setText(QString::number(record.C_iTransm));
            C_iResivInd->setText(QString::number(record.C_iResiv));
            // The identity is two bytes, low byte first. For example, {0x34, 0x12} gives 52 + 256
            // × 18 = 4660.
            IdentNN->setText(QString::number(record.C_Ident[0] + 256 * record.C_Ident[1]));
        }
    }
    if (take(ShowBlockFlagsRequest)) {
        const std::array<QCheckBox*, BlockBoxCount> boxes = BlockBoxes();
        // setChecked emits no clicked, so writing the flags back does not start the exclusion
        // logic.
        for (std::size_t i = 0; i < BlockBoxCount; ++i) boxes[i]->setChecked(BlockFlags[i] != 0);
    }
    // Each of the three time labels shows the current Timer1Tag count when its request is served.
    if (take(Label5Request)) Label5->setText(QString::number(Timer1Tag));
    if (take(Label7Request)) Label7->setText(QString::number(Timer1Tag));
    if (take(Label8Request)) Label8->setText(QString::number(Timer1Tag));
    // The label shows one more than PacketCounter; the counter itself is left unchanged.
    if (take(CountPacketRequest)) CountPacket->setText(QString::number(PacketCounter + 1));
}

void TTestUO::Report(const QString& text) {
    // With no report function set, settings errors go nowhere.
    if (setup_.report) setup_.report(text);
}

void TTestUO::AddLine(const std::string& line) {
    // The reporter overrides forward to the remote-service window. ProcessMessages is the only one
    // that adds behaviour of its own.
    setup_.reporter.AddLine(line);
}

void TTestUO::SetProgress1Max(int maximum) {
    setup_.reporter.SetProgress1Max(maximum);
}

void TTestUO::SetProgress1(int position) {
    setup_.reporter.SetProgress1(position);
}

int TTestUO::Progress1() const {
    return setup_.reporter.Progress1();
}

void TTestUO::SetProgress2Max(int maximum) {
    setup_.reporter.SetProgress2Max(maximum);
}

void TTestUO::SetProgress2(int position) {
    setup_.reporter.SetProgress2(position);
}

void TTestUO::ProcessMessages() {
    setup_.reporter.ProcessMessages();
    // Something run by those events (another window's action) may have cleared AbortFlag; the
    // exchange of a closed window still ends.
    if (closedWhileBusy_) setup_.link.service.AbortFlag.store(1);
}

bool TTestUO::DebugMode() const {
    return setup_.reporter.DebugMode();
}

}  // namespace kv::service
