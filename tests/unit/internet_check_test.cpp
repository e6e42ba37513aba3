// The Internet check with a pinger of the test's own: the hysteresis that turns single answers
// into an online/offline state, the alarm blocking that reads it, and the thread's start, stop
// and end signals.

#include "station/internet_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kv::station {
namespace {

using namespace std::chrono_literals;

template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

enum class State { Unknown, Online, Offline };
enum class Change { None, WentOnline, WentOffline };

State StateNow(const InternetChange& internet) {
    if (internet.FOnline.load() != 0) return State::Online;
    return internet.FOffline.load() != 0 ? State::Offline : State::Unknown;
}

// Answers checks from a script ('+' answered, '-' not, '!' throws), then with `rest`. A held
// call blocks until the test releases it with a result, or until the check thread ends.
class TestPinger {
public:
    void Script(const std::string& results, bool rest) {
        std::lock_guard guard(mutex_);
        script_.assign(results.begin(), results.end());
        rest_ = rest;
    }
    void HoldNext() {
        std::lock_guard guard(mutex_);
        hold_ = true;
    }
    // Waits until a call is held; the number of calls so far, that one included.
    int WaitHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return held_; });
        return held_ ? calls_ : -1;
    }
    void Release(bool result) {
        {
            std::lock_guard guard(mutex_);
            released_ = result;
        }
        changed_.notify_all();
    }
    int Calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    // The state each call found: what the checks before it made of their answers.
    void Watch(const InternetChange& internet) {
        std::lock_guard guard(mutex_);
        watched_ = &internet;
    }
    std::vector<State> StatesFound() {
        std::lock_guard guard(mutex_);
        return statesFound_;
    }

    TCheckInetThread::Pinger pinger() {
        return [this](std::stop_token stop) { return Ping(stop); };
    }

private:
    bool Ping(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ++calls_;
        if (watched_ != nullptr) statesFound_.push_back(StateNow(*watched_));
        if (hold_) {
            hold_ = false;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, stop, [&] { return released_.has_value(); });
            held_ = false;
            const bool result = released_.value_or(false);
            released_.reset();
            return result;
        }
        if (script_.empty()) return rest_;
        const char next = script_.front();
        script_.pop_front();
        if (next == '!') throw std::runtime_error("socket failed");
        return next == '+';
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<char> script_;
    bool rest_ = false;
    bool hold_ = false;
    bool held_ = false;
    std::optional<bool> released_;
    int calls_ = 0;
    const InternetChange* watched_ = nullptr;
    std::vector<State> statesFound_;
};

State StateOf(const InternetChange& internet) {
    EXPECT_FALSE(internet.FOnline.load() != 0 && internet.FOffline.load() != 0);
    return StateNow(internet);
}

Change ChangeOf(const InternetChange& internet) {
    const bool wentOnline = internet.FWentOnline.load() != 0;
    const bool wentOffline = internet.FWentOffline.load() != 0;
    EXPECT_FALSE(wentOnline && wentOffline);
    return wentOnline ? Change::WentOnline : wentOffline ? Change::WentOffline : Change::None;
}

class InternetCheckTest : public ::testing::Test {
protected:
    Timing timing_;
    InternetChange internet_;
    TestPinger pinger_;
    TCheckInetThread check_{internet_, timing_, pinger_.pinger()};
};

TEST_F(InternetCheckTest, HysteresisTurnsAnswersIntoAState) {
    struct Case {
        const char* results;
        State state;
        Change byLastCheck;
    };
    const Case cases[] = {
        {"-", State::Offline, Change::WentOffline},  // the first check decides at once
        {"+", State::Online, Change::WentOnline},
        {"+------", State::Online, Change::None},  // six failures are tolerated
        {"+-------", State::Offline, Change::WentOffline},
        {"-++", State::Offline, Change::None},  // two successes only count down
        {"-+++", State::Online, Change::WentOnline},
        {"+-----+------", State::Online, Change::None},  // a success tolerates six again
        {"+-----+-------", State::Offline, Change::WentOffline},
        {"-+-++", State::Offline, Change::None},  // a failure needs three successes again
        {"-+-+++", State::Online, Change::WentOnline},
        {"---", State::Offline, Change::None},
        {"+++", State::Online, Change::None},
        {"+-------+++", State::Online, Change::WentOnline},
        {"!", State::Offline, Change::WentOffline},  // an error of the ping is a failure
        {"+------!", State::Offline, Change::WentOffline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.results);
        InternetChange internet;
        TestPinger pinger;
        TCheckInetThread check(internet, timing_, pinger.pinger());
        pinger.Script(c.results, false);
        for (std::size_t i = 0; c.results[i] != '\0'; ++i) {
            internet.FWentOnline = 0;
            internet.FWentOffline = 0;
            check.CheckInternetOnce();
        }
        EXPECT_EQ(StateOf(internet), c.state);
        EXPECT_EQ(ChangeOf(internet), c.byLastCheck);
        EXPECT_EQ(check.Checks.load(), std::string(c.results).size());
    }
}

TEST_F(InternetCheckTest, AnUnreportedChangeStaysWhenTheOppositeOneComes) {
    pinger_.Script("+-------", false);
    for (int i = 0; i < 8; ++i) check_.CheckInternetOnce();
    EXPECT_EQ(StateOf(internet_), State::Offline);
    EXPECT_EQ(internet_.FWentOnline.load(), 1);
    EXPECT_EQ(internet_.FWentOffline.load(), 1);
}

