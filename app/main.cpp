// The program: one copy per folder, the windows in their order, and an orderly shutdown on
// SIGTERM, SIGINT and SIGHUP (a desktop session or a service manager ends programs that way, and
// the device file must still be saved).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cstdlib>
#include <iostream>

#include "console/form1.h"
#include "platform/exe_dir.h"
#include "platform/instance_lock.h"

namespace {

int signalPipe[2] = {-1, -1};

// Only what is safe in a signal handler: one byte into the pipe that the event loop watches.
void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t put = ::write(signalPipe[1], &byte, 1);
}

bool InstallTerminationHandlers() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SIGHUP too: closing the terminal the server was started from must not lose the table.
    return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGHUP, &action, nullptr) == 0;
}

bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a screen the server still runs: its work does not need the window.
    if (!HasDisplay()) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!InstallTerminationHandlers()) {
        std::cerr << "kvorvein: termination signals cannot be handled" << std::endl;
        return 1;
    }

    QApplication app(argc, argv);
    // The window goes to the tray and comes back; only the shutdown ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    std::string error;
    const std::filesystem::path exe = kv::platform::ExecutablePath(error);
    if (exe.empty()) {
        std::cerr << "kvorvein: " << error << std::endl;
        return 1;
    }
    const std::filesystem::path exeDir = kv::platform::ExeDirOf(exe);

    // One copy per folder, decided before anything of the folder is read.
    kv::platform::InstanceLock lock;
    long holder = 0;
    switch (lock.Acquire(exeDir, error, &holder)) {
        case kv::platform::InstanceLock::Outcome::Acquired:
            break;
        case kv::platform::InstanceLock::Outcome::HeldByAnother: {
            const QString text =
                QStringLiteral(
                    "Внимание - Запущен второй экземпляр программы! Папка %1, процесс %2.")
                    .arg(QString::fromStdString(exeDir.string()))
                    .arg(holder);
            std::cerr << "kvorvein: " << text.toStdString() << std::endl;
            const QString platform = QGuiApplication::platformName();
            if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
                QMessageBox::warning(nullptr, QString::fromUtf8(kv::console::AppCaption), text);
            }
            return 1;
        }
        case kv::platform::InstanceLock::Outcome::Failed:
            // Without a lock file the folder is not guarded, but the server can still work.
            std::cerr << "kvorvein: " << error << std::endl;
            break;
    }

    kv::console::ConsoleSetup setup;
    setup.edition = {KV_EDITION_MAKER != 0, KV_EDITION_INSTALLER != 0, KV_EDITION_SURGARD != 0};
    setup.exeDir = exeDir;
    setup.iniFile = kv::platform::IniFileNameOf(exe);

    kv::console::TForm1 form(setup);
    QObject::connect(&form, &kv::console::TForm1::closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QSocketNotifier terminate(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, &form, [&form] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        form.ShutdownWithoutQuestion();
    });

    // The network-settings, configuration, test and radio windows are made here, after the main
    // window and in that order, once they exist (the main window makes its remote-service and
    // help windows itself).

    form.show();
    return app.exec();
}
