// SPDX-License-Identifier: LGPL-2.1-or-later
#include "binaryformatenginehandler.h"
#include "component.h"
#include "constants.h"
#include "downloadarchivesjob.h"
#include "lib7z_facade.h"
#include "lib7z_list.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "settings.h"
#include "testhttpserver.h"

#include "repositorytestutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using Ovrin::Component;
using Ovrin::DownloadArchivesJob;
using Ovrin::MessageBoxHandler;
using Ovrin::PackageManagerCore;

using namespace RepositoryTest;

namespace {

using Archives = QList<QPair<QString, QString>>;

// Whether an installer:// name opens.
bool isRegistered(const QString &name)
{
    // QFile hands such a name to the registered file engine handler, so opening works just for
    // archives that have been registered under that name.
    QFile file(name);
    return file.open(QIODevice::ReadOnly);
}

// Answers every box the job shows with the function's answer and keeps what was asked.
class BoxAnswerer
{
public:
    using Answer = std::function<QMessageBox::StandardButton(const QString &identifier, QMessageBox *box)>;

    // The hook captures this object, so the answerer has to stay alive while a job can show boxes.
    // Tests therefore keep it in a local variable for the length of the run.
    explicit BoxAnswerer(const Answer &answer)
    {
        MessageBoxHandler::setShowHook([this, answer](QMessageBox *box, const QString &identifier) {
            // The box is recorded before the answer is worked out, so it is on the lists even if
            // the answer function does more work, such as repairing the served files.
            identifiers << identifier;
            texts << box->text();
            return answer(identifier, box);
        });
    }
    // Without the reset, a box in a later test would call into a destroyed object.
    ~BoxAnswerer() { MessageBoxHandler::setShowHook({}); }

    // Filled in step with texts: the same index in both lists means the same box, in the order
    // shown.
    QStringList identifiers;
    QStringList texts;
};

} // namespace

class tst_DownloadArchivesJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test calls init() before and cleanup() after each test, and for data-driven tests around
    // each row.
    void init();
    void cleanup();

    void nothingToFetch();
    void fetchVerifyRegister();
    void withoutChecksums();
    void digestForms_data();
    void digestForms();
    void mismatchRetried();
    void queryString_data();
    void queryString();
    void skippedEntries();
    void invalidName();
    void missingArchive();
    void missingArchiveRetried();
    void automaticRetriesEnd_data();
    void automaticRetriesEnd();
    void repositoryCredentials();
    void cancel();

