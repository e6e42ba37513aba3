// The service commands against a simulated panel over real UDP on loopback: the server's link
// with its dispatcher, the panel registered and served on a thread of its own, the routines run
// on the test's thread as on a servicing window's. What the panel received, what the message
// list shows, and what the routines leave behind.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/service_codes.h"
#include "service/service_commands.h"
#include "service/service_context.h"
#include "service/service_exchange.h"
#include "service/service_frame.h"
#include "service/service_texts.h"
#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/panel_mirror.h"
#include "tests/support/recording_reporter.h"
#include "tests/support/sim_panel.h"
#include "tests/support/sim_panel_runner.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Kind = ServiceFault::Kind;
using Lines = std::vector<std::string>;
namespace text = service::text;

ServiceFault Fault(Kind kind) {
    ServiceFault fault;
    fault.kind = kind;
    return fault;
}

// The answer to this try goes out when the next try arrives.
ServiceFault HeldForNextTry() {
    ServiceFault fault;
    fault.untilNextRequest = true;
    return fault;
}

Lines Times(const std::string& line, int count) {
    return Lines(static_cast<std::size_t>(count), line);
}

Lines Join(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Lines ConnectionLost = {text::ConnectionLost, text::TryAgain};

// What the panel does and how long the server waits, for one case of a table.
struct PanelPlan {
    std::function<void(SimPanel&)> setUp{};  // changes to a fresh service state
    std::vector<ServiceFault> faults{};      // one per request, in order
    ServiceFault always{};                   // after them
    std::chrono::milliseconds wait{0};       // every wait; 0: the production waits
};

class ServiceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server->options.RegistrationActive = 1;
        const Exchange registration = panel.Register();
        ASSERT_TRUE(registration.Ok()) << Describe(registration);
        server->service.SelectedSlot = registration.slot;
        runner.emplace(panel);
    }

    // Waits for panels that answer are the real ones: only bounds. A silent panel is waited
    // for with short ones.
    void ShortWaits(std::chrono::milliseconds reply = 150ms) {
        timing.serviceReplyWait = reply;
        timing.versionReplyWait = reply;
        timing.serviceStepPause = 10ms;
    }

    template <class Use>
    decltype(auto) Panel(Use&& use) {
        return runner->With(std::forward<Use>(use));
    }
    void Plan(std::vector<ServiceFault> faults, ServiceFault always = {}) {
        Panel([&](SimPanel& p) {
            p.PlanServiceFaults(std::move(faults));
            p.ServiceFaultAlways(always);
        });
    }
    // A fresh panel service state, requests and faults, the waits and a clear reporter.
    void Prepare(const PanelPlan& plan) {
        Panel([&](SimPanel& p) {
            p.ClearServiceRequests();
            p.Service() = PanelServiceState{};
            if (plan.setUp) plan.setUp(p);
        });
        Plan(plan.faults, plan.always);
        timing = Timing{};
        if (plan.wait.count() > 0) ShortWaits(plan.wait);
        reporter.Clear();
        reporter.debugMode = false;
        reporter.onProcessMessages = nullptr;
        server->service.AbortFlag = 0;
    }
    // True once no answer is held back any more and the server has taken in every answer sent:
    // a late one must not reach the next case. The panel's datagrams reach the server in order,
    // so an acknowledged keep-alive comes after all of them.
    bool AnswersDelivered() {
        if (!WaitUntil([&] {
                return Panel([](SimPanel& p) { return p.PendingServiceAnswers(); }) == 0;
            })) {
            return false;
        }
        return Panel([&](SimPanel& p) { return p.SendKeepAlive(++keepAliveSeq_).Ok(); });
    }
    // The requests the panel received, once there are at least `expected`: a routine may end
    // before its last request has arrived (an abort ends the wait at once).
    std::vector<ServiceRequest> Requests(std::size_t expected = 0) {
        WaitUntil([&] {
            return Panel([](SimPanel& p) { return p.ServiceRequests().size(); }) >= expected;
        });
        return Panel([](SimPanel& p) { return p.ServiceRequests(); });
    }
    // The marker and command of each request the panel received, as "EF 01".
    std::vector<std::string> Received(std::size_t expected) {
        std::vector<std::string> out;
        for (const ServiceRequest& request : Requests(expected)) {
            EXPECT_TRUE(request.why.empty()) << request.why;
            out.push_back(Hex(ByteString{request.plain[0], request.plain[3]}));
        }
        return out;
    }

    LinkServer server;
    SimPanel panel{VectorSessionConfig(server.Port(0))};
    std::optional<SimPanelRunner> runner;
    Timing timing;  // the production waits unless a test shortens them
    RecordingReporter reporter;
    service::ServiceContext context{server.link(), timing, reporter};
    std::uint8_t keepAliveSeq_ = 0;
};

