// kvorvein-sim-panel: one simulated panel for trying a server by hand. It registers, sends
// keep-alives on a period and events on request, answers link commands, and prints one line per
// exchange with the bytes in hex and the verdict.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/sim_panel.h"

namespace {

using namespace std::chrono_literals;
using kv::test::ByteString;
using Clock = std::chrono::steady_clock;

// Printed as is by --help. The defaults it states are the ones ParseOptions sets before reading
// arguments.
const char* const HelpText = R"(Usage: kvorvein-sim-panel --number A/B/C [options]

A simulated security panel. It registers with the server, then sends keep-alives on a period
and events on request, and answers the link commands the server sends it. Each exchange is
printed on one line: what was sent, what came back (enciphered and deciphered) and the verdict.

Options:
  --server HOST:PORT      the server's card (default 127.0.0.1:5000). Only this option sends
                          beyond the loopback range, and only to the address given.
  --bind HOST:PORT        the panel's own address (default 127.0.0.1:0, or 0.0.0.0:0 when the
                          server is not on loopback)
  --number A/B/C          the panel's number, three decimal bytes (required)
  --id HEX                the panel's 2-byte id as a hex number; 1234 is sent as 34 12
                          (default 1234)
  --key4 HEX, --key6 HEX  the key-derivation inputs, 8 and 12 hex digits
                          (default DEADBEEF and 0123456789AB)
  --code HEX              registration code, 07 or 87 (default 07)
  --seq HEX               seq of the first registration request (default 01)
  --keepalive-every SEC   seconds between keep-alives, 0 for none (default 10); until the
                          panel is registered its request is repeated on the same period
  --events N              events to send right after registering (default 0)
  --event-code HEX        code of those events (default 01)
  --event-data HEX...     their data bytes, for instance "81 05" (default none)
  --silent                leave link commands unanswered
  --timeout MS            how long to wait for each answer (default 2000)
  --duration SEC          stop after this many seconds (default: run until stopped)
  --help                  this text

Lines on standard input while it runs:
  k                       a keep-alive now
  t                       a time request
  e CODE [DATA...]        an event, in hex: "e 01 81 05"
  r                       register again
  q                       quit
)";

// Set by the signal handler and by the q command. The main loop checks it on each pass, and its
// poll waits at most a second, so a stop is seen within about a second.
volatile std::sig_atomic_t stopRequested = 0;

// Only sets the flag; the loop does the rest.
void OnSignal(int) {
    stopRequested = 1;
}

// numberGiven makes --number required, and bindGiven keeps an explicit --bind from being replaced
// by 0.0.0.0. An empty durationSeconds means run until stopped.
struct Options {
    kv::test::SimPanelConfig panel;
    bool numberGiven = false;
    bool bindGiven = false;
    std::uint8_t code = 0x07;
    int keepAliveSeconds = 10;
    int events = 0;
    std::uint8_t eventCode = 0x01;
    ByteString eventData;
    bool silent = false;
    std::optional<int> durationSeconds;
};

// Exits with status 2, unlike --help's 0 and a failed panel's 1.
[[noreturn]] void Usage(const std::string& problem) {
    std::cerr << "kvorvein-sim-panel: " << problem << "\nTry --help.\n";
    std::exit(2);
}

// Accepts only text that stoul reads in full in the given base and that is at most max. "12x"
// stops after 2 of 3 characters and is refused, and a stoul throw counts as nothing read.
unsigned long ParseNumber(const std::string& text, int base, unsigned long max,
                          const std::string& what) {
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used, base);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value > max) Usage("bad " + what + " '" + text + "'");
    return value;
}

// "HOST:PORT"
std::pair<std::string, std::uint16_t> ParseEndpoint(const std::string& text,
                                                    const std::string& what) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) Usage(what + " needs HOST:PORT");
    return {text.substr(0, colon),
            static_cast<std::uint16_t>(ParseNumber(text.substr(colon + 1), 10, 65535, what))};
}

