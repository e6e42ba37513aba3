// Route commands and the choice of the default-route card, with a recording command runner.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/routes.h"
#include "tests/support/recording_notifier.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Argv = std::vector<std::string>;
using Bytes = std::array<std::uint8_t, CardCount>;

// Result of a command that exited with code 0. RecordingRunner returns it whenever no answer has
// been set.
CommandResult Success() {
    CommandResult result;
    result.outcome = CommandResult::Outcome::Exited;
    result.exitCode = 0;
    return result;
}

// Keeps every command and the thread it ran on; answers through `answer` (success by default).
class RecordingRunner final : public RouteCommandRunner {
public:
    // Records the argv and the calling thread under the lock, and copies `answer_` so the answer
    // runs after the lock is released. Because of that, an answer that blocks on a gate does not
    // block Commands(), Threads() or WaitForCount() on the test thread. The timeout argument is
    // ignored; timeouts are simulated by answers that return TimedOut.
    CommandResult Run(const Argv& argv, std::chrono::milliseconds) override {
        std::function<CommandResult(const Argv&)> answer;
        {
            std::lock_guard guard(mutex_);
            commands_.push_back(argv);
            threads_.push_back(std::this_thread::get_id());
            answer = answer_;
        }
        // Notified after the lock is dropped, so a waiter in WaitForCount can take the mutex at
        // once and re-check the count.
        changed_.notify_all();
        return answer ? answer(argv) : Success();
    }

    // Each Run copies the answer when it starts, so a new answer applies only to commands that
    // start after this call. The tests set it before queueing anything.
    void SetAnswer(std::function<CommandResult(const Argv&)> answer) {
        std::lock_guard guard(mutex_);
        answer_ = std::move(answer);
    }
    // Returns a copy, so the caller can compare it while the worker thread keeps appending.
    std::vector<Argv> Commands() const {
        std::lock_guard guard(mutex_);
        return commands_;
    }
    std::vector<std::thread::id> Threads() const {
        std::lock_guard guard(mutex_);
        return threads_;
    }
    // Waits at most 10 s for at least `count` commands since the last Clear. The predicate guards
    // against spurious wakeups. Returns false on timeout, which the tests turn into a failed
    // ASSERT.
    bool WaitForCount(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return commands_.size() >= count; });
    }
    // Drops recorded commands and threads but keeps `answer_`, so a gate set earlier stays in
    // force.
    void Clear() {
        std::lock_guard guard(mutex_);
        commands_.clear();
        threads_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::function<CommandResult(const Argv&)> answer_;
    std::vector<Argv> commands_;
    std::vector<std::thread::id> threads_;
};

// Gateways of cards 0, 1 and 2: DeleteDefaultRoute and AddDefaultRoute with those card numbers put
// these addresses into their command lines.
const std::string Gw1 = "10.0.1.1";
const std::string Gw2 = "10.0.2.1";
const std::string GwGsm = "192.168.8.1";

RouteSettings DefaultSettings() {
    RouteSettings settings;
    settings.GateWay1 = Gw1;
    settings.GateWay2 = Gw2;
    settings.GateWayGSM = GwGsm;
    settings.IpAdrrGsm = "192.168.8.20";
    settings.SetKarta_11 = true;
    settings.SetKarta_22 = true;
    settings.GSM_Modem = false;
    return settings;
}

// Fixture tying one RouteManager to a recording notifier and runner. DebugMode is set to 1 so that
// command lines reach the log. The test with DebugMode 0 shows that, without it, the commands
// still run but nothing is logged.
struct Routes {
    Routes() { options.DebugMode.store(1); }

    // Service-log lines (shown as they stand, no time) and trace lines (time first).
    std::vector<std::string> Shown() const {
        std::vector<std::string> shown;
        for (const std::string& line : notifier.LogLines()) {
            if (line.rfind("route ", 0) == 0 || line.rfind("arp ", 0) == 0) shown.push_back(line);
        }
        return shown;
    }
    std::vector<std::string> Traces() const {
        std::vector<std::string> traces;
        for (const std::string& line : notifier.LogLines()) {
            if (line.rfind("route ", 0) != 0 && line.rfind("arp ", 0) != 0) {
                // Drops the first blank-separated field (the time), so expectations compare only
                // the text. A line with no blank gives npos + 1 == 0 and is kept whole.
                traces.push_back(line.substr(line.find(' ') + 1));
            }
        }
        return traces;
    }
    // Resets what the notifier, runner and indicator list recorded, but leaves the manager alone.
    // Route card flags set by an earlier selection therefore survive, which GiveFlag relies on.
    void Clear() {
        notifier.Clear();
        runner.Clear();
        indicators.clear();
    }