TEST_F(ServiceCommandsTest, RequestsReachThePanelByteForByte) {
    ASSERT_TRUE(service::QueryVersions(context));
    ASSERT_TRUE(service::ReadIdent(context).has_value());
    ASSERT_TRUE(service::CheckUserPassword(context, "admin", "12345"));
    ASSERT_TRUE(service::WriteIdent(context, 12345));

    const std::vector<ServiceRequest> requests = Requests();
    std::vector<std::string> plain;
    for (const ServiceRequest& request : requests) {
        EXPECT_TRUE(request.why.empty()) << request.why;
        plain.push_back(Hex(request.plain));
    }
    EXPECT_EQ(plain, (std::vector<std::string>{
                         "FE 03 55 15 AA", "EF 03 55 04 DE", "EF 08 55 01 61 64 6D 69 6E 9D",
                         "EF 08 55 02 31 32 33 34 35 0A", "E9 05 55 06 39 30 C4"}));
    ASSERT_EQ(requests.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(requests[i].enciphered);
        EXPECT_EQ(requests[i].datagram, requests[i].plain);  // L+2 bytes, nothing more
    }
    EXPECT_TRUE(requests[4].enciphered);
    EXPECT_EQ(requests[4].datagram.size(), 10u);  // two 4-byte blocks
    EXPECT_EQ(Panel([](SimPanel& p) { return p.Service().ident; }), 12345);
}

TEST_F(ServiceCommandsTest, EveryEncipheredTryTakesTheNextSendCounter) {
    ShortWaits();
    Plan({}, Fault(Kind::Silent));
    std::uint32_t before;
    {
        TableAccess table = server->table.Access();
        before = table[server->service.SelectedSlot].C_iTransm;
    }
    EXPECT_FALSE(service::WriteIdent(context, 12345));
    EXPECT_FALSE(service::SetNewUserPassword(context, "admin2", "54321"));
    EXPECT_FALSE(service::EnableWeb(context));

    const std::vector<ServiceRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 9u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_TRUE(requests[i].why.empty()) << requests[i].why;
        EXPECT_TRUE(requests[i].enciphered);
        EXPECT_EQ(requests[i].counter, before + i) << "try " << i;
        if (i > 0) {
            EXPECT_NE(requests[i].datagram, requests[i - 1].datagram);
        }
    }
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Hex(requests[i].plain), "E9 05 55 06 39 30 C4");
    TableAccess table = server->table.Access();
    EXPECT_EQ(table[server->service.SelectedSlot].C_iTransm, before + 9);
}

struct CredentialsCase {
    const char* name;
    PanelPlan plan{};
    bool debug = false;
    std::uint8_t abortWhileAwaiting = 0;  // "Прервать" during the wait for this code
    bool result = false;
    Lines lines{};
    std::vector<std::string> received{};
    int progress = 0;
};