private:
    // A component of the core whose archives are kept below the local directory.
    Component *addComponent(const QString &name)
    {
        auto *component = new Component(m_core.get());
        component->setValue(QStringLiteral("Name"), name);
        // Upper case makes the display name differ from the name, as in ORG.A for org.a, so the
        // output texts show which of the two the job uses.
        component->setValue(QStringLiteral("DisplayName"), name.toUpper());
        component->setLocalTempPath(m_local);
        // The component's folder is made here, below the local path, for the job to store its
        // downloads in.
        QDir().mkpath(m_local + QLatin1Char('/') + name);
        m_core->appendRootComponent(component);
        return component;
    }
    // A real 7z archive served at /repo/<name>/1.0data.7z with its .sha1 file.
    QString serveArchive(const QString &name, const QString &served = QStringLiteral("repo"))
    {
        // The staging folder lies next to "served", not inside it, so the packed text file cannot
        // be requested from the server.
        const QString staging = m_root.filePath(QStringLiteral("staging/") + name);
        FileTest::writeFile(staging + QLatin1Char('/') + name + QStringLiteral(".txt"), "content of " + name.toUtf8());
        // Both places are filled in one pass, giving for example served/repo/org.a/1.0data.7z. The
        // URL in entry() is built from the same two parts and must stay in step.
        const QString archive = m_root.filePath(QStringLiteral("served/%1/%2/1.0data.7z").arg(served, name));
        QDir().mkpath(QFileInfo(archive).absolutePath());
        // The "a" command of 7z adds to an archive that already exists, so an old file has to go
        // first.
        QFile::remove(archive);
        // The file is named without a path, so the archive lists it as org.a.txt, which
        // fetchVerifyRegister() compares.
        const SevenZipTest::ProcessResult result = SevenZipTest::run7z(
            {QStringLiteral("a"), QStringLiteral("-t7z"), archive, name + QStringLiteral(".txt")}, staging);
        // QVERIFY cannot be used in a function that returns a value. A failure is just logged here
        // and shows up in the checks of the calling test.
        if (result.exitCode != 0)
            qWarning("7z failed: %s", result.output.constData());
        // Computed from the finished archive: 40 lower-case hexadecimal characters without a line
        // break. Tests that want a bad checksum overwrite this file afterwards.
        FileTest::writeFile(archive + QStringLiteral(".sha1"), digestOf(archive));
        return archive;
    }
    static QByteArray digestOf(const QString &path)
    {
        return QCryptographicHash::hash(FileTest::readFile(path), QCryptographicHash::Sha1).toHex();
    }
    QPair<QString, QString> entry(const QString &name, const QString &served = QStringLiteral("repo")) const
    {
        return qMakePair(QStringLiteral("installer://%1/1.0data.7z").arg(name),
                         m_server.url(QStringLiteral("/%1/%2/1.0data.7z").arg(served, name)));
    }
    // Runs the job to its end; "finished <n> time(s) with <code>: <text>".
    QString run(DownloadArchivesJob *job, const Archives &archives)
    {
        job->setArchivesToDownload(archives);
        // The spy is connected before start() so that no signal is missed. wait() succeeds on a
        // signal emitted after it begins, so the job must finish from the event loop and not
        // inside start(), even with an empty list.
        QSignalSpy finished(job, &Job::finished);
        job->start();
        if (!finished.wait(60000))
            return QStringLiteral("did not finish");
        // Steps that arrive late may not finish it once more.
        QCoreApplication::processEvents();
        // The second pass delivers what handlers of the first one queued.
        QCoreApplication::processEvents();
        // The error text is inserted last, so a percent sign in it, as from an encoded URL, is not
        // taken for a placeholder.
        return QStringLiteral("finished %1 time(s) with %2: %3").arg(finished.count()).arg(job->error()).arg(job->errorString());
    }
    // Builds the text run() returns for exactly one finished signal, so one comparison covers
    // count, code and message. The two formats must stay alike.
    static QString finishedOnce(int code, const QString &text = QString())
    {
        return QStringLiteral("finished 1 time(s) with %1: %2").arg(code).arg(text);
    }
    QStringList requests() const { return requestPaths(m_server); }

    // One server is used by the whole test class, so its request log is reset in init(). The core,
    // in contrast, is new for each test.
    TestHttpServer m_server;
    QTemporaryDir m_root;
    QString m_local;
    std::unique_ptr<PackageManagerCore> m_core;
};

void tst_DownloadArchivesJob::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Static, so the folder lasts until the process ends. HOME points into it, which keeps the
    // tests away from the real home folder.
    static QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    // Has to run before the first archive is listed.
    Lib7z::initSevenZ();
    // The folder is made before the server is started on it.
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("served"))));
    QVERIFY2(m_server.start(m_root.filePath(QStringLiteral("served"))), qPrintable(m_server.errorString()));
}

void tst_DownloadArchivesJob::init()
{
    // Only the content is thrown away. The folder comes back at the same path, because the running
    // server keeps serving from there.
    QDir(m_root.filePath(QStringLiteral("served"))).removeRecursively();
    QDir().mkpath(m_root.filePath(QStringLiteral("served")));
    m_local = m_root.filePath(QStringLiteral("local"));
    QDir(m_local).removeRecursively();
    QVERIFY(QDir().mkpath(m_local));
    // Empties the request log, so requests() returns what the current test has caused.
    m_server.query(QStringLiteral("/_stats/reset"));
    m_core = std::make_unique<PackageManagerCore>(Ovrin::InstallerMarker);
    // Requests go to the local server; a proxy configured on the machine must not get in between.
    m_core->settings().setProxyType(Ovrin::Settings::ProxyNone);
    m_core->setProxyFactory(new Ovrin::PackageManagerProxyFactory(m_core.get()));
    // Checksums are on unless a test turns them off again, as withoutChecksums() and cancel() do.
    m_core->setTestChecksum(true);
    // Registrations are process-wide; each case starts without any.
    Ovrin::BinaryFormatEngineHandler::instance().clear();
}

