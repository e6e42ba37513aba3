// The route commands against the real kernel, inside a network namespace made for each test.
// Nothing here touches this machine's own routes: every command runs as `ip -n <namespace>`.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "core/routes.h"
#include "platform/process_runner.h"
#include "tests/support/recording_notifier.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Puts "ip" in front of argv and runs it with a 10-second limit. Only Show passes capture, so it
// is the only caller that reads the command's output.
platform::ProcessResult RunIp(std::vector<std::string> argv, bool capture = false) {
    argv.insert(argv.begin(), "ip");
    return platform::RunProcess(argv, platform::ProcessOptions{10s, capture});
}

// A namespace of our own, deleted again whatever happens to the test.
class TestNamespace {
public:
    TestNamespace() {
        static std::atomic<int> next{0};
        // The counter is static, so it is shared by every instance in the process, and the process
        // id keeps parallel test processes apart. In process 4211, the first two namespaces are
        // "kvtest-4211-0" and "kvtest-4211-1".
        name_ = "kvtest-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
    }
    ~TestNamespace() {
        // The namespace is deleted only when Create succeeded, so a failed add never removes a
        // namespace this object did not make.
        if (created_) RunIp({"netns", "del", name_});
    }
    TestNamespace(const TestNamespace&) = delete;
    TestNamespace& operator=(const TestNamespace&) = delete;

    const std::string& name() const { return name_; }

    bool Create() {
        created_ = RunIp({"netns", "add", name_}).Succeeded();
        return created_;
    }
    bool Ip(std::vector<std::string> args) {
        // "-n NAME" goes first, and RunIp then adds "ip" in front, giving "ip -n NAME link add
        // ...".
        args.insert(args.begin(), {"-n", name_});
        return RunIp(args).Succeeded();
    }
    // Lines of `ip -n NAME <args>`, trailing blanks removed.
    Lines Show(std::vector<std::string> args) {
        args.insert(args.begin(), {"-n", name_});
        std::istringstream text(RunIp(args, true).output);
        Lines lines;
        for (std::string line; std::getline(text, line);) {
            // find_last_not_of returns npos on an all-blank line, and npos + 1 wraps to 0, which
            // erases the whole line. Otherwise only trailing spaces go, so HasRoute can compare
            // whole lines exactly.
            line.erase(line.find_last_not_of(' ') + 1);
            lines.push_back(line);
        }
        return lines;
    }

private:
    std::string name_;
    bool created_ = false;
};

struct Card {
    const char* link;
    const char* address;
    const char* gateway;
};
// Each address lies on its own gateway's /24 network, and kv2's address is the one SetUp gives as
// IpAdrrGsm.
constexpr Card Cards[CardCount] = {{"kv0", "10.20.1.2/24", "10.20.1.1"},
                                   {"kv1", "10.20.2.2/24", "10.20.2.1"},
                                   {"kv2", "192.168.8.20/24", "192.168.8.1"}};

class RouteNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ns_.Create()) {
            GTEST_SKIP() << "cannot create a network namespace (needs root or CAP_SYS_ADMIN)";
        }
        // Each card is one end of a veth pair, up, with the gateway on its network.
        for (const Card& card : Cards) {
            const std::string peer = std::string(card.link) + "p";
            // Missing veth support skips the test rather than failing it, in the same way as a
            // missing namespace.
            if (!ns_.Ip({"link", "add", card.link, "type", "veth", "peer", "name", peer})) {
                GTEST_SKIP() << "cannot create veth interfaces in a namespace";
            }
            ASSERT_TRUE(ns_.Ip({"addr", "add", card.address, "dev", card.link}));
            // Both ends of each veth pair are brought up, so the kernel keeps the connected route
            // that GsmConnected expects.
            ASSERT_TRUE(ns_.Ip({"link", "set", card.link, "up"}));
            ASSERT_TRUE(ns_.Ip({"link", "set", peer, "up"}));
        }
        options_.DebugMode.store(1);
        // manager_ reads settings_ through a lambda that returns a copy on each call, so a test
        // that changes settings_ later, such as GateWay1 below, is seen by the next command.
        settings_.GateWay1 = Cards[0].gateway;
        settings_.GateWay2 = Cards[1].gateway;
        settings_.GateWayGSM = Cards[2].gateway;
        settings_.IpAdrrGsm = "192.168.8.20";
        settings_.SetKarta_11 = settings_.SetKarta_22 = settings_.GSM_Modem = true;
    }

    // Slots 0 to devices-1 are marked used, registered and idle on one card. This is the table
    // state that SelectRouteCard is handed.
    void Registering(int card, int devices) {
        TableAccess access = table_.Access();
        for (int slot = 0; slot < devices; ++slot) {
            access[slot].C_Used = 1;
            access[slot].C_CardReg[card] = 1;
            access[slot].C_CardIdle[card] = 1;
        }
    }

    Lines DefaultRoutes() {
        Lines defaults;
        for (const std::string& line : ns_.Show({"route", "show"})) {
            // rfind with position 0 is a starts-with test, which keeps only lines that begin with
            // "default".
            if (line.rfind("default", 0) == 0) defaults.push_back(line);
        }
        return defaults;
    }
    bool HasRoute(const std::string& route) {
        for (const std::string& line : ns_.Show({"route", "show"})) {
            if (line == route) return true;
        }
        return false;
    }
    Lines Traces() const {
        Lines traces;
        for (const std::string& line : notifier_.LogLines()) {
            // Lines that start with "route " or "arp " are dropped. The first word of every other
            // line is cut off; if a line has no space, find gives npos, npos + 1 is 0, and the
            // whole line is kept.
            if (line.rfind("route ", 0) != 0 && line.rfind("arp ", 0) != 0) {
                traces.push_back(line.substr(line.find(' ') + 1));
            }
        }
        return traces;
    }
    // Commands run on the manager's own thread, so each check must come after Drain has seen the
    // queue empty.
    void Drain() { ASSERT_TRUE(manager_.WaitIdle(60s)); }

    TestNamespace ns_;  // first: deleted after the route thread has finished
    LinkOptions options_;
    test::RecordingNotifier notifier_;
    Timing timing_;
    LinkLog log_{options_, notifier_, timing_};
    // The runner takes ns_.name() during construction, which works only because ns_ is declared,
    // and so built, first.
    IpCommandRunner runner_{ns_.name()};
    RouteSettings settings_;
    std::vector<int> indicators_;
    TBuffClient table_;
    // Declared last, manager_ is destroyed first, before settings_ and indicators_, which its
    // lambdas reach through this.
    RouteManager manager_{options_, log_, runner_, [this] { return settings_; },
                          [this](std::uint8_t card) { indicators_.push_back(card); }};
};