    LinkOptions options;
    test::RecordingNotifier notifier;
    Timing timing;
    LinkLog log{options, notifier, timing};
    RecordingRunner runner;
    RouteSettings settings = DefaultSettings();
    std::vector<int> indicators;
    // Declared last so that everything it refers to is built before it and destroyed after it. The
    // settings getter is called on demand, so changes a test makes to `settings` after
    // construction are seen. Each indicator call appends the card number.
    RouteManager manager{options, log, runner, [this] { return settings; },
                         [this](std::uint8_t card) { indicators.push_back(card); }};
};

// Each command appears in two forms: the line shown in the log and the ip argv actually handed to
// the runner.
const std::string FlushShown = "route delete 0.0.0.0";
const Argv FlushArgv = {"ip", "route", "flush", "exact", "0.0.0.0/0"};
// Metric 1 is the metric every selection case below expects for the default route.
std::string AddShown(const std::string& gateway) {
    return "route add 0.0.0.0 mask 0.0.0.0 " + gateway + " metric 1";
}
Argv AddArgv(const std::string& gateway) {
    return {"ip", "route", "replace", "default", "via", gateway, "metric", "1"};
}
const std::string SubnetDeleteShown = "route delete 192.168.8.0 mask 255.255.255.0";
const std::string SubnetAddShown = "route add 192.168.8.0 mask 255.255.255.0 192.168.8.1 metric 5";
const Argv SubnetDeleteArgv = {"ip", "route", "del", "192.168.8.0/24", "metric", "5"};
const Argv SubnetAddArgv = {"ip",  "route",       "replace", "192.168.8.0/24",
                            "via", "192.168.8.1", "metric",  "5"};

// A group of identical devices; silent ones have all counters zero.
struct Devices {
    // Number of consecutive table slots filled with this same record.
    int count = 1;
    // False writes C_Used = 0. The selection cases expect such slots to be left exactly as they
    // were.
    bool used = true;
    Bytes reg{};
    Bytes idle{};
    Bytes probe{};
    Bytes flag{};
};

// An empty `shown` or `argv` means no command is expected. `flagsAfter` defaults to all zero, and
// `holdOffAfter` is the expected MetricHoldOff value after the round.
struct SelectCase {
    const char* name;
    std::vector<Devices> devices;
    bool karta22 = true;
    bool gsmModem = false;
    int flagHolder = -1;  // an earlier round gave this card the flag
    std::vector<std::string> shown{};
    std::vector<Argv> argv{};
    Bytes flagsAfter{};
    std::vector<int> indicators{};
    std::uint8_t holdOffAfter = 0;
    bool idleCleared = false;
};

// Writes the groups into slots 0, 1, 2, … in order, growing the table only when a slot is missing.
// Each per-card byte array goes into the matching C_Card* field.
std::vector<DeviceRecord> Fill(TBuffClient& table, const std::vector<Devices>& groups) {
    TableAccess access = table.Access();
    std::size_t slot = 0;
    for (const Devices& group : groups) {
        for (int i = 0; i < group.count; ++i, ++slot) {
            if (!access.Contains(slot)) access.Resize(slot + 1);
            DeviceRecord& record = access[slot];
            record.C_Used = group.used ? 1 : 0;
            for (int card = 0; card < CardCount; ++card) {
                record.C_CardReg[card] = group.reg[card];
                record.C_CardIdle[card] = group.idle[card];
                record.C_CardProbe[card] = group.probe[card];
                record.C_CardProbeFlag[card] = group.flag[card];
            }
        }
    }
    // Returns a copy taken before selection runs, so the test can later compare each slot with
    // what it was.
    return {access.Records().begin(), access.Records().end()};
}

// One used device that is registering and idle on `card` is enough to win, since T is 0 when only
// one device reports. That round sets the flag on `card`. Clear then removes that round's
// commands, log lines and indicator, so the case sees only its own. A failed ASSERT here returns
// from GiveFlag only.
void GiveFlag(Routes& routes, int card) {
    TBuffClient earlier;
    Devices knock;
    knock.reg[card] = 1;
    knock.idle[card] = 1;
    Fill(earlier, {knock});
    routes.manager.SelectRouteCard(earlier);
    ASSERT_TRUE(routes.manager.WaitIdle(10s));
    ASSERT_EQ(routes.manager.RouteCardFlags()[card], 1);
    routes.Clear();
}