void tst_DownloadArchivesJob::cleanup()
{
    m_core.reset();
}

void tst_DownloadArchivesJob::nothingToFetch()
{
    auto *job = new DownloadArchivesJob(m_core.get());
    QCOMPARE(job->parent(), m_core.get());
    // The test reads the job after it has finished, so the job may not delete itself. The same
    // holds for the jobs on the stack in the other tests, which must not be deleted at all.
    job->setAutoDelete(false);
    QSignalSpy progress(job, &DownloadArchivesJob::progressChanged);
    QCOMPARE(run(job, {}), finishedOnce(int(Job::ErrorNone)));
    QCOMPARE(job->downloadedArchiveCount(), 0);
    // With no archives there is no fraction to report, so the signal must stay silent rather than
    // send a 0 or a 1.
    QCOMPARE(progress.count(), 0);

    // A finished job stays finished: a late cancel changes nothing.
    QSignalSpy finished(job, &Job::finished);
    job->cancel();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(job->error(), int(Job::ErrorNone));
    delete job;
}

void tst_DownloadArchivesJob::fetchVerifyRegister()
{
    const QString archiveA = serveArchive(QStringLiteral("org.a"));
    const QString archiveB = serveArchive(QStringLiteral("org.b"));
    addComponent(QStringLiteral("org.a"));
    addComponent(QStringLiteral("org.b"));

    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    QSignalSpy progress(&job, &DownloadArchivesJob::progressChanged);
    QSignalSpy texts(&job, &DownloadArchivesJob::outputTextChanged);
    QSignalSpy status(&job, &DownloadArchivesJob::downloadStatusChanged);
    // No box is expected. If one appears, it is recorded and answered with Cancel, so the run ends
    // at once instead of waiting for a person.
    BoxAnswerer boxes([](const QString &, QMessageBox *) { return QMessageBox::Cancel; });
    QCOMPARE(run(&job, {entry(QStringLiteral("org.a")), entry(QStringLiteral("org.b"))}), finishedOnce(int(Job::ErrorNone)));
    QCOMPARE(job.downloadedArchiveCount(), 2);
    QVERIFY(boxes.identifiers.isEmpty());

    // Each .sha1 file is fetched before its archive; both stay in the component's folder.
    QCOMPARE(requests(), QStringList({QStringLiteral("/repo/org.a/1.0data.7z.sha1"), QStringLiteral("/repo/org.a/1.0data.7z"),
                                      QStringLiteral("/repo/org.b/1.0data.7z.sha1"), QStringLiteral("/repo/org.b/1.0data.7z")}));
    for (const QString &name : {QStringLiteral("org.a"), QStringLiteral("org.b")}) {
        const QString local = m_local + QLatin1Char('/') + name + QStringLiteral("/1.0data.7z");
        // Compares the bytes with the served original, so a truncated or swapped file is noticed
        // even if its checksum file went wrong in the same way.
        QCOMPARE(FileTest::readFile(local), FileTest::readFile(name == QLatin1String("org.a") ? archiveA : archiveB));
        QCOMPARE(FileTest::readFile(local + QStringLiteral(".sha1")), digestOf(local));

        // The archive reads through its installer:// name, as the extract operations read it.
        QFile registered(QStringLiteral("installer://%1/1.0data.7z").arg(name));
        QVERIFY2(registered.open(QIODevice::ReadOnly), qPrintable(registered.fileName()));
        // Listing needs a device that can seek, so this also shows that the registered name
        // supports more than a plain read from front to back.
        const QVector<Lib7z::File> files = Lib7z::listArchive(&registered);
        QCOMPARE(files.count(), 1);
        QCOMPARE(files.first().path, name + QStringLiteral(".txt"));
    }

    QStringList said;
    for (const QList<QVariant> &text : qAsConst(texts))
        said << text.at(0).toString();
    QCOMPARE(said, QStringList({QStringLiteral("Downloading archive \"1.0data.7z.sha1\" for component ORG.A."),
                                QStringLiteral("Downloading archive \"1.0data.7z\" for component ORG.A."),
                                QStringLiteral("Downloading archive \"1.0data.7z.sha1\" for component ORG.B."),
                                QStringLiteral("Downloading archive \"1.0data.7z\" for component ORG.B.")}));
    QVERIFY(!status.isEmpty());

    // Progress starts at 0, reaches one half with the second archive and never goes back.
    QVERIFY(progress.count() >= 2);
    QCOMPARE(progress.first().at(0).toDouble(), 0.0);
    double last = 0;
    // Set once the value has been seen and kept from then on. A run such as 0, 0.3, 0.5, 0.8
    // passes, while one that jumps from 0.3 to 0.8 does not.
    bool half = false;
    for (const QList<QVariant> &value : qAsConst(progress)) {
        const double fraction = value.at(0).toDouble();
        QVERIFY(fraction >= last && fraction <= 1.0);
        half = half || qFuzzyCompare(fraction, 0.5);
        last = fraction;
    }
    QVERIFY(half);
}