TEST_F(ServiceCommandsTest, CheckUserPassword) {
    const Lines silence = {"Повтор пакета N-1", "Повтор пакета N-2", "Повтор пакета N-3",
                           text::TriesGivenUp};
    const std::vector<CredentialsCase> cases = {
        {.name = "accepted, debug",
         .debug = true,
         .result = true,
         .lines = {text::UserMatched, text::PasswordMatched},
         .received = {"EF 01", "EF 02"},
         .progress = 10},
        {.name = "accepted",
         .result = true,
         .lines = {},
         .received = {"EF 01", "EF 02"},
         .progress = 10},
        {.name = "user refused",
         .plan = {.setUp = [](SimPanel& p) { p.Service().user = Bytes("61"); }},
         .debug = true,
         .lines = {text::WrongCredentials},
         .received = {"EF 01"},
         .progress = 1},
        {.name = "password refused",
         .plan = {.setUp = [](SimPanel& p) { p.Service().password = Bytes("31"); }},
         .lines = {text::WrongCredentials},
         .received = {"EF 01", "EF 02"},
         .progress = 1},
        {.name = "silence",
         .plan = {.always = Fault(Kind::Silent), .wait = 150ms},
         .debug = true,
         .lines = silence,
         .received = {"EF 01", "EF 01", "EF 01"},
         .progress = 3},
        {.name = "silence to the password",
         .plan = {.faults = {Fault(Kind::None)}, .always = Fault(Kind::Silent), .wait = 150ms},
         .debug = true,
         .lines = Join({{text::UserMatched}, silence}),
         .received = {"EF 01", "EF 02", "EF 02", "EF 02"},
         .progress = 1},
        {.name = "wrong marker",
         .plan = {.faults = {Fault(Kind::WrongMarker)}},
         .debug = true,
         .lines = {text::WrongFormat},
         .received = {"EF 01"},
         .progress = 1},
        // The dispatcher drops these two: a silence.
        {.name = "wrong byte 2",
         .plan = {.faults = {Fault(Kind::WrongTag)}, .wait = 1000ms},
         .debug = true,
         .result = true,
         .lines = {"Повтор пакета N-1", text::UserMatched, text::PasswordMatched},
         .received = {"EF 01", "EF 01", "EF 02"},
         .progress = 10},
        {.name = "wrong CRC",
         .plan = {.faults = {Fault(Kind::WrongCrc)}, .wait = 1000ms},
         .result = true,
         .lines = {"Повтор пакета N-1"},
         .received = {"EF 01", "EF 01", "EF 02"},
         .progress = 10},
        {.name = "late answer to try 1 ends try 2",
         .plan = {.faults = {HeldForNextTry(), Fault(Kind::Silent)}, .wait = 1000ms},
         .debug = true,
         .result = true,
         .lines = {"Повтор пакета N-1", text::UserMatched, text::PasswordMatched},
         .received = {"EF 01", "EF 01", "EF 02"},
         .progress = 10},
        {.name = "abort while the name is awaited",
         .plan = {.always = Fault(Kind::Silent)},
         .debug = true,
         .abortWhileAwaiting = service::CmdCheckUser,
         .lines = {},
         .received = {"EF 01"},
         .progress = 1},
        {.name = "abort while the password is awaited",
         .plan = {.faults = {Fault(Kind::None)}, .always = Fault(Kind::Silent)},
         .abortWhileAwaiting = service::CmdCheckPassword,
         .lines = {text::Interrupted},
         .received = {"EF 01", "EF 02"},
         .progress = 1},
    };
    for (const CredentialsCase& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.plan);
        reporter.debugMode = c.debug;
        reporter.onProcessMessages = [&] {
            if (c.abortWhileAwaiting != 0 &&
                server->service.AwaitedReply.load() == c.abortWhileAwaiting) {
                server->service.AbortFlag = 1;
            }
        };

        EXPECT_EQ(service::CheckUserPassword(context, "admin", "12345"), c.result);
        EXPECT_EQ(reporter.lines, c.lines);
        EXPECT_EQ(Received(c.received.size()), c.received);
        EXPECT_EQ(reporter.progress1Max, 10);
        EXPECT_EQ(reporter.progress1, c.progress);
        ASSERT_TRUE(AnswersDelivered());
    }
}

TEST_F(ServiceCommandsTest, CredentialsTravelInCodePage1251) {
    Panel([](SimPanel& p) {
        p.Service().user = Bytes("CE EF E5 F0 E0 F2 EE F0");   // Оператор
        p.Service().password = Bytes("EF E0 F0 EE EB FC 31");  // пароль1
    });
    EXPECT_TRUE(service::CheckUserPassword(context, "Оператор", "пароль1"));
    EXPECT_TRUE(service::SetNewUserPassword(context, "Диспетчер", "ПАРОЛЬ"));
    const PanelServiceState state = Panel([](SimPanel& p) { return p.Service(); });
    EXPECT_EQ(Hex(state.user), "C4 E8 F1 EF E5 F2 F7 E5 F0");
    EXPECT_EQ(Hex(state.password), "CF C0 D0 CE CB DC");
}

TEST_F(ServiceCommandsTest, CheckUserPasswordWaitsTheProductionTimes) {
    reporter.debugMode = true;
    ASSERT_TRUE(service::CheckUserPassword(context, "admin", "12345"));
    // ProgressBar2 is set up once per wait: the name, the step pause, the password.
    EXPECT_EQ(reporter.waits, (std::vector<int>{15000, 100, 15000}));
}

