// SPDX-License-Identifier: LGPL-2.1-or-later
// Floods the progress page's details view with lines from another thread, as the operations of
// a run report them, while a probe thread asks the window's thread every 5 ms for a turn of its
// event loop. Prints one line: how long until every line was in the view, and how long the
// probes waited (median, 99th percentile, worst), in milliseconds.
//
// Usage: detailsbench [--lines N] [--view lazy|eager]
// "lazy" is the progress form's details view; "eager" a plain text view that takes each line at
// once, for comparison.

#include "performinstallationform.h"
#include "progresscoordinator.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

using namespace Ovrin;

namespace {

QElapsedTimer s_clock;

// Emits the lines as fast as it can.
class Producer : public QObject
{
    Q_OBJECT

public:
    explicit Producer(int lines) : m_lines(lines) { }

    void run()
    {
        for (int i = 0; i < m_lines; ++i) {
            Q_EMIT line(QStringLiteral("Extracting /opt/demo/lib/plugins/module-%1/libmodule-%1.so.1.2.3 (%2 bytes)")
                            .arg(i)
                            .arg(1000 + i * 7));
        }
    }

Q_SIGNALS:
    void line(const QString &text);

private:
    const int m_lines;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("lines"), QStringLiteral("Lines of output."), QStringLiteral("n"),
                       QStringLiteral("10000") });
    parser.addOption({ QStringLiteral("view"), QStringLiteral("lazy or eager"), QStringLiteral("view"),
                       QStringLiteral("lazy") });
    parser.process(app);
    const int lines = parser.value(QStringLiteral("lines")).toInt();
    const bool lazy = parser.value(QStringLiteral("view")) == QLatin1String("lazy");

    QWidget window;
    window.resize(800, 500);
    PerformInstallationForm form(&window);
    QPlainTextEdit *eager = nullptr;
    QPlainTextEdit *view = nullptr;
    if (lazy) {
        form.setupUi(&window);
        form.setDetailsWidgetVisible(true);
        form.enableDetails();
        QObject::connect(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged, &form,
                         &PerformInstallationForm::appendProgressDetails);
        view = window.findChild<QPlainTextEdit *>(QStringLiteral("DetailsBrowser"));
    } else {
        eager = new QPlainTextEdit(&window);
        eager->setReadOnly(true);
        eager->setWordWrapMode(QTextOption::NoWrap);
        (new QVBoxLayout(&window))->addWidget(eager);
        QObject::connect(ProgressCoordinator::instance(), &ProgressCoordinator::detailTextChanged, eager,
                         &QPlainTextEdit::appendPlainText);
        view = eager;
    }
    window.show();
    if (lazy)
        form.toggleDetails();
    for (int i = 0; i < 10; ++i)
        app.processEvents();

    s_clock.start();
    std::vector<double> waits;
    std::atomic<bool> done { false };

    // The probe: a call queued into the window's thread every 5 ms, timed from queueing to running.
    QThread probeThread;
    QTimer probe;
    probe.setInterval(5);
    probe.setTimerType(Qt::PreciseTimer);
    probe.moveToThread(&probeThread);
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        const qint64 queued = s_clock.nsecsElapsed();
        QMetaObject::invokeMethod(&window, [&waits, queued] {
            waits.push_back(double(s_clock.nsecsElapsed() - queued) / 1e6);
        }, Qt::QueuedConnection);
    });
    QObject::connect(&probeThread, &QThread::started, &probe, QOverload<>::of(&QTimer::start));
    QObject::connect(&probeThread, &QThread::finished, &probe, &QTimer::stop);

    QThread producerThread;
    Producer producer(lines);
    producer.moveToThread(&producerThread);
    QObject::connect(&producer, &Producer::line, ProgressCoordinator::instance(),
                     &ProgressCoordinator::emitDetailTextChanged);
    QObject::connect(&producerThread, &QThread::started, &producer, &Producer::run);

    qint64 allShownAt = 0;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &app, [&] {
        // The view starts with one empty block.
        if (view->document()->blockCount() >= lines) {
            allShownAt = s_clock.nsecsElapsed();
            check.stop();
            done = true;
            // A little more probing after the last line, then the end.
            QTimer::singleShot(200, &app, &QCoreApplication::quit);
        }
    });

    const qint64 start = s_clock.nsecsElapsed();
    probeThread.start();
    producerThread.start();
    check.start();
    app.exec();
    probeThread.quit();
    probeThread.wait();
    producerThread.quit();
    producerThread.wait();

    std::sort(waits.begin(), waits.end());
    const auto at = [&waits](double share) {
        return waits.empty() ? 0.0 : waits.at(std::min(waits.size() - 1, size_t(share * double(waits.size()))));
    };
    std::printf("view=%s lines=%d shown_ms=%.1f probes=%zu wait_median_ms=%.2f wait_p99_ms=%.2f wait_max_ms=%.2f\n",
                lazy ? "lazy" : "eager", view->document()->blockCount(), double(allShownAt - start) / 1e6,
                waits.size(), at(0.5), at(0.99), waits.empty() ? 0.0 : waits.back());
    return 0;
}

#include "detailsbench.moc"