void tst_DownloadArchivesJob::withoutChecksums()
{
    const QString archive = serveArchive(QStringLiteral("org.a"));
    // Deliberately wrong, but well formed. If the job compared checksums despite the setting, the
    // run would fail.
    FileTest::writeFile(archive + QStringLiteral(".sha1"), QByteArray(40, 'a'));
    addComponent(QStringLiteral("org.a"));
    m_core->setTestChecksum(false);

    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    BoxAnswerer boxes([](const QString &, QMessageBox *) { return QMessageBox::Cancel; });
    QCOMPARE(run(&job, {entry(QStringLiteral("org.a"))}), finishedOnce(int(Job::ErrorNone)));
    QCOMPARE(job.downloadedArchiveCount(), 1);
    // The checksum file is not even requested when testing is off.
    QCOMPARE(requests(), QStringList({QStringLiteral("/repo/org.a/1.0data.7z")}));
    QVERIFY(boxes.identifiers.isEmpty());
    QVERIFY(isRegistered(QStringLiteral("installer://org.a/1.0data.7z")));
}

void tst_DownloadArchivesJob::digestForms_data()
{
    QTest::addColumn<QByteArray>("form"); // "%" stands for the right digest
    QTest::addColumn<bool>("accepted");
    QTest::newRow("exact") << QByteArray("%") << true;
    // The file then has 41 bytes: the line break at the end must be ignored before comparing.
    QTest::newRow("followed by a line break") << QByteArray("%\n") << true;
    QTest::newRow("upper case") << QByteArray("%upper") << true;
    // Right length and valid characters, so it is refused for its value and not for its form.
    QTest::newRow("another file's digest") << QByteArray(40, 'a') << false;
    QTest::newRow("empty") << QByteArray() << false;
    // This is the line format of the sha1sum tool. Text after the digest is not cut off, so the
    // comparison fails.
    QTest::newRow("digest and file name") << QByteArray("%  1.0data.7z\n") << false;
}