TEST_F(ServiceCommandsTest, SetNewUserPassword) {
    struct Case {
        const char* name;
        PanelPlan plan{};
        bool debug = false;
        bool abort = false;  // "Прервать" during the wait for the new name
        bool result = false;
        Lines lines{};
        std::vector<std::string> received{};
    };
    const std::vector<Case> cases = {
        {.name = "taken, debug",
         .debug = true,
         .result = true,
         .lines = {text::NewUserTaken, text::NewPasswordTaken},
         .received = {"E9 04", "E9 05"}},
        {.name = "taken",
         .result = true,
         .lines = {text::NewPasswordTaken},
         .received = {"E9 04", "E9 05"}},
        {.name = "silence",
         .plan = {.always = Fault(Kind::Silent), .wait = 150ms},
         .debug = true,
         .lines = Join({Times(text::NoAnswerNewUser, 3), ConnectionLost}),
         .received = {"E9 04", "E9 04", "E9 04"}},
        {.name = "silence to the password",
         .plan = {.faults = {Fault(Kind::None)}, .always = Fault(Kind::Silent), .wait = 150ms},
         .lines = Join({Times(text::NoAnswerNewPassword, 3), ConnectionLost}),
         .received = {"E9 04", "E9 05", "E9 05", "E9 05"}},
        // An answer that fails the check: the next try, without a line.
        {.name = "enciphered answer",
         .plan = {.faults = {Fault(Kind::WrongMarker)}},
         .debug = true,
         .result = true,
         .lines = {text::NewUserTaken, text::NewPasswordTaken},
         .received = {"E9 04", "E9 04", "E9 05"}},
        // The dispatcher passes on no refusal of 0x04: a silence.
        {.name = "refused",
         .plan = {.faults = {Fault(Kind::Refuse)}, .wait = 1000ms},
         .result = true,
         .lines = {text::NoAnswerNewUser, text::NewPasswordTaken},
         .received = {"E9 04", "E9 04", "E9 05"}},
        {.name = "abort",
         .plan = {.always = Fault(Kind::Silent)},
         .debug = true,
         .abort = true,
         .lines = {},
         .received = {"E9 04"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.plan);
        reporter.debugMode = c.debug;
        reporter.onProcessMessages = [&] {
            if (c.abort && server->service.AwaitedReply.load() == service::CmdSetUser) {
                server->service.AbortFlag = 1;
            }
        };

        EXPECT_EQ(service::SetNewUserPassword(context, "admin2", "54321"), c.result);
        EXPECT_EQ(reporter.lines, c.lines);
        EXPECT_EQ(Received(c.received.size()), c.received);
        if (c.result) {
            const PanelServiceState state = Panel([](SimPanel& p) { return p.Service(); });
            EXPECT_EQ(Hex(state.user), "61 64 6D 69 6E 32");
            EXPECT_EQ(Hex(state.password), "35 34 33 32 31");
            EXPECT_EQ(reporter.progress1Max, 10);
            EXPECT_EQ(reporter.progress1, 10);
        }
        if (c.received.size() == 2) {
            // The opening pause, then the two answers.
            EXPECT_EQ(reporter.waits, (std::vector<int>{100, 15000, 15000}));
        }
        ASSERT_TRUE(AnswersDelivered());
    }
}

enum class Routine { ReadIdent, WriteIdent, EnableWeb, QueryVersions };

struct Outcome {
    bool ok = false;
    std::optional<std::uint16_t> ident;
};

Outcome RunRoutine(Routine routine, service::ServiceContext& context) {
    switch (routine) {
        case Routine::ReadIdent: {
            const std::optional<std::uint16_t> ident = service::ReadIdent(context);
            return {ident.has_value(), ident};
        }
        case Routine::WriteIdent:
            return {service::WriteIdent(context, 12345), std::nullopt};
        case Routine::EnableWeb:
            return {service::EnableWeb(context), std::nullopt};
        case Routine::QueryVersions:
            return {service::QueryVersions(context), std::nullopt};
    }
    return {};
}

void Ident54321(SimPanel& panel) {
    panel.Service().ident = 54321;
}

std::function<void(SimPanel&)> Versions(const std::string& hex) {
    return [hex](SimPanel& panel) { panel.Service().versions = Bytes(hex); };
}

TEST_F(ServiceCommandsTest, SingleRequestCommands) {
    const std::string versionShort = "N-версии 87J60->7, 4620->9";
    struct Case {
        const char* name;
        Routine routine;
        PanelPlan plan{};
        bool abortBefore = false;  // AbortFlag already set when the routine starts
        bool abortDuring = false;  // "Прервать" during the first wait
        bool ok = false;
        Lines lines{};
        std::size_t requests = 1;
        std::uint8_t abortAfter = 0;  // AbortFlag when the routine has ended
        std::uint8_t chipType = 7;    // MainChipType afterwards (7 before)
        std::vector<int> waits{};     // checked when not empty
    };
    const std::vector<Case> cases = {
        {.name = "ident read",
         .routine = Routine::ReadIdent,
         .plan = {.setUp = Ident54321},
         .ok = true,
         .lines = {text::IdentRead},
         .waits = {15000}},
        {.name = "ident read, silence",
         .routine = Routine::ReadIdent,
         .plan = {.always = Fault(Kind::Silent), .wait = 150ms},
         .lines = Join({Times(text::NoAnswerIdent, 3), ConnectionLost}),
         .requests = 3},
        // Abort is not looked at: every wait ends at once and each try fails.
        {.name = "ident read, aborted before",
         .routine = Routine::ReadIdent,
         .abortBefore = true,
         .lines = Join({Times(text::NoAnswerIdent, 3), ConnectionLost}),
         .requests = 3,
         .abortAfter = 1,
         .waits = {15000, 15000, 15000}},
        {.name = "ident read, plain answer, then a good one",
         .routine = Routine::ReadIdent,
         .plan = {.setUp = Ident54321, .faults = {Fault(Kind::WrongMarker)}},
         .ok = true,
         .lines = {text::IdentRead},
         .requests = 2},
        {.name = "ident read, byte 2 wrong, then a good one",
         .routine = Routine::ReadIdent,
         .plan = {.setUp = Ident54321, .faults = {Fault(Kind::WrongTag)}},
         .ok = true,
         .lines = {text::IdentRead},
         .requests = 2},
        {.name = "ident write",
         .routine = Routine::WriteIdent,
         .ok = true,
         .lines = {text::IdentWritten},
         .waits = {15000}},
        {.name = "ident write, silence",
         .routine = Routine::WriteIdent,
         .plan = {.always = Fault(Kind::Silent), .wait = 150ms},
         .lines = Join({Times(text::NoAnswerNewUser, 3), ConnectionLost}),
         .requests = 3},
        {.name = "ident write, aborted before",
         .routine = Routine::WriteIdent,
         .abortBefore = true,
         .lines = Join({Times(text::NoAnswerNewUser, 3), ConnectionLost}),
         .requests = 3,
         .abortAfter = 1},
        {.name = "WEB on",
         .routine = Routine::EnableWeb,
         .ok = true,
         .lines = {text::WebOn},
         .waits = {15000}},
        {.name = "WEB on, silence",
         .routine = Routine::EnableWeb,
         .plan = {.always = Fault(Kind::Silent), .wait = 150ms},
         .lines = Join({Times(text::NoAnswerWeb, 3), ConnectionLost}),
         .requests = 3,
         .abortAfter = 1},
        {.name = "WEB on, enciphered answer, then a good one",
         .routine = Routine::EnableWeb,
         .plan = {.faults = {Fault(Kind::WrongMarker)}},
         .ok = true,
         .lines = {text::WebOn},
         .requests = 2},
        {.name = "WEB on, aborted",
         .routine = Routine::EnableWeb,
         .plan = {.always = Fault(Kind::Silent)},
         .abortDuring = true,
         .lines = {},
         .abortAfter = 1},
        {.name = "versions, short",
         .routine = Routine::QueryVersions,
         .ok = true,
         .lines = {versionShort},
         .chipType = 0,
         .waits = {8000}},
        {.name = "versions, long",
         .routine = Routine::QueryVersions,
         .plan = {.setUp = Versions("02 05 01 03 00 01")},
         .ok = true,
         .lines = {"N-версии 87J60->2.1; 67k22->5.3"},
         .chipType = 1},
        {.name = "versions, 46k22",
         .routine = Routine::QueryVersions,
         .plan = {.setUp = Versions("02 05 01 03 00 02")},
         .ok = true,
         .lines = {"N-версии 87J60->2.1; 46k22->5.3"},
         .chipType = 2},
        {.name = "versions, unknown chip",
         .routine = Routine::QueryVersions,
         .plan = {.setUp = Versions("02 05 01 03 00 03")},
         .ok = true,
         .lines = {"N-версии 87J60->2.1; Ош1"},
         .chipType = 3},
        {.name = "versions, another length",
         .routine = Routine::QueryVersions,
         .plan = {.setUp = Versions("01 02 03 04")},
         .ok = true,
         .lines = {},
         .chipType = 0},
        {.name = "versions, silence",
         .routine = Routine::QueryVersions,
         .plan = {.always = Fault(Kind::Silent), .wait = 150ms},
         .lines = Join({Times(text::NoAnswerVersions, 3), ConnectionLost}),
         .requests = 3,
         .abortAfter = 1},
        {.name = "versions, enciphered answer, then a good one",
         .routine = Routine::QueryVersions,
         .plan = {.faults = {Fault(Kind::WrongMarker)}},
         .ok = true,
         .lines = {versionShort},
         .requests = 2,
         .chipType = 0},
        {.name = "versions, aborted",
         .routine = Routine::QueryVersions,
         .plan = {.always = Fault(Kind::Silent)},
         .abortDuring = true,
         .lines = {},
         .abortAfter = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.plan);
        reporter.onProcessMessages = [&] {
            if (c.abortDuring) server->service.AbortFlag = 1;
        };
        server->service.AbortFlag = c.abortBefore ? 1 : 0;
        context.MainChipType = 7;

        const Outcome outcome = RunRoutine(c.routine, context);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(reporter.lines, c.lines);
        EXPECT_EQ(Requests(c.requests).size(), c.requests);
        EXPECT_EQ(server->service.AbortFlag.load(), c.abortAfter);
        EXPECT_EQ(context.MainChipType, c.chipType);
        if (!c.waits.empty()) {
            EXPECT_EQ(reporter.waits, c.waits);
        }
        if (c.abortBefore) {
            EXPECT_EQ(reporter.pumps, 0u);  // no wait ever ran
        }

        const PanelServiceState state = Panel([](SimPanel& p) { return p.Service(); });
        if (c.routine == Routine::ReadIdent && c.ok) {
            EXPECT_EQ(outcome.ident, 54321);
        }
        // A panel takes the new ident even when its answer goes astray.
        if (c.routine == Routine::WriteIdent) {
            EXPECT_EQ(state.ident, 12345);
        }
        if (c.routine == Routine::EnableWeb && c.ok) {
            // The first two bytes of the working key last set up: this panel's own, which the
            // panel knows without the server's help.
            const SimPanelState own = Panel([](SimPanel& p) { return p.State(); });
            const PanelNumber number = Panel([](SimPanel& p) { return p.Config().number; });
            EXPECT_EQ(Hex(state.webKey),
                      Hex(ByteString{static_cast<std::uint8_t>(own.key[0] ^ number[0]),
                                     static_cast<std::uint8_t>(own.key[1] ^ number[1])}));
        }
        ASSERT_TRUE(AnswersDelivered());
    }
}

TEST_F(ServiceCommandsTest, TheLongVersionAnswerIsTheKnownFrame) {
    Panel([](SimPanel& p) { p.Service().versions = Bytes("02 05 01 03 00 01"); });
    ASSERT_TRUE(service::QueryVersions(context));
    const std::vector<ServiceRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Hex(requests[0].answerPlain), "EF 09 55 15 02 05 01 03 00 01 94");
    EXPECT_EQ(Hex(server->service.ReplyFrame().data(), 11), "EF 09 55 15 02 05 01 03 00 01 94");

    Panel([](SimPanel& p) { p.Service().versions = Bytes("07 09"); });
    ASSERT_TRUE(service::QueryVersions(context));
    EXPECT_EQ(Hex(Requests().back().answerPlain), "EF 05 55 15 07 09 0B");
}