const std::vector<SelectCase>& SelectCases() {
    // Worked thresholds from the cases. With ten used slots of which two are silent, "half" is
    // taken over the eight that report. Five registering on card 1 exceed 4, so card 1 gets a
    // route via Gw2, the flag and indicator 1; four against four choose nothing. Idle 4 exceeds
    // the limit of 3 and drops the flag, while idle 3 keeps it. With the GSM box checked, the
    // subnet lines precede a GSM default route but follow a card-0 one.
    static const std::vector<SelectCase> cases = {
        {.name = "ten used, two silent: five registering on card 1 are more than half",
         .devices = {{.count = 2},
                     {.count = 5, .reg = {0, 1, 0}, .idle = {0, 1, 0}},
                     {.count = 3, .idle = {1, 0, 0}}},
         .shown = {FlushShown, AddShown(Gw2)},
         .argv = {FlushArgv, AddArgv(Gw2)},
         .flagsAfter = {0, 1, 0},
         .indicators = {1}},
        {.name = "ten used, two silent: four registering are not more than half",
         .devices = {{.count = 2},
                     {.count = 4, .reg = {0, 1, 0}, .idle = {0, 1, 0}},
                     {.count = 4, .reg = {1, 0, 0}, .idle = {1, 0, 0}}}},
        {.name = "all silent: T is 0 and one probe chooses its card",
         .devices = {{.count = 4}, {.probe = {1, 0, 0}}},
         .shown = {FlushShown, AddShown(Gw1)},
         .argv = {FlushArgv, AddArgv(Gw1)},
         .flagsAfter = {1, 0, 0},
         .indicators = {0}},
        {.name = "one registering device among silent ones: T is 0",
         .devices = {{.count = 4}, {.reg = {0, 1, 0}, .idle = {0, 1, 0}}},
         .shown = {FlushShown, AddShown(Gw2)},
         .argv = {FlushArgv, AddArgv(Gw2)},
         .flagsAfter = {0, 1, 0},
         .indicators = {1}},
        {.name = "chosen card with its box clear: default routes deleted, none added",
         .devices = {{.count = 3, .reg = {0, 1, 0}, .idle = {0, 1, 0}}},
         .karta22 = false,
         .shown = {FlushShown},
         .argv = {FlushArgv},
         .flagsAfter = {0, 1, 0}},
        {.name = "GSM card with its box checked: subnet lines before the default route",
         .devices = {{.count = 3, .reg = {0, 0, 1}, .idle = {0, 0, 1}}},
         .gsmModem = true,
         .shown = {FlushShown, SubnetDeleteShown, SubnetAddShown, AddShown(GwGsm)},
         .argv = {FlushArgv, SubnetDeleteArgv, SubnetAddArgv, AddArgv(GwGsm)},
         .flagsAfter = {0, 0, 1},
         .indicators = {2}},
        {.name = "card 0 chosen with the GSM box checked: subnet re-made after the default",
         .devices = {{.count = 3, .reg = {1, 0, 0}, .idle = {1, 0, 0}}},
         .gsmModem = true,
         .shown = {FlushShown, AddShown(Gw1), SubnetDeleteShown, SubnetAddShown},
         .argv = {FlushArgv, AddArgv(Gw1), SubnetDeleteArgv, SubnetAddArgv},
         .flagsAfter = {1, 0, 0},
         .indicators = {0}},
        {.name = "GSM card chosen with its box clear: no subnet lines, no default route",
         .devices = {{.count = 3, .reg = {0, 0, 1}, .idle = {0, 0, 1}}},
         .shown = {FlushShown},
         .argv = {FlushArgv},
         .flagsAfter = {0, 0, 1}},
        {.name = "a card that holds the flag is not chosen again",
         .devices = {{.count = 3, .reg = {1, 0, 0}, .idle = {1, 0, 0}}},
         .flagHolder = 0,
         .flagsAfter = {1, 0, 0}},
        {.name = "the flag holder is passed over and a later card may be chosen",
         .devices = {{.count = 3, .reg = {1, 0, 0}, .idle = {1, 0, 0}, .probe = {0, 1, 0}}},
         .flagHolder = 0,
         .shown = {FlushShown, AddShown(Gw2)},
         .argv = {FlushArgv, AddArgv(Gw2)},
         .flagsAfter = {0, 1, 0},
         .indicators = {1}},
        {.name = "idle above T drops the flag and clears C_CardIdle; the card wins again",
         .devices = {{.count = 3, .reg = {1, 0, 0}, .idle = {4, 0, 0}}},
         .flagHolder = 0,
         .shown = {FlushShown, AddShown(Gw1)},
         .argv = {FlushArgv, AddArgv(Gw1)},
         .flagsAfter = {1, 0, 0},
         .indicators = {0},
         .idleCleared = true},
        {.name = "idle above T without a winner: the flag goes, C_CardIdle cleared, no commands",
         .devices = {{.count = 3, .idle = {0, 9, 0}}},
         .flagHolder = 1,
         .idleCleared = true},
        {.name = "idle at the limit of 3 is not counted",
         .devices = {{.count = 3, .idle = {0, 3, 0}}},
         .flagHolder = 1,
         .flagsAfter = {0, 1, 0}},
        {.name = "probes with the flag byte from more than half pause the choice",
         .devices = {{.count = 3, .idle = {0, 0, 1}, .probe = {0, 0, 1}, .flag = {0, 0, 1}}},
         .gsmModem = true,
         .shown = {FlushShown, SubnetDeleteShown, SubnetAddShown, AddShown(GwGsm)},
         .argv = {FlushArgv, SubnetDeleteArgv, SubnetAddArgv, AddArgv(GwGsm)},
         .flagsAfter = {0, 0, 1},
         .indicators = {2},
         .holdOffAfter = MetricHoldOffSeconds},
        {.name = "probes with the flag byte from only half: no pause",
         .devices = {{.count = 2, .idle = {0, 1, 0}, .probe = {0, 1, 0}, .flag = {0, 1, 0}},
                     {.count = 2, .idle = {0, 1, 0}, .probe = {0, 1, 0}}},
         .shown = {FlushShown, AddShown(Gw2)},
         .argv = {FlushArgv, AddArgv(Gw2)},
         .flagsAfter = {0, 1, 0},
         .indicators = {1}},
        {.name = "a choice made on registrations is not paused by flag bytes",
         .devices = {{.count = 3,
                      .reg = {1, 0, 0},
                      .idle = {1, 0, 0},
                      .probe = {1, 0, 0},
                      .flag = {1, 0, 0}}},
         .shown = {FlushShown, AddShown(Gw1)},
         .argv = {FlushArgv, AddArgv(Gw1)},
         .flagsAfter = {1, 0, 0},
         .indicators = {0}},
        {.name = "unused slots are neither counted nor cleared",
         .devices = {{.reg = {0, 1, 0}, .idle = {0, 1, 0}},
                     {.count = 3,
                      .used = false,
                      .reg = {1, 0, 0},
                      .idle = {9, 0, 0},
                      .probe = {1, 0, 0},
                      .flag = {1, 0, 0}}},
         .shown = {FlushShown, AddShown(Gw2)},
         .argv = {FlushArgv, AddArgv(Gw2)},
         .flagsAfter = {0, 1, 0},
         .indicators = {1}},
    };
    // Returns a reference to the function-local static, which is built once on first use.
    return cases;
}