void tst_DownloadArchivesJob::digestForms()
{
    QFETCH(QByteArray, form);
    QFETCH(bool, accepted);
    const QString archive = serveArchive(QStringLiteral("org.a"));
    QByteArray digest = digestOf(archive);
    // Handled before the general replacement, which would otherwise turn "%upper" into the digest
    // followed by the word "upper". The upper-case digest holds no percent sign, so the
    // replacement then leaves it alone.
    if (form == "%upper")
        form = digest.toUpper();
    FileTest::writeFile(archive + QStringLiteral(".sha1"), QByteArray(form).replace('%', digest));
    addComponent(QStringLiteral("org.a"));

    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    // Without a widget application the box takes its default, Cancel.
    BoxAnswerer boxes([](const QString &, QMessageBox *) { return QMessageBox::Cancel; });
    const QString result = run(&job, {entry(QStringLiteral("org.a"))});
    if (accepted) {
        QCOMPARE(result, finishedOnce(int(Job::ErrorNone)));
        QCOMPARE(job.downloadedArchiveCount(), 1);
        return;
    }
    // The message names the archive's own address, not that of its .sha1 file, although the
    // mismatch concerns both.
    QCOMPARE(result, finishedOnce(int(Ovrin::DownloadFailed),
                                  QStringLiteral("Cannot fetch archives: Cannot verify Hash\nError while loading %1")
                                      .arg(entry(QStringLiteral("org.a")).second)));
    // An archive that was transferred but failed the comparison is not counted.
    QCOMPARE(job.downloadedArchiveCount(), 0);
#ifndef OVRIN_HEADLESS
    QCOMPARE(boxes.identifiers, QStringList({QStringLiteral("DownloadError")}));
    QCOMPARE(boxes.texts, QStringList({QStringLiteral(
                              "Hash verification while downloading failed. This is a temporary error, please retry.")}));
#endif
}

void tst_DownloadArchivesJob::mismatchRetried()
{
#ifdef OVRIN_HEADLESS
    QSKIP("nobody answers Retry without a widget application");
#else
    const QString archive = serveArchive(QStringLiteral("org.a"));
    const QByteArray digest = digestOf(archive);
    // Same length as a real digest, so the first round gets as far as the comparison and fails
    // there.
    FileTest::writeFile(archive + QStringLiteral(".sha1"), QByteArray(40, 'a'));
    addComponent(QStringLiteral("org.a"));

    // The repository is mended while the box is open; Retry fetches both files again.
    BoxAnswerer boxes([&](const QString &, QMessageBox *) {
        // Written before Retry is returned, so the second round is sure to find the right digest.
        FileTest::writeFile(archive + QStringLiteral(".sha1"), digest);
        return QMessageBox::Retry;
    });
    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    QCOMPARE(run(&job, {entry(QStringLiteral("org.a"))}), finishedOnce(int(Job::ErrorNone)));
    // The archive was transferred twice but counts once, for the round that passed.
    QCOMPARE(job.downloadedArchiveCount(), 1);
    QCOMPARE(boxes.identifiers, QStringList({QStringLiteral("DownloadError")}));
    QCOMPARE(requests(), QStringList({QStringLiteral("/repo/org.a/1.0data.7z.sha1"), QStringLiteral("/repo/org.a/1.0data.7z"),
                                      QStringLiteral("/repo/org.a/1.0data.7z.sha1"), QStringLiteral("/repo/org.a/1.0data.7z")}));
#endif
}

void tst_DownloadArchivesJob::queryString_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("archiveRequest");
    QTest::newRow("set") << QStringLiteral("channel=beta") << QStringLiteral("/repo/org.a/1.0data.7z?channel=beta");
    QTest::newRow("empty") << QString() << QStringLiteral("/repo/org.a/1.0data.7z");
}

void tst_DownloadArchivesJob::queryString()
{
    QFETCH(QString, query);
    QFETCH(QString, archiveRequest);
    serveArchive(QStringLiteral("org.a"));
    addComponent(QStringLiteral("org.a"));
    // Set on the core before the run starts; the job takes the query from there and not from the
    // archive list.
    m_core->setValue(QStringLiteral("UrlQueryString"), query);
    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    QCOMPARE(run(&job, {entry(QStringLiteral("org.a"))}), finishedOnce(int(Job::ErrorNone)));
    // Only archive requests carry the query; the file keeps its plain name.
    QCOMPARE(requests(), QStringList({QStringLiteral("/repo/org.a/1.0data.7z.sha1"), archiveRequest}));
    QVERIFY(QFile::exists(m_local + QStringLiteral("/org.a/1.0data.7z")));
}