// GsmConnected is the kernel's route for kv2's own address. GsmSubnet is the metric-5 route that
// the manager adds through the GSM gateway.
const std::string GsmConnected = "192.168.8.0/24 dev kv2 proto kernel scope link src 192.168.8.20";
const std::string GsmSubnet = "192.168.8.0/24 via 192.168.8.1 dev kv2 metric 5";

TEST_F(RouteNamespace, GsmChoiceMakesTheDefaultAndSubnetRoutesAndKeepsTheInterfaceRoute) {
    Registering(2, 3);
    manager_.SelectRouteCard(table_);
    Drain();

    EXPECT_EQ(DefaultRoutes(), Lines{"default via 192.168.8.1 dev kv2 metric 1"});
    EXPECT_TRUE(HasRoute(GsmSubnet));
    EXPECT_TRUE(HasRoute(GsmConnected));
    // The first time there is no earlier subnet route to delete.
    EXPECT_EQ(Traces(), Lines{"Ош. команды \"ip route del 192.168.8.0/24 metric 5\": код 2."});

    notifier_.Clear();
    // Repeating the subnet route while it already exists must leave both routes in place and log
    // nothing.
    manager_.RouteGsmSubnet();
    manager_.RouteGsmSubnet();
    Drain();
    EXPECT_TRUE(HasRoute(GsmSubnet));
    EXPECT_TRUE(HasRoute(GsmConnected));
    EXPECT_TRUE(Traces().empty());
}

TEST_F(RouteNamespace, EachChoiceReplacesEveryDefaultRoute) {
    // The two extra defaults have metrics 7 and 3, and the choice must remove both of them, not
    // just its own metric-1 route.
    ASSERT_TRUE(ns_.Ip({"route", "add", "default", "via", "10.20.2.1", "metric", "7"}));
    ASSERT_TRUE(ns_.Ip({"route", "add", "default", "via", "192.168.8.1", "metric", "3"}));

    Registering(0, 3);
    manager_.SelectRouteCard(table_);
    Drain();
    EXPECT_EQ(DefaultRoutes(), Lines{"default via 10.20.1.1 dev kv0 metric 1"});

    Registering(1, 3);
    manager_.SelectRouteCard(table_);
    Drain();
    EXPECT_EQ(DefaultRoutes(), Lines{"default via 10.20.2.1 dev kv1 metric 1"});
    // Each selection reports its card once, in order: 0, then 1.
    EXPECT_EQ(indicators_, (std::vector<int>{0, 1}));
    EXPECT_TRUE(HasRoute(GsmSubnet));
}

TEST_F(RouteNamespace, AFailingCommandIsTracedAndTheNextOneStillRuns) {
    manager_.DeleteDefaultRoute(1);  // there is none yet
    manager_.AddDefaultRoute(1, 1);
    Drain();
    EXPECT_EQ(DefaultRoutes(), Lines{"default via 10.20.2.1 dev kv1 metric 1"});
    // The failed delete is traced with exit code 2, and the add queued after it still runs.
    EXPECT_EQ(Traces(), Lines{"Ош. команды \"ip route del default via 10.20.2.1\": код 2."});

    notifier_.Clear();
    manager_.DeleteDefaultRoute(1);
    Drain();
    EXPECT_TRUE(DefaultRoutes().empty());
    EXPECT_TRUE(Traces().empty());
}

TEST_F(RouteNamespace, ARefusedGatewayChangesNothing) {
    ASSERT_TRUE(ns_.Ip({"route", "add", "default", "via", "10.20.1.1", "metric", "1"}));
    // A gateway text beginning with '-' is refused. The existing default stays and exactly one
    // trace line is logged.
    settings_.GateWay1 = "-force";
    manager_.DeleteDefaultRoute(0);
    Drain();
    EXPECT_EQ(DefaultRoutes(), Lines{"default via 10.20.1.1 dev kv0 metric 1"});
    EXPECT_EQ(Traces().size(), 1u);
}

TEST_F(RouteNamespace, ArpDeleteDefaultDropsTheFactoryAddressEntry) {
    ASSERT_TRUE(ns_.Ip(
        {"neigh", "add", "10.0.3.1", "lladdr", "02:00:00:00:00:01", "dev", "kv0", "nud", "stale"}));
    ASSERT_EQ(ns_.Show({"neigh", "show", "to", "10.0.3.1"}).size(), 1u);
    manager_.ArpDeleteDefault();
    Drain();
    EXPECT_TRUE(ns_.Show({"neigh", "show", "to", "10.0.3.1"}).empty());
    EXPECT_TRUE(Traces().empty());
}

}  // namespace
}  // namespace kv