// Each case gets a fresh Routes, so flags, indicators and hold-off from one case cannot leak into
// the next.
TEST(SelectRouteCard, ChoosesTheCardAndQueuesTheRouteCommandsInOrder) {
    for (const SelectCase& c : SelectCases()) {
        SCOPED_TRACE(c.name);
        Routes routes;
        // Set before GiveFlag, so both the flag-giving round and the tested round read the same
        // boxes through the getter.
        routes.settings.SetKarta_22 = c.karta22;
        routes.settings.GSM_Modem = c.gsmModem;
        if (c.flagHolder >= 0) GiveFlag(routes, c.flagHolder);
        TBuffClient table;
        const std::vector<DeviceRecord> before = Fill(table, c.devices);

        routes.manager.SelectRouteCard(table);
        // WaitIdle waits until the queued commands have run; they run on another thread, as the
        // queue tests show.
        ASSERT_TRUE(routes.manager.WaitIdle(10s));

        EXPECT_EQ(routes.Shown(), c.shown);
        EXPECT_EQ(routes.runner.Commands(), c.argv);
        // The default runner answers success to every command, so no failure traces are expected.
        EXPECT_TRUE(routes.Traces().empty());
        EXPECT_EQ(routes.manager.RouteCardFlags(), c.flagsAfter);
        EXPECT_EQ(routes.indicators, c.indicators);
        EXPECT_EQ(routes.options.MetricHoldOff.load(), c.holdOffAfter);

        // After each selection, used slots must have C_CardReg and C_CardProbe zeroed on every
        // card, C_CardIdle zeroed only in the idleCleared cases, and C_CardProbeFlag untouched.
        // Unused slots must be unchanged.
        TableAccess access = table.Access();
        for (std::size_t slot = 0; slot < before.size(); ++slot) {
            const DeviceRecord& was = before[slot];
            const DeviceRecord& now = access[slot];
            for (int card = 0; card < CardCount; ++card) {
                SCOPED_TRACE("slot " + std::to_string(slot) + " card " + std::to_string(card));
                const bool used = was.C_Used != 0;
                EXPECT_EQ(now.C_CardReg[card], used ? 0 : was.C_CardReg[card]);
                EXPECT_EQ(now.C_CardProbe[card], used ? 0 : was.C_CardProbe[card]);
                EXPECT_EQ(now.C_CardIdle[card], used && c.idleCleared ? 0 : was.C_CardIdle[card]);
                EXPECT_EQ(now.C_CardProbeFlag[card], was.C_CardProbeFlag[card]);
            }
        }
    }
}

