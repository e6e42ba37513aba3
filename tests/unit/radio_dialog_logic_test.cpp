// The radio dialogs' rules without windows: what each tick of the 1 s timer does up to and past
// each dialog's limit, when a dialog closes itself, what ending one by hand leaves behind, and
// the network dialogs' field rules (control period, values shown as read, the period edit's keys).

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "configurator/radio_dialog_logic.h"
#include "configurator/radio_dialog_texts.h"

namespace kv::test {
namespace {

using configurator::RadioDialogControl;
using configurator::RadioDialogKind;
using Control = RadioDialogControl;
using Kind = RadioDialogKind;

const char* Name(Kind kind) {
    switch (kind) {
        case Kind::RieltaBind:
            return "binding";
        case Kind::AstraBind:
            return "binding, second kind";
        case Kind::Delete:
            return "delete";
        case Kind::RieltaNet:
            return "network";
        case Kind::AstraNet:
            return "network, second kind";
    }
    return "?";
}

// A dialog as the rules leave it: its controls, bar, count, timer, and what went out.
class DialogState final : public configurator::RadioDialogView {
public:
    void SetVisible(Control control, bool on) override { visible[control] = on; }
    void SetEnabled(Control control, bool on) override { enabled[control] = on; }
    void SetProgressMax(int maximum) override { progressMax = maximum; }
    void SetProgress(int position) override { progress = position; }
    void SetCount(const std::string& text) override { count = text; }
    void SetTimerOn(bool on) override { timerOn = on; }
    void CloseDialog() override { ++closes; }
    void BindCommand(std::uint8_t tag) override { binds.push_back(tag); }
    void WriteNetParams() override { ++netWrites; }
    void EnableTransferButtons() override { ++transferButtons; }

    std::map<Control, bool> visible;
    std::map<Control, bool> enabled;
    int progressMax = -1;
    int progress = -1;
    std::string count;
    bool timerOn = false;
    int closes = 0;
    std::vector<std::uint8_t> binds;
    int netWrites = 0;
    int transferButtons = 0;
};

constexpr std::uint8_t Sensors = 0x03;
constexpr std::uint8_t Stop = 0x04;

// A dialog shown and its operation under way, as the window starts each: binding and network
// by their buttons, the delete dialog after the menu has sent the deletion.
struct Running {
    explicit Running(Kind kind) : logic(kind, view, flags) {
        if (kind == Kind::Delete) flags.OperationPending = 1;
        logic.FormShow();
        logic.Start(Sensors);
    }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) logic.Timer1Timer();
    }
    DialogState view;
    configurator::ConfigRadioFlags flags;
    configurator::RadioDialogLogic logic;
};

const Kind AllKinds[] = {Kind::RieltaBind, Kind::AstraBind, Kind::Delete, Kind::RieltaNet,
                         Kind::AstraNet};

// Starting: the operation is pending, the count starts from 0 on a running timer, and binding
// sends the button's tag (only binding and network send anything themselves).
TEST(RadioDialogLogic, StartRaisesPendingAndSendsOnce) {
    struct Case {
        Kind kind;
        int max;
        std::vector<std::uint8_t> binds;
        int netWrites;
    };
    const Case cases[] = {
        {Kind::RieltaBind, 100, {Sensors}, 0},
        {Kind::AstraBind, 100, {Sensors}, 0},
        {Kind::Delete, 64, {}, 0},
        {Kind::RieltaNet, 30, {}, 1},
        {Kind::AstraNet, 80, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.kind));
        Running dialog(c.kind);
        EXPECT_EQ(dialog.flags.OperationPending, 1);
        EXPECT_EQ(dialog.view.progressMax, c.max);
        EXPECT_EQ(dialog.view.progress, 0);
        EXPECT_EQ(dialog.view.count, "0");
        EXPECT_TRUE(dialog.view.timerOn);
        EXPECT_EQ(dialog.view.binds, c.binds);
        EXPECT_EQ(dialog.view.netWrites, c.netWrites);
        if (c.kind == Kind::RieltaBind || c.kind == Kind::AstraBind) {
            EXPECT_TRUE(dialog.view.visible[Control::Label7]);
            EXPECT_TRUE(dialog.view.visible[Control::Button4]);
            EXPECT_FALSE(dialog.view.enabled[Control::Connect_1]);
            EXPECT_FALSE(dialog.view.enabled[Control::Connect_2]);
        }
        if (c.kind == Kind::RieltaNet || c.kind == Kind::AstraNet) {
            EXPECT_TRUE(dialog.view.enabled[Control::Button4]);
        }
    }
}