TEST_F(InternetCheckTest, NothingIsDecidedBeforeTheFirstCheck) {
    EXPECT_EQ(StateOf(internet_), State::Unknown);
    EXPECT_EQ(ChangeOf(internet_), Change::None);
}

TEST_F(InternetCheckTest, AlarmsAreBlockedOnlyWhenChosenOfflineAndNoAcknowledgementIsAwaited) {
    struct Case {
        const char* name;
        std::uint8_t block;
        const char* results;  // "" leaves the state unknown
        std::uint8_t ackAwaited;
        bool blocked;
    };
    const Case cases[] = {
        {"chosen, offline, nothing awaited", 1, "-", 0, true},
        {"an acknowledgement is awaited", 1, "-", 1, false},
        {"not chosen", 0, "-", 0, false},
        {"online", 1, "+", 0, false},
        {"state unknown", 1, "", 0, false},
        {"online again", 1, "-+++", 0, false},
        {"offline after being online", 1, "+-------", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InternetChange internet;
        TestPinger pinger;
        TCheckInetThread check(internet, timing_, pinger.pinger());
        pinger.Script(c.results, false);
        for (std::size_t i = 0; c.results[i] != '\0'; ++i) check.CheckInternetOnce();
        Flag block{c.block};
        Flag ackAwaited{c.ackAwaited};
        EXPECT_EQ(AlarmsBlockedNoInternet(block, internet, ackAwaited), c.blocked);
    }
}

TEST_F(InternetCheckTest, AStartChecksAtOnceAndAgainAfterAStop) {
    // A period far longer than the test: every check here comes from a start.
    timing_.internetCheckPeriod = 1h;
    pinger_.Script("", true);
    check_.SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return check_.Checks.load() == 1; }));
    EXPECT_EQ(StateOf(internet_), State::Online);

    check_.SetActive(false);
    check_.SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return check_.Checks.load() == 2; }));

    // The window's check box signals directly, whatever was set before.
    check_.SignalStop();
    check_.SignalStart();
    ASSERT_TRUE(WaitUntil([&] { return check_.Checks.load() == 3; }));
}

TEST_F(InternetCheckTest, ChecksRepeatAfterAStartAndTheHysteresisRunsOnTheThread) {
    timing_.internetCheckPeriod = 1ms;
    pinger_.Watch(internet_);
    pinger_.Script("+", false);  // then failures only
    check_.SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return pinger_.Calls() >= 10; }));
    check_.SetActive(false);
    const std::vector<State> found = pinger_.StatesFound();
    // Unknown before the first check, online after the success and six failures, offline
    // after the seventh.
    const std::vector<State> expected = {
        State::Unknown, State::Online, State::Online, State::Online,  State::Online,
        State::Online,  State::Online, State::Online, State::Offline, State::Offline};
    EXPECT_EQ(std::vector<State>(found.begin(), found.begin() + 10), expected);
}

TEST_F(InternetCheckTest, AStopDuringAPingLetsItCountAndFreezesTheState) {
    timing_.internetCheckPeriod = 1ms;
    pinger_.Script("", true);
    pinger_.HoldNext();
    check_.SetActive(true);
    const int held = pinger_.WaitHeld();  // the first check is in its ping now
    ASSERT_EQ(held, 1);
    check_.SetActive(false);
    pinger_.Release(true);
    ASSERT_TRUE(WaitUntil([&] { return check_.Checks.load() == 1; }));
    EXPECT_EQ(StateOf(internet_), State::Online);  // the stopped check still counted

    // Without the stop, checks would go on every millisecond.
    EXPECT_FALSE(WaitUntil([&] { return pinger_.Calls() > 1; }, 200ms));
    EXPECT_EQ(internet_.FWentOnline.load(), 1);  // a stop clears nothing

    // A start goes on from where the countdown stood: six failures are tolerated, the seventh
    // makes it offline.
    pinger_.Watch(internet_);
    pinger_.Script("", false);
    check_.SetActive(true);
    ASSERT_TRUE(WaitUntil([&] { return pinger_.Calls() >= 1 + 8; }));
    check_.SetActive(false);
    const std::vector<State> found = pinger_.StatesFound();
    ASSERT_GE(found.size(), 8u);
    EXPECT_EQ(found[6], State::Online);   // after six failures
    EXPECT_EQ(found[7], State::Offline);  // after the seventh
}

TEST(InternetCheckEndTest, TheEndCutsAPingShortAndItDoesNotCount) {
    Timing timing;
    InternetChange internet;
    TestPinger pinger;
    TCheckInetThread check(internet, timing, pinger.pinger());
    pinger.HoldNext();  // released only by the end of the thread
    check.SetActive(true);
    ASSERT_EQ(pinger.WaitHeld(), 1);
    check.Terminate();
    EXPECT_EQ(check.Checks.load(), 0u);
    EXPECT_EQ(StateOf(internet), State::Unknown);
    EXPECT_EQ(ChangeOf(internet), Change::None);
}

TEST(InternetCheckEndTest, TheEndDoesNotWaitForTheNextPeriod) {
    Timing timing;
    timing.internetCheckPeriod = 1h;
    InternetChange internet;
    TestPinger pinger;
    pinger.Script("", true);
    {
        TCheckInetThread check(internet, timing, pinger.pinger());
        check.SetActive(true);
        ASSERT_TRUE(WaitUntil([&] { return check.Checks.load() == 1; }));
    }  // the destructor ends the thread in the middle of its hour
    EXPECT_EQ(pinger.Calls(), 1);
    EXPECT_EQ(StateOf(internet), State::Online);
}

}  // namespace
}  // namespace kv::station