// No records means nothing is counted. No command is queued and the fresh manager's flags stay
// zero.
TEST(SelectRouteCard, AnEmptyTableChoosesNothing) {
    Routes routes;
    TBuffClient table;
    routes.manager.SelectRouteCard(table);
    ASSERT_TRUE(routes.manager.WaitIdle(10s));
    EXPECT_TRUE(routes.runner.Commands().empty());
    EXPECT_EQ(routes.manager.RouteCardFlags(), (Bytes{0, 0, 0}));
}

// Empty vectors mean the call must show no line, run nothing and light no indicator.
struct CommandCase {
    const char* name;
    std::function<void(RouteManager&)> call;
    std::vector<std::string> shown{};
    std::vector<Argv> argv{};
    std::vector<int> indicators{};
};

// The cases map card numbers to commands. Cards 0–2 delete via their gateway. Card 3 flushes every
// default route but shows a trailing blank. Card 4 and above, even 200, flush with no blank.
// AddDefaultRoute reports its card to the indicator, and card 3 adds nothing at all. The arp
// address is fixed and does not come from the settings.
TEST(RouteCommands, ShowTheCommandLineAndQueueItsIpEquivalent) {
    const std::vector<CommandCase> cases = {
        {"arp entry of the factory address",
         [](RouteManager& m) { m.ArpDeleteDefault(); },
         {"arp -d 10.0.3.1"},
         {{"ip", "neigh", "flush", "to", "10.0.3.1"}}},
        {"default route of card 0",
         [](RouteManager& m) { m.DeleteDefaultRoute(0); },
         {"route delete 0.0.0.0 10.0.1.1"},
         {{"ip", "route", "del", "default", "via", "10.0.1.1"}}},
        {"default route of card 1",
         [](RouteManager& m) { m.DeleteDefaultRoute(1); },
         {"route delete 0.0.0.0 10.0.2.1"},
         {{"ip", "route", "del", "default", "via", "10.0.2.1"}}},
        {"default route of card 2",
         [](RouteManager& m) { m.DeleteDefaultRoute(2); },
         {"route delete 0.0.0.0 192.168.8.1"},
         {{"ip", "route", "del", "default", "via", "192.168.8.1"}}},
        {"card 3: every default route, trailing blank",
         [](RouteManager& m) { m.DeleteDefaultRoute(3); },
         {"route delete 0.0.0.0 "},
         {FlushArgv}},
        {"card 4: every default route",
         [](RouteManager& m) { m.DeleteDefaultRoute(4); },
         {"route delete 0.0.0.0"},
         {FlushArgv}},
        {"card 200: every default route",
         [](RouteManager& m) { m.DeleteDefaultRoute(200); },
         {"route delete 0.0.0.0"},
         {FlushArgv}},
        {"add through card 0",
         [](RouteManager& m) { m.AddDefaultRoute(0, 1); },
         {"route add 0.0.0.0 mask 0.0.0.0 10.0.1.1 metric 1"},
         {AddArgv(Gw1)},
         {0}},
        {"add through card 2 with metric 12",
         [](RouteManager& m) { m.AddDefaultRoute(2, 12); },
         {"route add 0.0.0.0 mask 0.0.0.0 192.168.8.1 metric 12"},
         {{"ip", "route", "replace", "default", "via", "192.168.8.1", "metric", "12"}},
         {2}},
        {"add through card 3 does nothing", [](RouteManager& m) { m.AddDefaultRoute(3, 1); }},
        {"GSM subnet",
         [](RouteManager& m) { m.RouteGsmSubnet(); },
         {SubnetDeleteShown, SubnetAddShown},
         {SubnetDeleteArgv, SubnetAddArgv}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Routes routes;
        c.call(routes.manager);
        ASSERT_TRUE(routes.manager.WaitIdle(10s));
        EXPECT_EQ(routes.Shown(), c.shown);
        EXPECT_EQ(routes.runner.Commands(), c.argv);
        EXPECT_EQ(routes.indicators, c.indicators);
        EXPECT_TRUE(routes.Traces().empty());
    }
}

TEST(RouteCommands, GsmNetworkIsTheInterfaceAddressWithItsLastGroupZeroed) {
    Routes routes;
    routes.settings.IpAdrrGsm = "10.64.7.213";
    routes.settings.GateWayGSM = "10.64.7.1";
    routes.manager.RouteGsmSubnet();
    ASSERT_TRUE(routes.manager.WaitIdle(10s));
    EXPECT_EQ(routes.Shown(), (std::vector<std::string>{
                                  "route delete 10.64.7.0 mask 255.255.255.0",
                                  "route add 10.64.7.0 mask 255.255.255.0 10.64.7.1 metric 5"}));
    EXPECT_EQ(routes.runner.Commands(),
              (std::vector<Argv>{
                  {"ip", "route", "del", "10.64.7.0/24", "metric", "5"},
                  {"ip", "route", "replace", "10.64.7.0/24", "via", "10.64.7.1", "metric", "5"}}));
}

// The shown line keeps the blanks, which gives the double spaces. The argv carries the trimmed
// address, which equals Gw1.
TEST(RouteCommands, BlanksAroundAGatewayAreShownButNotPassedOn) {
    Routes routes;
    routes.settings.GateWay1 = " 10.0.1.1 ";
    routes.manager.AddDefaultRoute(0, 1);
    ASSERT_TRUE(routes.manager.WaitIdle(10s));
    EXPECT_EQ(routes.Shown(),
              (std::vector<std::string>{"route add 0.0.0.0 mask 0.0.0.0  10.0.1.1  metric 1"}));
    EXPECT_EQ(routes.runner.Commands(), (std::vector<Argv>{AddArgv(Gw1)}));
}

TEST(RouteCommands, AGatewayThatIsNotAnAddressNeverReachesIp) {
    // Each entry fails a plain dotted-quad check: it is empty, starts with "-", has a group over
    // 255, has too few or too many groups, has a leading zero, has trailing words or ";", contains
    // a letter, or uses hex.
    for (const std::string bad :
         {"", "-n", "--help", "-batch /etc/passwd", "10.0.0.256", "10.0.0", "10.0.0.1.5",
          "010.0.0.1", "10.0.0.1 metric 0", "10.0.0.1;reboot", "1O.0.0.1", "0x0a.0.0.1"}) {
        SCOPED_TRACE("gateway \"" + bad + "\"");
        Routes routes;
        routes.settings.GateWay1 = bad;
        routes.manager.DeleteDefaultRoute(0);
        routes.manager.AddDefaultRoute(0, 1);
        ASSERT_TRUE(routes.manager.WaitIdle(10s));

        // The shown lines keep the bad text verbatim, so for "" the delete line ends in a blank.
        const std::string deleteShown = "route delete 0.0.0.0 " + bad;
        const std::string addShown = "route add 0.0.0.0 mask 0.0.0.0 " + bad + " metric 1";
        // Both lines are still shown, neither reaches the runner, and each refusal leaves exactly
        // one trace naming the address and the shown line.
        EXPECT_EQ(routes.Shown(), (std::vector<std::string>{deleteShown, addShown}));
        EXPECT_TRUE(routes.runner.Commands().empty());
        EXPECT_EQ(routes.Traces(),
                  (std::vector<std::string>{
                      "Ош. адреса \"" + bad + "\": команда \"" + deleteShown + "\" не выполнена.",
                      "Ош. адреса \"" + bad + "\": команда \"" + addShown + "\" не выполнена."}));
        EXPECT_EQ(routes.indicators, std::vector<int>{0});  // the indicator still follows
    }
}

TEST(RouteCommands, BadGsmAddressesRefuseOnlyTheLinesThatUseThem) {
    struct Case {
        const char* address;
        const char* gateway;
        std::vector<Argv> argv;
        // Number of trace lines expected, one for each refused command line.
        std::size_t refused;
    };
    // An address without a dot is used unchanged as the network, and "-x.1" becomes "-x.0". Either
    // way, both lines that use the network are refused. A bad gateway appears only in the add
    // line, so the delete line still runs.
    const std::vector<Case> cases = {
        {"1921680820", "192.168.8.1", {}, 2},  // no "." at all: used unchanged, refused
        {"-x.1", "192.168.8.1", {}, 2},        // would start with "-"
        {"192.168.8.20", "-x", {SubnetDeleteArgv}, 1},
        {"192.168.8.20", "", {SubnetDeleteArgv}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " / " + c.gateway);
        Routes routes;
        routes.settings.IpAdrrGsm = c.address;
        routes.settings.GateWayGSM = c.gateway;
        routes.manager.RouteGsmSubnet();
        ASSERT_TRUE(routes.manager.WaitIdle(10s));
        // Both subnet lines are shown in every case, whether or not they run.
        EXPECT_EQ(routes.Shown().size(), 2u);
        EXPECT_EQ(routes.runner.Commands(), c.argv);
        EXPECT_EQ(routes.Traces().size(), c.refused);
    }
}

// With DebugMode 0 the notifier gets no line at all, not even the command lines, yet both commands
// reach the runner.
TEST(RouteCommands, CommandLinesAreShownOnlyInDebugModeButAlwaysRun) {
    Routes routes;
    routes.options.DebugMode.store(0);
    routes.manager.DeleteDefaultRoute(4);
    routes.manager.ArpDeleteDefault();
    ASSERT_TRUE(routes.manager.WaitIdle(10s));
    EXPECT_TRUE(routes.notifier.LogLines().empty());
    EXPECT_EQ(routes.runner.Commands().size(), 2u);
}

// exitCode is -1 unless the outcome is Exited, signal is set only for Signalled, and `error`
// carries the text for a launch failure.
CommandResult Outcome(CommandResult::Outcome outcome, int code = 0, std::string error = {}) {
    CommandResult result;
    result.outcome = outcome;
    result.exitCode = outcome == CommandResult::Outcome::Exited ? code : -1;
    result.signal = outcome == CommandResult::Outcome::Signalled ? code : 0;
    result.error = std::move(error);
    return result;
}

// Answers by call index: exit code 2, timeout, failure to start, signal 9, a thrown exception,
// then success. All six commands must still run in queue order, with one trace for each of the
// five failures. The thrown exception is traced like a launch error, using its message.
TEST(RouteQueue, EachFailureIsTracedOnceAndTheQueueGoesOn) {
    Routes routes;
    // The timeout trace quotes this value in ms, so it must be set before the first command is
    // queued.
    routes.timing.routeCommandTimeout = 250ms;
    int call = 0;
    // `call` is only read and written by the runner, and commands run one at a time.
    routes.runner.SetAnswer([&call](const Argv&) -> CommandResult {
        switch (call++) {
            case 0:
                return Outcome(CommandResult::Outcome::Exited, 2);
            case 1:
                return Outcome(CommandResult::Outcome::TimedOut);
            case 2:
                return Outcome(CommandResult::Outcome::FailedToStart, 0, "No such file");
            case 3:
                return Outcome(CommandResult::Outcome::Signalled, 9);
            case 4:
                throw std::runtime_error("out of memory");
            default:
                return Success();
        }
    });
    routes.manager.DeleteDefaultRoute(0);
    routes.manager.DeleteDefaultRoute(4);
    routes.manager.ArpDeleteDefault();
    routes.manager.AddDefaultRoute(1, 1);
    routes.manager.AddDefaultRoute(2, 1);
    routes.manager.AddDefaultRoute(0, 1);
    ASSERT_TRUE(routes.manager.WaitIdle(10s));

    EXPECT_EQ(routes.runner.Commands(),
              (std::vector<Argv>{{"ip", "route", "del", "default", "via", "10.0.1.1"},
                                 FlushArgv,
                                 {"ip", "neigh", "flush", "to", "10.0.3.1"},
                                 AddArgv(Gw2),
                                 AddArgv(GwGsm),
                                 AddArgv(Gw1)}));
    EXPECT_EQ(routes.Traces(),
              (std::vector<std::string>{
                  "Ош. команды \"ip route del default via 10.0.1.1\": код 2.",
                  "Ош. команды \"ip route flush exact 0.0.0.0/0\": нет ответа за 250 мс, "
                  "процесс снят.",
                  "Ош. запуска команды \"ip neigh flush to 10.0.3.1\": No such file",
                  "Ош. команды \"ip route replace default via 10.0.2.1 metric 1\": прервана "
                  "сигналом 9.",
                  "Ош. запуска команды \"ip route replace default via 192.168.8.1 metric 1\": "
                  "out of memory"}));
}

// The callers are the window's timers: they must return while a command still runs.
TEST(RouteQueue, CommandsRunOneAtATimeOffTheCallersThread) {
    Routes routes;
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    // Every command blocks until `open` is set; the 30 s bound keeps a broken test from hanging
    // forever.
    routes.runner.SetAnswer([&](const Argv&) {
        std::unique_lock lock(gate);
        opened.wait_for(lock, 30s, [&] { return open; });
        return Success();
    });

    routes.manager.DeleteDefaultRoute(4);
    routes.manager.AddDefaultRoute(1, 1);
    routes.manager.RouteGsmSubnet();
    // Waits until the first command is inside the runner and held at the gate.
    ASSERT_TRUE(routes.runner.WaitForCount(1));
    // The first command is held; the others wait behind it, and the caller is free.
    EXPECT_EQ(routes.runner.Commands().size(), 1u);
    // A zero wait reports that the queue is not yet drained.
    EXPECT_FALSE(routes.manager.WaitIdle(0ms));
    // All four command lines are already logged while only one command has reached the runner, so
    // lines are shown when queued, not when run.
    EXPECT_EQ(routes.Shown().size(), 4u);
    {
        std::lock_guard guard(gate);
        // Set under the gate mutex so the blocked answer cannot miss the change between its check
        // and its wait.
        open = true;
    }
    opened.notify_all();
    ASSERT_TRUE(routes.manager.WaitIdle(10s));

    EXPECT_EQ(routes.runner.Commands(),
              (std::vector<Argv>{FlushArgv, AddArgv(Gw2), SubnetDeleteArgv, SubnetAddArgv}));
    // Every command ran on a thread other than the test's.
    for (const std::thread::id id : routes.runner.Threads()) {
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

// A standalone queue is destroyed while four commands still wait. After its scope ends, all five
// must have run, in push order.
TEST(RouteQueue, ClosingRunsWhatIsStillQueued) {
    LinkOptions options;
    test::RecordingNotifier notifier;
    Timing timing;
    LinkLog log(options, notifier, timing);
    RecordingRunner runner;
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    runner.SetAnswer([&](const Argv&) {
        std::unique_lock lock(gate);
        opened.wait_for(lock, 30s, [&] { return open; });
        return Success();
    });
    std::vector<Argv> expected;
    {
        // Destroyed at the end of this block, before the check below. The runner, log and gate it
        // uses are declared earlier and outlive it.
        RouteCommandQueue queue(runner, log);
        for (int i = 0; i < 5; ++i) {
            expected.push_back(
                {"ip", "route", "replace", "default", "via", Gw1, "metric", std::to_string(i)});
            queue.Push(expected.back());
        }
        ASSERT_TRUE(runner.WaitForCount(1));
        // Shutdown starts while the first command runs and four wait behind it.
        queue.RequestStop();
        {
            std::lock_guard guard(gate);
            open = true;
        }
        // Released only after RequestStop, so the four queued commands are taken after a stop has
        // been requested.
        opened.notify_all();
    }  // a route change half done would leave no default route at all
    EXPECT_EQ(runner.Commands(), expected);
}

// Accepted text is exactly four dot-separated decimal groups, each 0–255, with no leading zero
// except a lone "0", and no blanks, sign, suffix or prefix.
TEST(Ipv4Text, AcceptsOnlyPlainDottedAddresses) {
    for (const char* good : {"0.0.0.0", "10.0.3.1", "255.255.255.255", "192.168.8.0"}) {
        EXPECT_TRUE(IsIpv4Text(good)) << good;
    }
    for (const char* bad : {"", ".", "1.2.3", "1.2.3.4.", ".1.2.3.4", "1..2.3", "256.1.1.1",
                            "1.2.3.4 ", " 1.2.3.4", "01.2.3.4", "1.2.3.04", "1.2.3.4/24",
                            "-1.2.3.4", "1.2.3.1000", "a.b.c.d", "1234.1.1.1"}) {
        EXPECT_FALSE(IsIpv4Text(bad)) << bad;
    }
}

}  // namespace
}  // namespace kv