// Hex digits, optionally separated by blanks: "DEADBEEF" or "DE AD BE EF".
ByteString ParseHexBytes(std::string text, const std::string& what) {
    // Blanks go first, so "DE AD BE EF" and "DEADBEEF" both give four bytes. An empty text gives
    // no bytes, and each pair must parse as hex.
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    if (text.size() % 2 != 0) Usage("bad " + what + " (odd number of hex digits)");
    ByteString out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(ParseNumber(text.substr(i, 2), 16, 255, what)));
    }
    return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> ParseFixedHex(const std::string& text, const std::string& what) {
    const ByteString bytes = ParseHexBytes(text, what);
    // The count is checked after parsing, so --key4 with six hex digits is told it needs 8.
    if (bytes.size() != N) Usage(what + " needs " + std::to_string(2 * N) + " hex digits");
    std::array<std::uint8_t, N> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Options are read left to right. --help exits at once, --silent takes no value, every other
// option takes the next argument, and a repeated option overrides the earlier one.
Options ParseOptions(int argc, char** argv) {
    Options options;
    options.panel.serverPort = 5000;
    options.panel.id = {0x34, 0x12};
    options.panel.keyIn4 = {0xDE, 0xAD, 0xBE, 0xEF};
    options.panel.keyIn6 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
    options.panel.registrationSeq = 0x01;
    options.panel.eventSeq = 0x01;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << HelpText;
            std::exit(0);
        }
        if (option == "--silent") {
            options.silent = true;
            continue;
        }
        // An option at the end without its value stops here rather than reading past argv.
        if (i + 1 >= argc) Usage(option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--server") {
            std::tie(options.panel.serverIp, options.panel.serverPort) =
                ParseEndpoint(value, option);
            // The person named this address: that is the permission to leave loopback.
            options.panel.allowNonLoopback = true;
        } else if (option == "--bind") {
            std::tie(options.panel.localIp, options.panel.localPort) = ParseEndpoint(value, option);
            options.bindGiven = true;
        } else if (option == "--number") {
            // The value needs exactly two slashes: "1/2" lacks a second one and "1/2/3/4" has a
            // third, and both are refused. Each part must then be a decimal 0 to 255, so an empty
            // part as in "1//3" fails too.
            const auto first = value.find('/');
            const auto second = first == std::string::npos ? first : value.find('/', first + 1);
            if (second == std::string::npos || value.find('/', second + 1) != std::string::npos) {
                Usage("--number needs A/B/C");
            }
            const std::string parts[3] = {value.substr(0, first),
                                          value.substr(first + 1, second - first - 1),
                                          value.substr(second + 1)};
            for (int i = 0; i < 3; ++i) {
                options.panel.number[i] =
                    static_cast<std::uint8_t>(ParseNumber(parts[i], 10, 255, "number"));
            }
            options.numberGiven = true;
        } else if (option == "--id") {
            // Stored low byte first: --id 1234 becomes 34 12.
            const auto id = ParseNumber(value, 16, 0xFFFF, "id");
            options.panel.id = {static_cast<std::uint8_t>(id & 0xFF),
                                static_cast<std::uint8_t>(id >> 8)};
        } else if (option == "--key4") {
            options.panel.keyIn4 = ParseFixedHex<4>(value, option);
        } else if (option == "--key6") {
            options.panel.keyIn6 = ParseFixedHex<6>(value, option);
        } else if (option == "--code") {
            options.code = static_cast<std::uint8_t>(ParseNumber(value, 16, 255, "code"));
        } else if (option == "--seq") {
            options.panel.registrationSeq =
                static_cast<std::uint8_t>(ParseNumber(value, 16, 255, "seq"));
        } else if (option == "--keepalive-every") {
            options.keepAliveSeconds = static_cast<int>(ParseNumber(value, 10, 86400, option));
        } else if (option == "--events") {
            options.events = static_cast<int>(ParseNumber(value, 10, 100000, option));
        } else if (option == "--event-code") {
            options.eventCode = static_cast<std::uint8_t>(ParseNumber(value, 16, 255, option));
        } else if (option == "--event-data") {
            options.eventData = ParseHexBytes(value, option);
        } else if (option == "--timeout") {
            options.panel.timeout =
                std::chrono::milliseconds(ParseNumber(value, 10, 600000, option));
        } else if (option == "--duration") {
            options.durationSeconds = static_cast<int>(ParseNumber(value, 10, 10000000, option));
        } else {
            Usage("unknown option " + option);
        }
    }
    // Checked after the loop, since --number may come anywhere.
    if (!options.numberGiven) Usage("--number is required");
    // With a server off loopback and no --bind, the panel binds to all interfaces instead of
    // 127.0.0.1.
    if (!options.bindGiven && !kv::test::IsLoopback(options.panel.serverIp)) {
        options.panel.localIp = "0.0.0.0";
    }
    return options;
}

// Prefixes local time as HH:MM:SS. endl flushes each line, so output shows at once even when
// piped.
void Print(const std::string& line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::cout << stamp << ' ' << line << std::endl;
}

// Keeps references to the options and the panel, both owned by main and outliving it. It also
// tracks whether the last registration left the panel registered, and the next keep-alive seq.
class Runner {
public:
    Runner(const Options& options, kv::test::SimPanel& panel) : options_(options), panel_(panel) {}

    // The registered flag is read from the panel even after a failed exchange. The --events events
    // follow only a good exchange, and a stop request cuts them short.
    void Register() {
        const auto exchange = panel_.Register(options_.code);
        Print(kv::test::Describe(exchange));
        registered_ = panel_.State().registered;
        if (!exchange.Ok()) return;
        for (int i = 0; i < options_.events && !stopRequested; ++i) {
            Print(kv::test::Describe(panel_.SendEvent(options_.eventCode, options_.eventData)));
        }
    }

    void KeepAlive() {
        Print(kv::test::Describe(panel_.SendKeepAlive(keepAliveSeq_)));
        // The seq wraps from 255 to 0 through the uint8 cast.
        keepAliveSeq_ = static_cast<std::uint8_t>(keepAliveSeq_ + 1);
    }

    void ServeSocket() {
        // Only commands appended by this ServePending call are printed, from the old count onward.
        const std::size_t before = panel_.LinkCommands().size();
        panel_.ServePending();
        const auto& commands = panel_.LinkCommands();
        for (std::size_t i = before; i < commands.size(); ++i) {
            Print(kv::test::Describe(commands[i]));
        }
    }