// Ticks while the operation is pending: each dialog counts to its limit and no further; past it
// binding ends as "Завершить" ends it (the stop frame for the first kind only, its timer off, no
// operation left pending, the configuration window's buttons back), the second kind's network
// dialog gives "Установить" back, the others keep ticking. None closes.
TEST(RadioDialogLogic, TicksCountToTheLimit) {
    struct Case {
        Kind kind;
        int ticks;
        std::string count;
        bool timerOn;
        std::vector<std::uint8_t> stops;  // binds after the start
    };
    const Case cases[] = {
        {Kind::RieltaBind, 99, "99", true, {}},
        {Kind::RieltaBind, 100, "100", true, {}},
        {Kind::RieltaBind, 101, "100", false, {Stop}},
        {Kind::AstraBind, 101, "100", false, {}},
        {Kind::Delete, 63, "63", true, {}},
        {Kind::Delete, 64, "64", true, {}},
        {Kind::Delete, 70, "64", true, {}},
        {Kind::RieltaNet, 30, "30", true, {}},
        {Kind::RieltaNet, 45, "30", true, {}},
        {Kind::AstraNet, 80, "80", true, {}},
        {Kind::AstraNet, 81, "80", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.kind)) + ", " + std::to_string(c.ticks) + " ticks");
        Running dialog(c.kind);
        const std::size_t sentAtStart = dialog.view.binds.size();
        dialog.Ticks(c.ticks);
        EXPECT_EQ(dialog.view.count, c.count);
        EXPECT_EQ(dialog.view.progress, std::stoi(c.count));
        EXPECT_EQ(dialog.logic.Counter(), std::stoi(c.count));
        EXPECT_EQ(dialog.view.timerOn, c.timerOn);
        EXPECT_EQ(std::vector<std::uint8_t>(dialog.view.binds.begin() + sentAtStart,
                                            dialog.view.binds.end()),
                  c.stops);
        EXPECT_EQ(dialog.view.closes, 0);
        const bool binding = c.kind == Kind::RieltaBind || c.kind == Kind::AstraBind;
        const bool timedOut = binding && !c.timerOn;
        EXPECT_EQ(dialog.flags.OperationPending, timedOut ? 0 : 1);
        if (binding) {
            const bool stopped = !c.timerOn;
            EXPECT_EQ(dialog.view.enabled[Control::Connect_1], stopped);
            EXPECT_EQ(dialog.view.enabled[Control::Connect_2], stopped);
            EXPECT_EQ(dialog.view.visible[Control::Label7], !stopped);
            EXPECT_EQ(dialog.view.visible[Control::Button4], !stopped);
        }
        if (c.kind == Kind::AstraNet) {
            const bool givenBack = c.ticks > configurator::AstraNetTicks;
            EXPECT_EQ(dialog.view.enabled[Control::Button4], !givenBack);
            EXPECT_EQ(dialog.view.enabled.count(Control::Button1) != 0, givenBack);
            if (givenBack) {
                EXPECT_TRUE(dialog.view.enabled[Control::Button1]);
            }
        }
        EXPECT_EQ(dialog.view.transferButtons, timedOut ? 1 : 0);
    }
}

// Every dialog closes on the first tick that finds OperationPending at 0, before its limit and
// after it, and not a tick earlier.
TEST(RadioDialogLogic, ClosesOnFirstTickFindingPendingCleared) {
    for (Kind kind : AllKinds) {
        const int limit = configurator::RadioDialogTicks(kind);
        for (int before : {0, 7, limit, limit + 1}) {
            SCOPED_TRACE(std::string(Name(kind)) + " after " + std::to_string(before));
            Running dialog(kind);
            dialog.Ticks(before);
            ASSERT_EQ(dialog.view.closes, 0);
            dialog.flags.OperationPending = 0;
            EXPECT_EQ(dialog.view.closes, 0) << "only a tick looks";
            dialog.Ticks(1);
            EXPECT_EQ(dialog.view.closes, 1);
        }
    }
}