void tst_DownloadArchivesJob::skippedEntries()
{
    // Just org.a is served. The component org.c exists but gets an address of an unsupported
    // scheme, and org.none has no component at all.
    serveArchive(QStringLiteral("org.a"));
    addComponent(QStringLiteral("org.a"));
    addComponent(QStringLiteral("org.c"));
    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    QSignalSpy texts(&job, &DownloadArchivesJob::outputTextChanged);
    const QString gopher = QStringLiteral("gopher://127.0.0.1/org.c/1.0data.7z");
    // The two bad entries come first, so the count of one proves that the job went on past both
    // without an error.
    QCOMPARE(run(&job, {qMakePair(QStringLiteral("installer://org.none/1.0data.7z"), entry(QStringLiteral("org.none")).second),
                        qMakePair(QStringLiteral("installer://org.c/1.0data.7z"), gopher), entry(QStringLiteral("org.a"))}),
             finishedOnce(int(Job::ErrorNone)));
    QCOMPARE(job.downloadedArchiveCount(), 1);
    QStringList said;
    for (const QList<QVariant> &text : qAsConst(texts))
        said << text.at(0).toString();
    QVERIFY2(said.contains(QStringLiteral("Cannot find component for org.none.")), qPrintable(said.join('|')));
    // The refusal names the .sha1 address because that file is fetched first; the archive's own
    // address is not tried after it.
    QVERIFY2(said.contains(QStringLiteral("Scheme gopher not supported (URL: %1.sha1).").arg(gopher)), qPrintable(said.join('|')));
    QVERIFY(!isRegistered(QStringLiteral("installer://org.c/1.0data.7z")));
}

void tst_DownloadArchivesJob::invalidName()
{
    addComponent(QStringLiteral("org.a"));
    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    // The two steps up lead from local/org.a out of the local folder, so the file would land at
    // escape.7z directly below the temporary root, where the last check looks for it.
    const QString result = run(&job, {qMakePair(QStringLiteral("installer://org.a/../../escape.7z"),
                                                entry(QStringLiteral("org.a")).second)});
    QVERIFY2(result.startsWith(QStringLiteral("finished 1 time(s) with %1: Cannot fetch archives: Invalid archive name")
                                   .arg(int(Ovrin::DownloadFailed))),
             qPrintable(result));
    // The name is refused before anything is requested, so no download has to be undone.
    QVERIFY(requests().isEmpty());
    QVERIFY(!QFile::exists(m_root.filePath(QStringLiteral("escape.7z"))));
}

void tst_DownloadArchivesJob::missingArchive()
{
    const QString archive = serveArchive(QStringLiteral("org.a"));
    // Its .sha1 file stays, so the first request succeeds and the failure happens at the archive
    // itself.
    QFile::remove(archive);
    addComponent(QStringLiteral("org.a"));
    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    BoxAnswerer boxes([](const QString &, QMessageBox *) { return QMessageBox::Cancel; });
    const QString result = run(&job, {entry(QStringLiteral("org.a"))});
#ifdef OVRIN_HEADLESS
    // Nobody declined: the missing archive is a failure, not a cancel.
    QVERIFY2(result.startsWith(QStringLiteral("finished 1 time(s) with %1: Cannot fetch archives: ")
                                   .arg(int(Ovrin::DownloadFailed))),
             qPrintable(result));
#else
    // The user declined to retry: the run is interrupted.
    QVERIFY2(result.startsWith(QStringLiteral("finished 1 time(s) with %1: ").arg(int(Job::ErrorCanceled))),
             qPrintable(result));
    // This box has another identifier than the one for a wrong checksum, so scripts and tests can
    // answer the two differently.
    QCOMPARE(boxes.identifiers, QStringList({QStringLiteral("archiveDownloadError")}));
    QVERIFY2(boxes.texts.value(0).startsWith(
                 QStringLiteral("Cannot download archive %1: ").arg(entry(QStringLiteral("org.a")).second)),
             qPrintable(boxes.texts.value(0)));
#endif
    QCOMPARE(job.downloadedArchiveCount(), 0);
    QVERIFY(!isRegistered(QStringLiteral("installer://org.a/1.0data.7z")));
}