    // One line typed by the person; false to quit.
    bool Command(const std::string& line) {
        // A blank line is ignored. q and r work at any time, the other commands only once
        // registered.
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) return true;
        if (word == "q") return false;
        if (word == "r") {
            Register();
        } else if (!registered_) {
            Print("not registered yet");
        } else if (word == "k") {
            KeepAlive();
        } else if (word == "t") {
            Print(kv::test::Describe(panel_.RequestTime()));
        } else if (word == "e") {
            std::string item;
            ByteString bytes;
            while (in >> item) {
                std::size_t used = 0;
                // Starts above 255, so a token that stoul throws on is refused. "e 01 81 05" gives
                // code 01 with data 81 05.
                unsigned long value = 256;
                try {
                    value = std::stoul(item, &used, 16);
                } catch (const std::exception&) {
                }
                if (used != item.size() || value > 255) {
                    Print("not a hex byte: " + item);
                    return true;
                }
                bytes.push_back(static_cast<std::uint8_t>(value));
            }
            if (bytes.empty()) {
                Print("e needs a code: e CODE [DATA...]");
                return true;
            }
            Print(kv::test::Describe(
                panel_.SendEvent(bytes[0], ByteString(bytes.begin() + 1, bytes.end()))));
        } else {
            Print("unknown command '" + word + "' (k, t, e CODE [DATA...], r, q)");
        }
        return true;
    }

    bool Registered() const { return registered_; }

private:
    const Options& options_;
    kv::test::SimPanel& panel_;
    bool registered_ = false;
    std::uint8_t keepAliveSeq_ = 1;
};

}  // namespace

// Options are parsed, and a bad one exits, before signals are caught or any socket exists. A panel
// that cannot be built ends the program with status 1.
int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    std::optional<kv::test::SimPanel> panel;
    try {
        panel.emplace(options.panel);
    } catch (const std::exception& error) {
        std::cerr << "kvorvein-sim-panel: " << error.what() << '\n';
        return 1;
    }
    panel->AnswerLinkCommands(!options.silent);
    Print("panel " + std::to_string(options.panel.number[0]) + "/" +
          std::to_string(options.panel.number[1]) + "/" + std::to_string(options.panel.number[2]) +
          " on port " + std::to_string(panel->LocalPort()) + ", server " + options.panel.serverIp +
          ":" + std::to_string(options.panel.serverPort));

    Runner runner(options, *panel);
    const auto period = std::chrono::seconds(std::max(options.keepAliveSeconds, 0));
    // Before registration, the request repeats on the keep-alive period, or every 5 seconds when
    // keep-alives are off.
    const auto retry = options.keepAliveSeconds > 0 ? period : std::chrono::seconds(5);
    const auto start = Clock::now();
    const std::optional<Clock::time_point> end =
        options.durationSeconds
            ? std::optional(start + std::chrono::seconds(*options.durationSeconds))
            : std::nullopt;
    // Due at start, so the first pass registers at once.
    auto nextPeriodic = start;
    bool inputOpen = true;
    std::string input;

    while (!stopRequested && (!end || Clock::now() < *end)) {
        // Once registered with keep-alives off, nothing is periodic, so the due time moves to the
        // clock's maximum. continue re-checks the stop flag and the end before any wait.
        if (Clock::now() >= nextPeriodic) {
            if (!runner.Registered()) {
                runner.Register();
                nextPeriodic = Clock::now() + retry;
            } else if (options.keepAliveSeconds > 0) {
                runner.KeepAlive();
                nextPeriodic = Clock::now() + period;
            } else {
                nextPeriodic = Clock::time_point::max();
            }
            continue;
        }
        auto wakeAt = nextPeriodic;
        if (end) wakeAt = std::min(wakeAt, *end);
        // Rounded up, so a wait of 1.2 ms becomes 2 ms, not a 1 ms wait that wakes before the due
        // time. The clamp to 1000 ms keeps the stop flag checked each second, and a past due time
        // gives 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now());
        pollfd fds[2] = {{panel->Fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // Once standard input is closed, only the socket entry is polled.
        const int ready = ::poll(fds, inputOpen ? 2 : 1,
                                 static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1000)));
        // A timeout or failed poll goes round again to check the clock.
        if (ready <= 0) continue;
        if (fds[0].revents & POLLIN) runner.ServeSocket();
        // POLLHUP is taken too, so the read that returns 0 on a closed input marks it closed.
        if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                inputOpen = false;
                continue;
            }
            // Bytes are kept until a newline arrives. Each whole line is run, the unfinished rest
            // waits for the next read, and lines after a q in the same read still run.
            input.append(buffer, static_cast<std::size_t>(got));
            for (auto newline = input.find('\n'); newline != std::string::npos;
                 newline = input.find('\n')) {
                const std::string line = input.substr(0, newline);
                input.erase(0, newline + 1);
                if (!runner.Command(line)) stopRequested = 1;
            }
        }
    }
    // Reached on a signal, on q, or when --duration runs out.
    return 0;
}