TEST_F(ServiceCommandsTest, AFailedVersionQueryKeepsTheChipType) {
    Panel([](SimPanel& p) { p.Service().versions = Bytes("02 05 01 03 00 01"); });
    ASSERT_TRUE(service::QueryVersions(context));
    EXPECT_EQ(context.MainChipType, 1);

    ShortWaits();
    Plan({}, Fault(Kind::Silent));
    EXPECT_FALSE(service::QueryVersions(context));
    EXPECT_EQ(server->service.AbortFlag.load(), 1);
    EXPECT_EQ(context.MainChipType, 1);
}

// The answer is let in between the send and the wait: it must still end that wait.
TEST_F(ServiceCommandsTest, AnAnswerThatArrivesBeforeTheWaitBeginsIsKept) {
    struct Case {
        const char* name;
        std::function<bool()> run;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"check", [&] { return service::CheckUserPassword(context, "admin", "12345"); }, 2},
        {"change", [&] { return service::SetNewUserPassword(context, "admin2", "54321"); }, 2},
        {"ident read", [&] { return service::ReadIdent(context).has_value(); }, 1},
        {"ident write", [&] { return service::WriteIdent(context, 7); }, 1},
        {"WEB on", [&] { return service::EnableWeb(context); }, 1},
        {"versions", [&] { return service::QueryVersions(context); }, 1},
    };
    // Short waits: a kept answer needs none, a lost one fails the case quickly.
    ShortWaits(300ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel([](SimPanel& p) {
            p.ClearServiceRequests();
            p.Service() = PanelServiceState{};
        });
        reporter.Clear();
        server->service.AbortFlag = 0;
        const std::uint64_t handledBefore = server.Handled();
        std::size_t sent = 0;
        context.onRequestSent = [&] {
            ++sent;
            // The panel answers each request once; wait until the server has handled them all.
            EXPECT_TRUE(server.WaitHandled(handledBefore + sent));
        };
        EXPECT_TRUE(c.run());
        EXPECT_EQ(sent, c.requests);
        EXPECT_EQ(Requests(c.requests).size(), c.requests);
        for (const std::string& line : reporter.lines) {
            EXPECT_EQ(line.find("Нет ответа"), std::string::npos) << line;
            EXPECT_EQ(line.find("Повтор"), std::string::npos) << line;
        }
    }
    context.onRequestSent = nullptr;
}

