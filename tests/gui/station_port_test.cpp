// The station port of the running window: the server's end of the virtual pair, its partner link
// in the program folder that a station opens, a change of port, the partner's rename, and a real
// device that cannot be opened.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QtTest/QtTest>

#include "tests/gui/gui_support.h"

namespace kv::test {

using console::TForm1;

namespace {

using Bytes = std::vector<std::uint8_t>;

void Choose(QComboBox* list, const QString& item) {
    const int index = list->findText(item);
    QVERIFY2(index >= 0, qPrintable(item));
    list->setCurrentIndex(index);
    emit list->activated(index);
}

Bytes ReadPort(platform::SerialPort& port, std::size_t size) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < size && std::chrono::steady_clock::now() < end) {
        std::uint8_t buffer[64];
        const auto n = port.Read(buffer, std::min(sizeof buffer, size - got.size()),
                                 std::chrono::milliseconds(100));
        if (!n) break;
        got.insert(got.end(), buffer, buffer + *n);
    }
    return got;
}

Bytes ReadFd(int fd, std::size_t size) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < size && std::chrono::steady_clock::now() < end) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0) continue;
        std::uint8_t buffer[64];
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - got.size()));
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

}  // namespace

class StationPortTest : public QObject {
    Q_OBJECT

private slots:
    void partnerLinkCarriesBytesBothWays();
    void choosingAnotherPairClosesTheOldOne();
    void renameMovesThePartnerLinkAndShowsTheCommandInDebugMode();
    void realDeviceThatCannotBeOpenedIsReported();
};

void StationPortTest::partnerLinkCarriesBytesBothWays() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    QVERIFY(Lines(form.Memo1).contains(QStringLiteral("CNCB0 - Успешно открыт.")));
    const auto link = folder.path() / "CNCA0";
    QVERIFY(std::filesystem::is_symlink(link));

    // The list: the eight pairs at 0..7, then this machine's serial devices.
    QStringList expected;
    for (int pair = 0; pair < 8; ++pair) expected << QStringLiteral("CNCB%1").arg(pair);
    for (const std::string& device : platform::ListSerialDevices())
        expected << QString::fromStdString(device);
    QStringList listed;
    for (int i = 0; i < form.ComboBox1->count(); ++i) listed << form.ComboBox1->itemText(i);
    QCOMPARE(listed, expected);

    const int station = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(station >= 0);
    // The line as the server set it up: 19200 baud, 8 data bits, no parity, one stop bit.
    termios line{};
    QCOMPARE(::tcgetattr(station, &line), 0);
    QCOMPARE(::cfgetospeed(&line), static_cast<speed_t>(B19200));
    QCOMPARE(::cfgetispeed(&line), static_cast<speed_t>(B19200));
    QCOMPARE(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    QCOMPARE(line.c_cflag & (PARENB | CSTOPB), static_cast<tcflag_t>(0));
    // The port itself, without the station thread that normally reads it.
    form.comThread().Stop();
    const Bytes poll = {0x7E, 0x01, 0x0D, 0x0A, 0xFF, 0x00};
    QCOMPARE(::write(station, poll.data(), poll.size()), static_cast<ssize_t>(poll.size()));
    QCOMPARE(ReadPort(form.BComPort1, poll.size()), poll);
    const Bytes answer = {0x06, 0x0A, 0x0D, 0x03};
    QCOMPARE(form.BComPort1.Write(answer.data(), answer.size()),
             std::optional<std::size_t>(answer.size()));
    QCOMPARE(ReadFd(station, answer.size()), answer);
    ::close(station);
}

void StationPortTest::choosingAnotherPairClosesTheOldOne() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    Choose(form.ComboBox1, QStringLiteral("CNCB5"));
    const QStringList lines = Lines(form.Memo1);
    QCOMPARE(lines.mid(lines.size() - 2), (QStringList{QStringLiteral("CNCB0 - закрыт."),
                                                       QStringLiteral("CNCB5 - Успешно открыт.")}));
    QCOMPARE(form.BComPort1.Name(), std::string("CNCB5"));
    QVERIFY(std::filesystem::is_symlink(folder.path() / "CNCA5"));

    // The pair of the old port lives on for its station, and it can be taken back.
    QVERIFY(std::filesystem::is_symlink(folder.path() / "CNCA0"));
    Choose(form.ComboBox1, QStringLiteral("CNCB0"));
    QVERIFY(Lines(form.Memo1).endsWith(QStringLiteral("CNCB0 - Успешно открыт.")));

    // Closing writes the chosen port.
    form.close();
    QCOMPARE(ReadFile(folder.ini()).find("NnPort=0") != std::string::npos, true);
}

void StationPortTest::renameMovesThePartnerLinkAndShowsTheCommandInDebugMode() {
    Dialogs dialogs;
    ProgramFolder folder(Keys{{"NnPort", "1"}});
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    QVERIFY(std::filesystem::is_symlink(folder.path() / "CNCA1"));

    // Without debug mode the command line is not shown, but the rename happens.
    Choose(form.ComboBox2, QStringLiteral("COM4"));
    QVERIFY(std::filesystem::is_symlink(folder.path() / "COM4"));
    QVERIFY(!Lines(form.Memo1).join(QLatin1Char('\n')).contains(QStringLiteral("setupc")));

    form.Otladka->setChecked(true);
    Choose(form.ComboBox2, QStringLiteral("COM7"));
    const QString expected = QString::fromStdString((folder.path() / "setupc").string()) +
                             QStringLiteral(" change CNCA1 PortName=COM7");
    QVERIFY2(Lines(form.Memo1).contains(expected), qPrintable(form.Memo1->toPlainText()));
    QVERIFY(std::filesystem::is_symlink(folder.path() / "COM7"));
    QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(folder.path() / "COM4")));
    QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(folder.path() / "CNCA1")));

    // The station finds the server through its new name.
    const int station = ::open((folder.path() / "COM7").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(station >= 0);
    form.comThread().Stop();
    const Bytes bytes = {0x11, 0x22};
    QCOMPARE(::write(station, bytes.data(), bytes.size()), 2);
    QCOMPARE(ReadPort(form.BComPort1, bytes.size()), bytes);
    ::close(station);
}

void StationPortTest::realDeviceThatCannotBeOpenedIsReported() {
    Dialogs dialogs;
    ProgramFolder folder;
    TForm1 form(folder.Setup(console::StandardEdition));
    form.show();
    Quieten(form);
    form.ComboBox1->addItem(QStringLiteral("/dev/kvorvein-no-such-tty"));
    Choose(form.ComboBox1, QStringLiteral("/dev/kvorvein-no-such-tty"));
    const QStringList lines = Lines(form.Memo1);
    QCOMPARE(lines.mid(lines.size() - 3, 2),
             (QStringList{QStringLiteral("CNCB0 - закрыт."),
                          QStringLiteral("/dev/kvorvein-no-such-tty - не открыт.")}));
    // Then the reason.
    QVERIFY2(lines.back().contains(QStringLiteral("No such file or directory")),
             qPrintable(lines.back()));
    QVERIFY(!form.BComPort1.IsOpen());
    // A rename has nothing to do for a real device.
    Choose(form.ComboBox2, QStringLiteral("COM9"));
    QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(folder.path() / "COM9")));
}

}  // namespace kv::test

QTEST_MAIN(kv::test::StationPortTest)
#include "station_port_test.moc"