void tst_DownloadArchivesJob::missingArchiveRetried()
{
#ifdef OVRIN_HEADLESS
    QSKIP("nobody answers Retry without a widget application");
#else
    const QString archive = serveArchive(QStringLiteral("org.a"));
    // The bytes are kept so that the very same archive can be put back. Packing it anew could give
    // another digest than the .sha1 file holds.
    const QByteArray content = FileTest::readFile(archive);
    QFile::remove(archive);
    addComponent(QStringLiteral("org.a"));
    BoxAnswerer boxes([&](const QString &, QMessageBox *) {
        // The archive is back before Retry is returned, so one box is enough.
        FileTest::writeFile(archive, content);
        return QMessageBox::Retry;
    });
    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    QCOMPARE(run(&job, {entry(QStringLiteral("org.a"))}), finishedOnce(int(Job::ErrorNone)));
    QCOMPARE(job.downloadedArchiveCount(), 1);
    QCOMPARE(boxes.identifiers, QStringList({QStringLiteral("archiveDownloadError")}));
    // The retry starts over from the .sha1 file.
    QCOMPARE(requests(), QStringList({QStringLiteral("/repo/org.a/1.0data.7z.sha1"), QStringLiteral("/repo/org.a/1.0data.7z"),
                                      QStringLiteral("/repo/org.a/1.0data.7z.sha1"), QStringLiteral("/repo/org.a/1.0data.7z")}));
#endif
}

void tst_DownloadArchivesJob::automaticRetriesEnd_data()
{
    QTest::addColumn<bool>("archiveMissing");
    QTest::addColumn<QString>("text");
    QTest::newRow("missing archive") << true << QString();
    QTest::newRow("digest mismatch") << false << QStringLiteral("Cannot verify Hash");
}

// Boxes that answer themselves with Retry (accept all) give up after a few rounds: the job ends
// with an error instead of fetching for ever.
void tst_DownloadArchivesJob::automaticRetriesEnd()
{
    QFETCH(bool, archiveMissing);
    QFETCH(QString, text);
    const QString archive = serveArchive(QStringLiteral("org.a"));
    if (archiveMissing)
        QFile::remove(archive);
    else
        FileTest::writeFile(archive + QStringLiteral(".sha1"), QByteArray(40, 'a'));
    addComponent(QStringLiteral("org.a"));

    // This setting lives in a shared instance and would affect the tests that follow.
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoAccept);
    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    const QString result = run(&job, {entry(QStringLiteral("org.a"))});
    // Put back before the first check, because a failing QVERIFY2 returns from the function and
    // would skip it.
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Interactive);
    QVERIFY2(result.startsWith(QStringLiteral("finished 1 time(s) with %1: ").arg(int(Ovrin::DownloadFailed))),
             qPrintable(result));
    QVERIFY2(result.contains(text), qPrintable(result));
    QCOMPARE(job.downloadedArchiveCount(), 0);
    // Each round begins with the .sha1 file, so the number of its requests is the number of
    // rounds, whichever way the round fails.
    const int rounds = requests().count(QStringLiteral("/repo/org.a/1.0data.7z.sha1"));
#ifdef OVRIN_HEADLESS
    QCOMPARE(rounds, 1); // Retry is no default answer without a widget application
#else
    // The first attempt and three automatic retries.
    QCOMPARE(rounds, 4);
#endif
}