// Another host from the panel's port, or the panel's host from another port, answers each request
// before the panel does, with what it would have the server believe (the user and password
// accepted, other versions): none of it is taken. A panel that answers, later, is heard (here it
// refuses the password); a silent one makes each step time out with its usual lines.
TEST_F(ServiceCommandsTest, AStrangerAnsweringFirstIsNotHeard) {
    UdpPeer otherHost("127.0.0.2", panel.LocalPort());
    UdpPeer otherPort;
    const auto says = [](std::uint8_t awaited) {
        switch (awaited) {
            case service::CmdCheckUser:
                return WithLengthAndCrc(Bytes("EF 00 55 01"));
            case service::CmdCheckPassword:
                return WithLengthAndCrc(Bytes("EF 00 55 02"));
            default:  // the versions of a 46k22 panel
                return WithLengthAndCrc(Bytes("EF 00 55 15 09 08 07 06 00 02"));
        }
    };
    ServiceFault late;
    late.delay = 300ms;  // long after the stranger's answer has been handled
    const Lines silence = {"Повтор пакета N-1", "Повтор пакета N-2", "Повтор пакета N-3",
                           text::TriesGivenUp};
    struct Case {
        const char* name;
        bool versions;  // the version query, else the password check
        bool panelSilent;
        bool result;
        Lines lines;
    };
    const Case cases[] = {
        {"password check, the panel refuses", false, false, false, {text::WrongCredentials}},
        {"password check, the panel is silent", false, true, false, silence},
        {"version query, the panel answers",
         true,
         false,
         true,
         {"N-версии 87J60->2.1; 67k22->5.3"}},
        {"version query, the panel is silent", true, true, false,
         Join({Times(text::NoAnswerVersions, 3), ConnectionLost})},
    };
    for (UdpPeer* stranger : {&otherHost, &otherPort}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (stranger == &otherHost ? ", another host" : ", another port"));
            Prepare(
                {.setUp = [](SimPanel& p) { p.Service().versions = Bytes("02 05 01 03 00 01"); },
                 .always = c.panelSilent ? Fault(Kind::Silent) : late,
                 .wait = c.panelSilent ? 150ms : 0ms});
            context.MainChipType = 0;
            int answered = 0;
            context.onRequestSent = [&] {
                const std::uint64_t before = server.Handled();
                stranger->SendTo(server.Port(0), says(server->service.AwaitedReply.load()));
                EXPECT_TRUE(server.WaitHandled(before + 1));
                ++answered;
            };

            const bool result = c.versions ? service::QueryVersions(context)
                                           : service::CheckUserPassword(context, "admin", "wrong");
            context.onRequestSent = nullptr;
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(reporter.lines, c.lines);
            EXPECT_EQ(context.MainChipType, c.result ? 1 : 0);
            EXPECT_EQ(answered, c.panelSilent ? 3 : (c.versions ? 1 : 2));
            ASSERT_TRUE(AnswersDelivered());
        }
    }
}