// Ended by hand, by "Завершить" or by closing the window, the operation is abandoned:
// OperationPending is 0 and the timer stops. "Завершить" also gives the configuration window its
// buttons back; the first kind's binding sends the stop frame then, and only then.
TEST(RadioDialogLogic, EndingByHandAbandonsTheOperation) {
    struct Case {
        Kind kind;
        bool finish;  // "Завершить"; else the window's close
        std::vector<std::uint8_t> stops;
        int closes;
        int transferButtons;
    };
    const Case cases[] = {
        {Kind::RieltaBind, true, {Stop}, 0, 1}, {Kind::RieltaBind, false, {}, 0, 0},
        {Kind::AstraBind, true, {}, 0, 1},      {Kind::AstraBind, false, {}, 0, 0},
        {Kind::Delete, true, {}, 1, 1},         {Kind::Delete, false, {}, 0, 0},
        {Kind::RieltaNet, true, {}, 0, 1},      {Kind::RieltaNet, false, {}, 0, 0},
        {Kind::AstraNet, true, {}, 0, 1},       {Kind::AstraNet, false, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Name(c.kind)) + (c.finish ? ", Завершить" : ", closed"));
        Running dialog(c.kind);
        dialog.Ticks(5);
        const std::size_t sentBefore = dialog.view.binds.size();
        c.finish ? dialog.logic.Button4Click() : dialog.logic.FormClose();
        EXPECT_EQ(dialog.flags.OperationPending, 0);
        EXPECT_FALSE(dialog.view.timerOn);
        EXPECT_EQ(std::vector<std::uint8_t>(dialog.view.binds.begin() + sentBefore,
                                            dialog.view.binds.end()),
                  c.stops);
        EXPECT_EQ(dialog.view.closes, c.closes);
        EXPECT_EQ(dialog.view.transferButtons, c.transferButtons);
        if (c.kind == Kind::RieltaBind || c.kind == Kind::AstraBind) {
            EXPECT_TRUE(dialog.view.enabled[Control::Connect_1]);
            EXPECT_TRUE(dialog.view.enabled[Control::Connect_2]);
            EXPECT_FALSE(dialog.view.visible[Control::Label7]);
            EXPECT_FALSE(dialog.view.visible[Control::Button4]);
        }
        if ((c.kind == Kind::RieltaNet || c.kind == Kind::AstraNet) && c.finish) {
            EXPECT_EQ(dialog.view.progress, 0);
            EXPECT_FALSE(dialog.view.enabled[Control::Button4]);
        }
    }
}

// Showing the dialog again starts from nothing: count 0, binding's buttons back, and only the
// delete dialog's timer runs from its showing.
TEST(RadioDialogLogic, ShowingAgainResets) {
    for (Kind kind : AllKinds) {
        SCOPED_TRACE(Name(kind));
        Running dialog(kind);
        dialog.Ticks(12);
        dialog.logic.FormClose();
        dialog.logic.FormShow();
        EXPECT_EQ(dialog.logic.Counter(), 0);
        EXPECT_EQ(dialog.view.count, "0");
        EXPECT_EQ(dialog.view.progress, 0);
        EXPECT_EQ(dialog.view.timerOn, kind == Kind::Delete);
        if (kind == Kind::RieltaBind || kind == Kind::AstraBind) {
            EXPECT_TRUE(dialog.view.enabled[Control::Connect_1]);
            EXPECT_FALSE(dialog.view.visible[Control::Label7]);
            EXPECT_FALSE(dialog.view.visible[Control::Button4]);
        }
    }
}

