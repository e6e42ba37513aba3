// Lines from the worker threads reach the window in order and never pile up without bound.

#include <QtTest/QtTest>
#include <thread>

#include "console/console_notifier.h"

namespace kv::test {

class ConsoleNotifierTest : public QObject {
    Q_OBJECT
private slots:
    void linesArriveInOrderFromAnotherThread();
    void aWindowThatFallsBehindGetsACountInsteadOfEveryLine();
};

void ConsoleNotifierTest::linesArriveInOrderFromAnotherThread() {
    QObject receiver;
    QStringList log;
    QStringList traffic;
    // The notifier takes its receiver and five callbacks: the first gets log lines, the second
    // traffic lines, and the other three stay empty.
    console::ConsoleNotifier notifier(&receiver, {[&](const QString& l) { log << l; },
                                                  [&](const QString& l) { traffic << l; },
                                                  {}, {}, {}});
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            notifier.LogLine("log " + std::to_string(i));
            notifier.TrafficLine("traffic " + std::to_string(i));
        }
    });
    // Joining first means all 200 lines are queued before the event loop runs, and QTRY_COMPARE
    // then spins the loop until the callbacks deliver them.
    worker.join();
    QTRY_COMPARE(log.size(), 100);
    QTRY_COMPARE(traffic.size(), 100);
    for (int i = 0; i < 100; ++i) QCOMPARE(log[i], QStringLiteral("log %1").arg(i));
}

void ConsoleNotifierTest::aWindowThatFallsBehindGetsACountInsteadOfEveryLine() {
    QObject receiver;
    QStringList traffic;
    QStringList log;
    console::ConsoleNotifier notifier(&receiver, {[&](const QString& l) { log << l; },
                                                  [&](const QString& l) { traffic << l; },
                                                  {}, {}, {}});
    // The GUI thread is busy here: nothing is delivered while the lines are written.
    const int written = console::ConsoleNotifier::MaxPendingLines + 500;
    // With no event processing, the traffic lines outnumber MaxPendingLines by 500, so the excess
    // must be dropped.
    for (int i = 0; i < written; ++i) notifier.TrafficLine("frame");
    notifier.LogLine("a log line still gets through");
    QCoreApplication::processEvents();
    // MaxPendingLines frames are kept, plus one count line naming the 500 that were dropped.
    QTRY_COMPARE(traffic.size(), console::ConsoleNotifier::MaxPendingLines + 1);
    QCOMPARE(traffic.last(), QStringLiteral("Пропущено строк: 500"));
    // The traffic overflow drops no log line, so the log receives exactly its one line.
    QCOMPARE(log, QStringList{QStringLiteral("a log line still gets through")});

    // Caught up: lines flow again, without a count.
    notifier.TrafficLine("after");
    // Once the backlog is drained, the next traffic line arrives as written.
    QTRY_COMPARE(traffic.last(), QStringLiteral("after"));
}

}  // namespace kv::test

QTEST_MAIN(kv::test::ConsoleNotifierTest)
#include "console_notifier_test.moc"