TEST_F(ServiceCommandsTest, NoDeviceAtTheSelectedSlotSendsNothingAndWaitsForNothing) {
    server->service.SelectedSlot = 4000;
    EXPECT_FALSE(service::CheckUserPassword(context, "admin", "12345"));
    EXPECT_EQ(reporter.lines, (Lines{"Повтор пакета N-1", "Повтор пакета N-2", "Повтор пакета N-3",
                                     text::TriesGivenUp}));
    reporter.Clear();
    EXPECT_FALSE(service::QueryVersions(context));
    EXPECT_EQ(reporter.lines, Join({Times(text::NoAnswerVersions, 3), ConnectionLost}));
    EXPECT_EQ(server->service.AbortFlag.load(), 1);
    EXPECT_EQ(reporter.pumps, 0u);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(server->service.AwaitedReply.load(), 0);
}

// Only a request that awaits an answer leaves its address to be heard from, and only until its
// wait ends: the channel test's closing acknowledgement and the chip reset await nothing.
TEST_F(ServiceCommandsTest, OnlyARequestThatAwaitsAnAnswerIsHeardFromWhereItWent) {
    ShortWaits();
    std::string ip;
    std::uint16_t port = 0;
    {
        TableAccess table = server->table.Access();
        ip = IpText(table[server->service.SelectedSlot]);
        port = table[server->service.SelectedSlot].C_Port;
    }
    const auto heard = [&] {
        return server->service.peers.RequestWentTo(server->service.SelectedSlot, ip, port,
                                                   ServicePeers::Clock::now());
    };
    const Frame request = service::ServiceFrame(MarkerPlain, 0x00);
    for (const std::uint8_t awaited : {std::uint8_t{0}, std::uint8_t{0x0A}}) {
        SCOPED_TRACE(static_cast<int>(awaited));
        ASSERT_TRUE(service::SendRequest(context, server->service.SelectedSlot, request, awaited));
        EXPECT_EQ(heard(), awaited != 0);
        service::WaitReply(context, 20ms);
        EXPECT_FALSE(heard());
    }
}