void tst_DownloadArchivesJob::repositoryCredentials()
{
    serveArchive(QStringLiteral("org.a"));
    Component *component = addComponent(QStringLiteral("org.a"));
    component->setRepositoryCredentials(QStringLiteral("user"), QStringLiteral("secret"));
    // The credentials are no metadata value.
    QVERIFY(component->value(QStringLiteral("username")).isEmpty());
    QVERIFY(component->value(QStringLiteral("password")).isEmpty());
    // Looks through the values of all variables, so the password is found whatever key it might be
    // stored under.
    QVERIFY(!component->variables().values().contains(QStringLiteral("secret")));

    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    // The files lie below served/repo as usual; the auth part of the address makes the server ask
    // for credentials.
    QCOMPARE(run(&job, {entry(QStringLiteral("org.a"), QStringLiteral("auth/repo"))}), finishedOnce(int(Job::ErrorNone)));
    QCOMPARE(job.downloadedArchiveCount(), 1);
    // requests() gives just the paths, so the full log is read to learn which requests carried
    // credentials.
    const QJsonArray seen = QJsonDocument::fromJson(m_server.query(QStringLiteral("/_requests"))).array();
    // One authorized request for the archive is enough, since an earlier one may have gone out
    // without credentials and been challenged.
    bool authorized = false;
    for (const QJsonValue &request : seen) {
        if (request.toObject().value(QStringLiteral("path")).toString() == QLatin1String("/auth/repo/org.a/1.0data.7z"))
            authorized = authorized || request.toObject().value(QStringLiteral("authorization")).toBool();
    }
    QVERIFY(authorized);

#ifdef OVRIN_HEADLESS
    // Wrong credentials: nobody can be asked, so the archive fails.
    component->setRepositoryCredentials(QStringLiteral("user"), QStringLiteral("wrong"));
    // The same job runs again with a new list. run() connects a new spy, so the count starts at
    // zero.
    const QString result = run(&job, {entry(QStringLiteral("org.a"), QStringLiteral("auth/repo"))});
    QVERIFY2(result.startsWith(QStringLiteral("finished 1 time(s) with %1: Cannot fetch archives: ")
                                   .arg(int(Ovrin::DownloadFailed))),
             qPrintable(result));
    // The message is shown to users, so the password may not appear in it.
    QVERIFY(!result.contains(QStringLiteral("wrong")));
#endif
}

void tst_DownloadArchivesJob::cancel()
{
    // A big archive served slowly, so the transfer still runs when the job is canceled.
    const QString archive = m_root.filePath(QStringLiteral("served/repo/org.a/1.0data.7z"));
    // 4 << 20 is 4194304 bytes, or 4 MiB. The content is no real archive and has no .sha1 file,
    // which is fine because the transfer is not meant to end.
    FileTest::writeFile(archive, QByteArray(4 << 20, 'x'));
    addComponent(QStringLiteral("org.a"));
    m_core->setTestChecksum(false);

    DownloadArchivesJob job(m_core.get());
    job.setAutoDelete(false);
    // run() would block until the job ends, so the steps are done by hand here.
    job.setArchivesToDownload({entry(QStringLiteral("org.a"), QStringLiteral("slow/repo"))});
    QSignalSpy finished(&job, &Job::finished);
    QSignalSpy progress(&job, &DownloadArchivesJob::progressChanged);
    job.start();
    // The first value is the 0 sent at the start; a second one shows that the transfer is under
    // way.
    QTRY_VERIFY_WITH_TIMEOUT(progress.count() >= 2, 30000);
    job.cancel();
    // Checked without returning to the event loop, so cancel() itself has to emit finished.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(job.error(), int(Job::ErrorCanceled));
    QVERIFY(!job.errorString().isEmpty());
    // Kept to compare later: events still queued from the aborted transfer may neither finish the
    // job again nor replace its message.
    const QString text = job.errorString();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(job.errorString(), text);
    QCOMPARE(job.downloadedArchiveCount(), 0);
    QVERIFY(!isRegistered(QStringLiteral("installer://org.a/1.0data.7z")));
}

#ifdef OVRIN_HEADLESS
// The headless build has no widget application, which is why its tests expect no boxes and default
// answers.
QTEST_GUILESS_MAIN(tst_DownloadArchivesJob)
#else
QTEST_MAIN(tst_DownloadArchivesJob)
#endif

#include "tst_downloadarchivesjob.moc"
