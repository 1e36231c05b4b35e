#include <memory>
#include <optional>

#include <QtTest>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "platform/name_resolver.h"
#include "platform/signal_latch.h"
#include "platform/timed_wait.h"

namespace {

class Emitter : public QObject {
    Q_OBJECT
signals:
    void fired(int value);
    void bare();
    void pair(int a, QString b);
};

struct Outcome {
    int resumes = 0;
    std::optional<int> value;
};

QCoro::Task<void> waitOnce(Emitter *emitter, std::chrono::milliseconds limit, std::shared_ptr<Outcome> out)
{
    const std::optional<int> value = co_await waitForSignal(emitter, &Emitter::fired, limit);
    ++out->resumes;
    out->value = value;
}

// Answers after a zero-length timer, so that the answer and a zero limit end in one pass.
class SamePassResolver final : public NameResolver {
public:
    QCoro::Task<QList<QHostAddress>> resolve(QString) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return QList<QHostAddress>{QHostAddress(QStringLiteral("198.51.100.7"))};
    }
};

} // namespace

class TestTimedWait : public QObject {
    Q_OBJECT

private slots:
    void endsOnce_data()
    {
        QTest::addColumn<int>("limitMs");    // -1: no limit
        QTest::addColumn<QString>("event");  // what happens after the wait began
        QTest::addColumn<int>("expected");   // -1: the wait ends without a value
        QTest::newRow("signal") << 60000 << QStringLiteral("emit") << 7;
        QTest::newRow("signal, no limit") << -1 << QStringLiteral("emit") << 7;
        QTest::newRow("signal and the limit's end in one pass") << 0 << QStringLiteral("emit") << 7;
        QTest::newRow("limit passes") << 0 << QStringLiteral("nothing") << -1;
        QTest::newRow("signal after the limit") << 0 << QStringLiteral("emit late") << -1;
        QTest::newRow("sender destroyed") << 60000 << QStringLiteral("destroy") << -1;
        QTest::newRow("sender destroyed, no limit") << -1 << QStringLiteral("destroy") << -1;
    }
    void endsOnce()
    {
        QFETCH(int, limitMs);
        QFETCH(QString, event);
        QFETCH(int, expected);
        auto emitter = std::make_unique<Emitter>();
        auto out = std::make_shared<Outcome>();
        waitOnce(emitter.get(), std::chrono::milliseconds(limitMs), out);
        QCOMPARE(out->resumes, 0);  // never resumed inside the call that began the wait

        if (event == QLatin1String("emit")) {
            emit emitter->fired(7);
            emit emitter->fired(8);  // only the first signal counts
            QCOMPARE(out->resumes, 0);  // resumed from the event loop, not inside the signal
        } else if (event == QLatin1String("destroy")) {
            emitter.reset();
        }
        QTRY_COMPARE(out->resumes, 1);
        if (event == QLatin1String("emit late")) {
            emit emitter->fired(7);
        }
        // Whatever else was queued for the wait finds it gone.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCOMPARE(out->resumes, 1);
        QCOMPARE(out->value, expected < 0 ? std::optional<int>() : std::optional<int>(expected));
    }

    void signalArguments()
    {
        Emitter emitter;
        QTimer::singleShot(0, &emitter, [&] { emit emitter.bare(); });
        QVERIFY(QCoro::waitFor(waitForSignal(&emitter, &Emitter::bare, std::chrono::milliseconds(60000))));
        QTimer::singleShot(0, &emitter, [&] { emit emitter.pair(3, QStringLiteral("x")); });
        const auto both = QCoro::waitFor(waitForSignal(&emitter, &Emitter::pair, std::chrono::milliseconds(60000)));
        QCOMPARE(both, std::optional(std::tuple(3, QStringLiteral("x"))));
    }

    void latchAndLimitInOnePass_data()
    {
        QTest::addColumn<bool>("fireFirst");
        QTest::newRow("latch fired before the wait") << true;
        QTest::newRow("latch fired in the limit's pass") << false;
    }
    void latchAndLimitInOnePass()
    {
        QFETCH(bool, fireFirst);
        SignalLatch latch;
        if (fireFirst)
            latch.fire(true);
        else
            QTimer::singleShot(0, &latch, [&] { latch.fire(true); });
        const std::optional<bool> outcome = QCoro::waitFor(waitForLatch(latch, std::chrono::milliseconds(0)));
        QCoreApplication::processEvents();
        if (fireFirst)
            QCOMPARE(outcome, std::optional(true));
        else
            QVERIFY(!outcome || *outcome);  // either end is right; the process survives it
    }

    // A look-up that answers in the pass in which its limit ends: one answer or none, and
    // the process survives it.
    void answerInTheLimitsPass()
    {
        const QList<QHostAddress> answer = QCoro::waitFor(
            resolveWithin(std::make_shared<SamePassResolver>(), QStringLiteral("node.test"), std::chrono::milliseconds(0)));
        QVERIFY(answer.isEmpty() || answer == QList<QHostAddress>{QHostAddress(QStringLiteral("198.51.100.7"))});
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

QTEST_GUILESS_MAIN(TestTimedWait)
#include "tst_timed_wait.moc"
