// SPDX-License-Identifier: LGPL-2.1-or-later
#include "unziparchivetask.h"

#include "contexttranslator.h"
#include "filetestutils.h"
#include "repositorytestutils.h"
#include "sevenziptestutils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Ovrin::UnzipArchiveException;
using Ovrin::UnzipArchiveTask;
using RepositoryTest::writeFile;

namespace {

// Packs the relative paths below source into archive with Debian's 7z.
void make7z(const QString &archive, const QString &source, const QStringList &paths)
{
    // The paths are relative to source, so an entry is stored as "org.example/license.txt" and
    // unpacks to the same place below the target.
    const SevenZipTest::ProcessResult result =
        SevenZipTest::run7z(QStringList {QStringLiteral("a"), QStringLiteral("-t7z"), archive} + paths, source);
    // The macro leaves the function with a plain return, which is why this helper returns void.
    QVERIFY2(result.exitCode == 0, result.output.constData());
}

// Lists regular and hidden files at any depth, relative to the directory. Sorting makes the result
// comparable, as the iterator promises no order. Empty directories do not show up.
QStringList filesBelow(const QString &directory)
{
    QStringList files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(directory).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Runs the task on the pool; returns the message of the exception it reported, if any.
QString runTask(UnzipArchiveTask *task, bool *threw)
{
    QFutureWatcher<void> watcher;
    // Watcher and spy are connected before the future is set, so even a task that ends at once is
    // noticed.
    QSignalSpy finished(&watcher, &QFutureWatcher<void>::finished);
    watcher.setFuture(QtConcurrent::run(&UnzipArchiveTask::doTask, task));
    // A timeout only warns. waitForFinished() below still blocks until the task ends, so a task on
    // the caller's stack is not destroyed while a pool thread uses it.
    if (!finished.wait(60000))
        qWarning("unpack task did not finish");
    *threw = false;
    try {
        // Rethrows in this thread what the task reported in the pool thread.
        watcher.waitForFinished();
    } catch (const UnzipArchiveException &e) {
        *threw = true;
        // The flag is needed beside the message, since an empty string also stands for success.
        return e.message();
    }
    return QString();
}

} // namespace

// Packs small archives with 7z, unpacks them with the task and checks both the reported message
// and the files that reached the target. Failures matter in two ways: the exception must arrive in
// the waiting thread with its text, and the target must not hold files that don't belong there.
class tst_UnzipArchiveTask : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void unpack();
    void missingArchive();
    void notAnArchive_data();
    void notAnArchive();
    void canceledBeforeStart();
    void confinedToTopFolder_data();
    void confinedToTopFolder();
    void exceptionTravels();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_source;
    QString m_target;
};

void tst_UnzipArchiveTask::init()
{
    // Runs before every test and every data row, so a row never sees files of the one before. The
    // assignment removes the previous directory with all its content.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_source = m_dir->filePath(QStringLiteral("source"));
    m_target = m_dir->filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(m_source));
    QVERIFY(QDir().mkpath(m_target));
}

void tst_UnzipArchiveTask::unpack()
{
    writeFile(m_source + QStringLiteral("/org.example/installscript.qs"), "function Component() {}\n");
    writeFile(m_source + QStringLiteral("/org.example/license.txt"), "licence\n");
    const QString archive = m_dir->filePath(QStringLiteral("1.0meta.7z"));
    make7z(archive, m_source, {QStringLiteral("org.example")});

    for (const bool confined : {false, true}) {
        // The target is emptied between the passes; otherwise the files of the first could pass
        // for the result of the second.
        QDir(m_target).removeRecursively();
        QVERIFY(QDir().mkpath(m_target));
        // A null folder name leaves the task unconfined. Entries that lie within the named folder
        // must come out the same either way.
        UnzipArchiveTask task(archive, m_target, confined ? QStringLiteral("org.example") : QString());
        QCOMPARE(task.archive(), archive);
        QCOMPARE(task.targetDirectory(), m_target);
        bool threw = false;
        const QString message = runTask(&task, &threw);
        QVERIFY2(!threw, qPrintable(message));
        QCOMPARE(filesBelow(m_target),
                 QStringList({QStringLiteral("org.example/installscript.qs"),
                              QStringLiteral("org.example/license.txt")}));
        QFile script(m_target + QStringLiteral("/org.example/installscript.qs"));
        QVERIFY(script.open(QIODevice::ReadOnly));
        QCOMPARE(script.readAll(), QByteArray("function Component() {}\n"));
    }
}

void tst_UnzipArchiveTask::missingArchive()
{
    // The blank and the percent sign have to come through the message unchanged.
    const QString archive = m_dir->filePath(QStringLiteral("missing 100%.7z"));
    UnzipArchiveTask task(archive, m_target);
    bool threw = false;
    const QString message = runTask(&task, &threw);
    QVERIFY(threw);
    QFile file(archive);
    // Opened here just to fail, so that the expected text takes the system's own wording of the
    // error instead of a fixed one.
    QVERIFY(!file.open(QIODevice::ReadOnly));
    QCOMPARE(message, QStringLiteral("Cannot open file \"%1\" for reading: %2")
                          .arg(QDir::toNativeSeparators(archive), file.errorString()));
    QVERIFY(filesBelow(m_target).isEmpty());
}

void tst_UnzipArchiveTask::notAnArchive_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text") << QByteArray("<html>404 Not Found</html>");
    QTest::newRow("empty") << QByteArray();
    // The length is given because the literal contains a zero byte; without it the array would end
    // after the first six bytes.
    QTest::newRow("damaged 7z") << QByteArray("7z\xBC\xAF\x27\x1C\x00\x04garbagegarbagegarbage", 28);
}