TEST(RadioDialogFields, RieltaControlPeriod) {
    struct Case {
        int item;
        int missed;
        const char* text;
    };
    const Case cases[] = {
        {2, 15, "8 мин 0 сек"},
        {4, 11, "1 час 0 мин"},
        {1, 5, "1 мин 30 сек"},
        {0, 1, "20 сек"},
        {0, 4, "50 сек"},
        {0, 5, "1 мин 0 сек"},
        {3, 15, "16 мин"},
        {3, 59, "1 час 0 мин"},
        {5, 15, "2 час 40 мин"},
        {-1, 5, ""},
        {6, 5, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(configurator::RieltaControlPeriod(c.item, c.missed), c.text)
            << "item " << c.item << ", missed " << c.missed;
    }
}

// Bytes 97..99 as the first kind's dialog shows them; a period index the combo has no item for
// selects none.
TEST(RadioDialogFields, RieltaNetFieldsFromTheSensorList) {
    struct Case {
        std::uint8_t net, litera, period;
        configurator::RieltaNetFields fields;
    };
    const Case cases[] = {
        {5, 0x12, 0x52, {5, 2, true, 2, 5}},
        {9, 0x03, 0x47, {9, 3, false, -1, 4}},
        {126, 0x04, 0xF5, {126, 4, false, 5, 15}},
        {0, 0xEF, 0x06, {0, 15, false, -1, 0}},
    };
    for (const Case& c : cases) {
        configurator::RadioSensorBytes list{};
        list[97] = c.net;
        list[98] = c.litera;
        list[99] = c.period;
        const configurator::RieltaNetFields got = configurator::RieltaNetFieldsFrom(list);
        SCOPED_TRACE(std::to_string(c.net) + " " + std::to_string(c.litera) + " " +
                     std::to_string(c.period));
        EXPECT_EQ(got.network, c.fields.network);
        EXPECT_EQ(got.litera, c.fields.litera);
        EXPECT_EQ(got.newProtocol, c.fields.newProtocol);
        EXPECT_EQ(got.sessionIndex, c.fields.sessionIndex);
        EXPECT_EQ(got.missed, c.fields.missed);
    }
    configurator::RadioSensorBytes list{};
    list[98] = 2;
    list[99] = 250;
    const configurator::AstraNetTexts astra = configurator::AstraNetTextsFrom(list);
    EXPECT_EQ(astra.litera, "2");
    EXPECT_EQ(astra.period, "250");
}

// The second kind's control-period edit, typed key by key from a status left by an earlier
// message: the text it keeps and the status it shows.
TEST(RadioDialogFields, AstraPeriodKeys) {
    const std::string earlier = "Ош. Преобр.2";
    const std::string outOfRange = configurator::radio_dialog_text::AstraPeriodOutOfRange;
    struct Case {
        const char* start;
        const char* keys;
        const char* text;
        std::string status;
    };
    const Case cases[] = {
        {"", "241", "24", outOfRange},
        {"", "240", "240", ""},
        {"", "2401", "240", outOfRange},
        {"", "0", "0", earlier},  // a first digit passes without a word
        {"", "a1", "1", earlier},
        {"", "9", "9", earlier},
        {"", "99", "99", ""},
        {"", "999", "99", outOfRange},
        {"24", "\b\b5", "5", earlier},   // deletions pass, as does a new first digit
        {"1234", "5", "1234", earlier},  // only the program puts four characters there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.keys);
        std::string text = c.start;
        std::string status = earlier;
        for (const char* key = c.keys; *key; ++key) {
            const std::string after = *key == '\b' ? text.substr(0, text.size() - 1) : text + *key;
            switch (configurator::AstraPeriodKeyPress(text, after)) {
                case configurator::PeriodKey::Taken:
                    text = after;
                    break;
                case configurator::PeriodKey::TakenClear:
                    text = after;
                    status.clear();
                    break;
                case configurator::PeriodKey::OutOfRange:
                    status = outOfRange;
                    break;
                case configurator::PeriodKey::Refused:
                    break;
            }
        }
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(status, c.status);
    }
    // A paste is judged whole, wherever it lands.
    EXPECT_EQ(configurator::AstraPeriodKeyPress("2", "2x0"), configurator::PeriodKey::Refused);
    EXPECT_EQ(configurator::AstraPeriodKeyPress("2", "120"), configurator::PeriodKey::TakenClear);
    EXPECT_EQ(configurator::AstraPeriodKeyPress("2", "520"), configurator::PeriodKey::OutOfRange);
}

TEST(RadioDialogFields, AstraPeriodExit) {
    struct Case {
        const char* text;
        const char* after;
        bool notNumber;
    };
    const Case cases[] = {
        {"5", "18", false},    {"17", "18", false},   {"0", "18", false}, {"18", "18", false},
        {"240", "240", false}, {"250", "250", false}, {"", "", true},     {"1 8", "1 8", true},
    };
    for (const Case& c : cases) {
        const configurator::PeriodExit exit = configurator::AstraPeriodExit(c.text);
        EXPECT_EQ(exit.text, c.after) << '"' << c.text << '"';
        EXPECT_EQ(exit.notNumber, c.notNumber) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace kv::test