// A routine sends to the panel it was started for, even when another panel has been selected
// since: the request is that panel's. Its answer, from exactly where the request went, is no
// answer for the panel selected now, and is not taken.
TEST_F(ServiceCommandsTest, ARequestIsHeardOnlyForThePanelItWentTo) {
    const std::uint16_t serviced = server->service.SelectedSlot;
    UdpPeer othersAddress;
    const PanelMirror other(server.link(), static_cast<std::uint16_t>(serviced + 1), {9, 9, 9},
                            othersAddress.Port());
    server->service.SelectedSlot = other.slot();
    const Frame request = service::ServiceFrame(MarkerStation, service::CmdReadVersions);
    ASSERT_TRUE(service::SendRequest(context, serviced, request, service::CmdReadVersions));
    EXPECT_EQ(Received(1), std::vector<std::string>{"FE 15"});
    ASSERT_TRUE(AnswersDelivered());
    EXPECT_EQ(server->service.AwaitedReply.load(), service::CmdReadVersions);
    EXPECT_EQ(Hex(server->service.ReplyFrame().data(), 4), "00 00 00 00");

    server->service.AwaitedReply = 0;
    server->service.peers.RequestWaitEnded();
    server->service.SelectedSlot = serviced;
}

// A panel that reaches the server over two paths: between a request and its answer, a keep-alive
// over the other path moves the panel's stored address there. The answer, from exactly where the
// request went, is still the panel's (plain and enciphered requests, plain and enciphered
// answers); the panel's next frame over its first path moves the address back.
TEST_F(ServiceCommandsTest, AnAnswerFromWhereTheRequestWentCountsAfterThePanelMovedPaths) {
    UdpPeer otherPath;
    ServiceFault late;
    late.delay = 300ms;  // long after the keep-alive over the other path has been handled
    struct Case {
        const char* name;
        std::function<bool()> run;
        Lines lines;
    };
    const Case cases[] = {
        {"version query",
         [&] { return service::QueryVersions(context); },
         {"N-версии 87J60->2.1; 67k22->5.3"}},
        {"ident read (an enciphered answer)",
         [&] { return service::ReadIdent(context).has_value(); },
         {"\"Ident\" принят."}},
        {"ident write (an enciphered request)",
         [&] { return service::WriteIdent(context, 4321); },
         {"\"Ident\"-записан."}},
        {"WEB switch-on",
         [&] { return service::EnableWeb(context); },
         {"\"WEB-интерфейс\"- включен"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare({.setUp = [](SimPanel& p) { p.Service().versions = Bytes("02 05 01 03 00 01"); },
                 .always = late});
        // Built before the request, as the panel sends it before its answer: the server takes
        // the panel's counters only forward.
        const ByteString keepAlive = Panel([&](SimPanel& p) {
            return p.BuildLinkDatagram(WithLengthAndCrc(Bytes("E9 00 55 08 01 02 03 05")));
        });
        int moved = 0;
        context.onRequestSent = [&] {
            if (moved++ != 0) return;
            const std::uint64_t before = server.Handled();
            otherPath.SendTo(server.Port(0), keepAlive);
            ASSERT_TRUE(server.WaitHandled(before + 1));
            TableAccess table = server->table.Access();
            EXPECT_EQ(table[server->service.SelectedSlot].C_Port, otherPath.Port());
        };
        EXPECT_TRUE(c.run());
        context.onRequestSent = nullptr;
        EXPECT_EQ(reporter.lines, c.lines);
        EXPECT_EQ(moved, 1) << "the answer to the first request was not taken";
        ASSERT_TRUE(AnswersDelivered());
    }
}

}  // namespace
}  // namespace kv::test