void tst_UnzipArchiveTask::notAnArchive()
{
    QFETCH(QByteArray, content);
    const QString archive = m_dir->filePath(QStringLiteral("bad.7z"));
    // The file exists and can be read, even when empty, so the failure comes from extracting and
    // not from opening as in missingArchive().
    writeFile(archive, content);
    UnzipArchiveTask task(archive, m_target);
    bool threw = false;
    const QString message = runTask(&task, &threw);
    QVERIFY(threw);
    // Only the beginning is fixed. The reason after it differs between the rows, so the test just
    // asks that there is one.
    const QString prefix = QStringLiteral("Error while extracting archive \"%1\": ").arg(QDir::toNativeSeparators(archive));
    QVERIFY2(message.startsWith(prefix), qPrintable(message));
    QVERIFY(message.size() > prefix.size());
    QVERIFY(filesBelow(m_target).isEmpty());
}

void tst_UnzipArchiveTask::canceledBeforeStart()
{
    writeFile(m_source + QStringLiteral("/a/file"), "x");
    const QString archive = m_dir->filePath(QStringLiteral("a.7z"));
    make7z(archive, m_source, {QStringLiteral("a")});

    UnzipArchiveTask task(archive, m_target);
    QFutureInterface<void> fi;
    fi.reportStarted();
    fi.cancel();
    // Called directly in this thread with a future that is already canceled. The task must still
    // report it finished, or whoever waits for it would hang.
    task.doTask(fi);
    QVERIFY(fi.isFinished());
    QFuture<void> future = fi.future();
    future.waitForFinished(); // would rethrow a reported exception
    QVERIFY(filesBelow(m_target).isEmpty());
}

void tst_UnzipArchiveTask::confinedToTopFolder_data()
{
    QTest::addColumn<QString>("topFolder");
    QTest::addColumn<QStringList>("paths");
    // The entry the message must name, relative to the target directory.
    QTest::addColumn<QString>("refused");

    QTest::newRow("another package's folder")
        << QStringLiteral("A") << QStringList {QStringLiteral("A"), QStringLiteral("B")} << QStringLiteral("B/evil");
    QTest::newRow("index beside the folder")
        << QStringLiteral("A") << QStringList {QStringLiteral("Updates.xml")} << QStringLiteral("Updates.xml");
    QTest::newRow("empty package name")
        << QString(QLatin1String("")) << QStringList {QStringLiteral("A")} << QStringLiteral("A/good");
    // Joined to the target, "." is the target itself, so every entry would seem to lie inside the
    // folder. Such a name must therefore refuse even A/good.
    QTest::newRow("dot package name")
        << QStringLiteral(".") << QStringList {QStringLiteral("A")} << QStringLiteral("A/good");
}

void tst_UnzipArchiveTask::confinedToTopFolder()
{
    QFETCH(QString, topFolder);
    QFETCH(QStringList, paths);
    QFETCH(QString, refused);

    // All three files are written for each row; paths decides which of them go into the archive.
    writeFile(m_source + QStringLiteral("/A/good"), "good");
    writeFile(m_source + QStringLiteral("/B/evil"), "evil");
    writeFile(m_source + QStringLiteral("/Updates.xml"), "<Updates/>");
    // Stands for an index already in place. Its content differs from the packed one, so
    // overwriting it would be noticed.
    writeFile(m_target + QStringLiteral("/Updates.xml"), "original");
    const QString archive = m_dir->filePath(QStringLiteral("hostile.7z"));
    make7z(archive, m_source, paths);

    UnzipArchiveTask task(archive, m_target, topFolder);
    bool threw = false;
    const QString message = runTask(&task, &threw);
    QVERIFY(threw);
    const QString native = QDir::toNativeSeparators(archive);
    // The message carries the full cleaned path: "B/evil" is expected as the target directory
    // followed by /B/evil, in native separators.
    QCOMPARE(message, QStringLiteral("Error while extracting archive \"%1\": \"%2\" lies outside the folder "
                                     "\"%3\" of the package.")
                          .arg(native, QDir::toNativeSeparators(QDir::cleanPath(m_target + QLatin1Char('/') + refused)),
                               topFolder));
    QVERIFY(!QFile::exists(m_target + QStringLiteral("/B/evil")));
    QFile index(m_target + QStringLiteral("/Updates.xml"));
    QVERIFY(index.open(QIODevice::ReadOnly));
    // Checked in all rows, because a refusal must leave the existing file untouched whatever the
    // reason was.
    QCOMPARE(index.readAll(), QByteArray("original"));
}

void tst_UnzipArchiveTask::exceptionTravels()
{
    // Stays in effect until the end of this test and puts the translation context in front of
    // translated texts.
    ContextTranslator translator;
    UnzipArchiveException original(QStringLiteral("text"));
    // clone() and raise() are what Qt uses to carry an exception to another thread. The copy must
    // keep its message, and raise() must throw the derived type, or the handler below would not
    // match.
    std::unique_ptr<UnzipArchiveException> copy(original.clone());
    QCOMPARE(copy->message(), QStringLiteral("text"));
    bool caught = false;
    try {
        copy->raise();
    } catch (const UnzipArchiveException &e) {
        caught = e.message() == QLatin1String("text");
    }
    QVERIFY(caught);

    UnzipArchiveTask task(m_dir->filePath(QStringLiteral("none.7z")), m_target);
    bool threw = false;
    const QString message = runTask(&task, &threw);
    // The prefix shows the context the text is looked up in: MetadataJob, not the task's own class
    // name.
    QVERIFY(message.startsWith(QStringLiteral("[Ovrin::MetadataJob] Cannot open file")));
}

// The spy's wait needs an event loop, which a core application provides.
QTEST_GUILESS_MAIN(tst_UnzipArchiveTask)

#include "tst_unziparchivetask.moc"
