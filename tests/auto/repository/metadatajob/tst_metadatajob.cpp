// SPDX-License-Identifier: LGPL-2.1-or-later
#include "constants.h"
#include "metadatajob.h"
#include "metadatajob_p.h"
#include "packagemanagercore.h"
#include "packagemanagerproxyfactory.h"
#include "proxycredentialsdialog.h"
#include "serverauthenticationdialog.h"
#include "settings.h"
#include "testhttpserver.h"

#include "filetestutils.h"
#include "repositorytestutils.h"
#include "sevenziptestutils.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using Ovrin::Metadata;
using Ovrin::MetadataJob;
using Ovrin::PackageManagerCore;
using Ovrin::Repository;
using Ovrin::Settings;

using namespace RepositoryTest;

namespace {

// A job of the engine that stays after it finished.
class CoreJob : public MetadataJob
{
public:
    // These jobs live on the stack, are read after they finished and are often started again, so
    // they must not delete themselves.
    explicit CoreJob(PackageManagerCore *core)
    {
        setAutoDelete(false);
        setCore(core);
    }
};

// Builds the string that outcome() returns for exactly one finished signal; both formats must stay
// equal. Comparing one string shows the count, the code and the text of a failing run at once.
QString finishedOnce(int code, const QString &text)
{
    return QStringLiteral("finished 1 time(s) with %1: %2").arg(code).arg(text);
}

} // namespace

// Runs MetadataJob against a local HTTP server and against 7z archives packed on the spot. A test
// writes repositories below "served", enters them into the settings of a fresh core, and calls
// run() or outcome(), which wait for the end and count the finished signals. It then checks the
// error, the records, the directories behind them, the settings the job changed and the requests
// the server logged. Temporary files go to a directory of the test's own, and cleanup() requires
// it to be empty after each test.
class tst_MetadataJob : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void withoutCore();
    void modesThatFetchNothing_data();
    void modesThatFetchNothing();
    void nothingToFetch();
    void fetchRepositories();
    void queryString();
    void missingAndInvalidIndexes();
    void indexWithoutPackages();
    void checksums_data();
    void checksums();
    void corruptArchives();
    void hostileNames_data();
    void hostileNames();
    void hostileArchive_data();
    void hostileArchive();
    void indexReading();
    void repositoryUpdates();
    void temporaryRepositoryUpdates();
    void repositoryUpdatesThatNeverSettle();
    void serverCredentials();
    void serverCredentialsRejected();
    void proxyCredentials();
    void cancel();
    void compressedRepository();
    void compressedRepositoriesTogether();
    void compressedRepositoryNotUsable_data();
    void compressedRepositoryNotUsable();
    void compressedRepositoryMissing();

private:
    // Packs a repository with these packages into "<name>.7z" with Debian's 7z; index: the
    // text of its Updates.xml instead of the generated one, "-" for none.
    Repository packedRepository(const QString &name, const QList<Package> &packages,
                                const QByteArray &index = QByteArray())
    {
        // The sources lie beside "served", not in it, so the server cannot deliver them and a test
        // can compare the unpacked index with the original.
        const QString source = m_root.filePath(QStringLiteral("packed/") + name);
        // Rows reuse a name, "bad" for instance, so files of the row before must not get into the
        // next archive.
        QDir(source).removeRecursively();
        writeRepository(source, packages);
        // The index is removed or replaced after the repository was written, so the packages stay
        // intact and the index alone is at fault.
        if (index == "-")
            QFile::remove(source + QStringLiteral("/Updates.xml"));
        else if (!index.isEmpty())
            writeFile(source + QStringLiteral("/Updates.xml"), index);
        const QString archive = m_root.filePath(name + QStringLiteral(".7z"));
        // The "a" command of 7z adds to an existing archive, so an old one would keep its former
        // entries.
        QFile::remove(archive);
        const SevenZipTest::ProcessResult result =
            SevenZipTest::run7z({QStringLiteral("a"), QStringLiteral("-t7z"), archive, QStringLiteral("*")}, source);
        // This function returns a value, so QVERIFY cannot be used here. A failed pack is reported
        // as a warning, and the test then fails on its own checks.
        if (result.exitCode != 0)
            qWarning("7z failed: %s", result.output.constData());
        return Repository(QUrl::fromLocalFile(archive), false, true);
    }
    // The text is the second argument of infoMessage.
    QStringList messageTexts(const QSignalSpy &messages) const
    {
        QStringList texts;
        for (const QList<QVariant> &message : messages)
            texts << message.at(1).toString();
        return texts;
    }

    QString repositoryUrl(const QString &name) const { return m_server.url(QLatin1Char('/') + name); }
    // Online repositories are built as default ones and without the compressed flag;
    // packedRepository() does the reverse.
    Repository repository(const QString &name) const
    {
        return Repository(QUrl(repositoryUrl(name)), true);
    }
    // Runs the job to its end; returns the number of finished signals.
    int run(MetadataJob *job);
    // Runs the job; how often it finished, with which code and text.
    QString outcome(MetadataJob *job)
    {
        // The run is finished before error() and errorString() are read. Inside one chained
        // expression that order would not be guaranteed before C++17.
        const int count = run(job);
        return QStringLiteral("finished %1 time(s) with %2: %3").arg(count).arg(job->error()).arg(job->errorString());
    }
    QStringList temporaryEntries() const { return QDir(m_tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }
    // The requests the server saw, without those for its status.
    QJsonArray requests() const
    {
        QJsonArray seen;
        // The server answers its log under a path that starts with "/_", like the reset in init().
        // Asking for the log is itself a request, which is why such paths are filtered out below.
        const QJsonArray all = QJsonDocument::fromJson(m_server.query(QStringLiteral("/_requests"))).array();
        for (const QJsonValue &request : all) {
            if (!request.toObject().value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/_")))
                seen.append(request);
        }
        return seen;
    }

    TestHttpServer m_server;
    QTemporaryDir m_root;
    // Kept as the canonical path, since record directories are compared with it as a text prefix.
    QString m_tmp;
    std::unique_ptr<PackageManagerCore> m_core;
};

// The temporary directory is redirected before a core or job exists, so that nothing is created in
// the system's one. The server starts once and keeps serving the same path; init() just exchanges
// the content below it.
void tst_MetadataJob::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Temporary directories of the job land in a directory of this test alone.
    m_tmp = isolateTemporaryFiles(m_root.path());
    // A root reached through a symbolic link would give two spellings of the same directory, and
    // the startsWith() checks on record directories would then fail.
    QCOMPARE(m_tmp, QDir(m_root.filePath(QStringLiteral("tmp"))).canonicalPath());

    const QString served = m_root.filePath(QStringLiteral("served"));
    QVERIFY(QDir().mkpath(served));
    QVERIFY2(m_server.start(served), qPrintable(m_server.errorString()));
}

// Runs before each test and each data row, so that neither files, logged requests nor repository
// settings carry over.
void tst_MetadataJob::init()
{
    QDir(m_root.filePath(QStringLiteral("served"))).removeRecursively();
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("served"))));
    // Tests compare absolute request counts, so the server's log has to start empty.
    m_server.query(QStringLiteral("/_stats/reset"));
    m_core = std::make_unique<PackageManagerCore>(Ovrin::InstallerMarker);
    // Requests to the local server must not be sent through a proxy configured on the machine;
    // proxyCredentials() switches to a proxy of its own.
    m_core->settings().setProxyType(Settings::ProxyNone);
    m_core->setProxyFactory(new Ovrin::PackageManagerProxyFactory(m_core.get()));
}

// The jobs are locals of the test functions and are already destroyed here, so directories that
// live as long as their records must be gone as well.
void tst_MetadataJob::cleanup()
{
    m_core.reset();
    // Nothing the job downloaded or created outlives it.
    QVERIFY2(temporaryEntries().isEmpty(), qPrintable(temporaryEntries().join(QLatin1Char(' '))));
}

int tst_MetadataJob::run(MetadataJob *job)
{
    // The spy is attached before start(), and the wait runs the event loop in which the queued
    // start takes place. A job that has not finished after 60 seconds gives 0, so comparisons with
    // 1 fail instead of hanging.
    QSignalSpy finished(job, &Job::finished);
    job->start();
    if (!finished.wait(60000))
        return 0;
    // Give late completions the chance to finish the job once more; none may.
    QCoreApplication::processEvents();
    // The second pass delivers events that were posted while the first one ran.
    QCoreApplication::processEvents();
    return finished.count();
}

void tst_MetadataJob::withoutCore()
{
    MetadataJob job;
    job.setAutoDelete(false);
    QSignalSpy messages(&job, &Job::infoMessage);
    // A job without a core ends as canceled and not as a download failure, and it ends before the
    // first info message.
    QCOMPARE(outcome(&job), finishedOnce(int(Job::ErrorCanceled), QStringLiteral("Missing package manager core engine.")));
    QCOMPARE(messages.count(), 0);
}

void tst_MetadataJob::modesThatFetchNothing_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::newRow("uninstaller") << qint64(Ovrin::UninstallerMarker);
    // Zero is a marker that selects no run mode, so the job has to treat it like the uninstaller.
    QTest::newRow("no run mode") << qint64(0);
}

void tst_MetadataJob::modesThatFetchNothing()
{
    QFETCH(qint64, marker);
    // The repository is complete and could be fetched, so the missing requests can be put down to
    // the run mode.
    writeRepository(m_root.filePath(QStringLiteral("served/repo")), {{QStringLiteral("a")}});
    // The marker is fixed when a core is built, so the shared installer core from init() cannot
    // serve here.
    PackageManagerCore core(marker);
    core.settings().setDefaultRepositories({repository(QStringLiteral("repo"))});
    CoreJob job(&core);
    QSignalSpy messages(&job, &Job::infoMessage);
    QCOMPARE(run(&job), 1);
    QCOMPARE(job.error(), int(Job::ErrorNone));
    // The preparation is announced before the mode is checked, so one message is expected although
    // nothing follows.
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(1).toString(), QStringLiteral("Preparing meta information download..."));
    QVERIFY(job.fetchedMetadata().isEmpty());
    QCOMPARE(requests().count(), 0);
}

void tst_MetadataJob::nothingToFetch()
{
    // One repository is switched off and the other is compressed, so the online fetch skips both.
    // The archive is not created in this test, and the run still succeeds, which shows that it is
    // not opened.
    Repository disabled = repository(QStringLiteral("repo"));
    disabled.setEnabled(false);
    const Repository compressed(QUrl::fromLocalFile(m_root.filePath(QStringLiteral("repo.7z"))), true, true);
    m_core->settings().setDefaultRepositories({disabled, compressed});
    CoreJob job(m_core.get());
    // The note is expected for the compressed repository; if the job stopped logging it, the test
    // would fail.
    QTest::ignoreMessage(QtDebugMsg, "Trying to parse compressed repo as normal repository.Check repository syntax.");
    QCOMPARE(run(&job), 1);
    QCOMPARE(job.error(), int(Job::ErrorNone));
    QVERIFY(job.fetchedMetadata().isEmpty());
    QCOMPARE(requests().count(), 0);

    // A compressed fetch reads only temporary repositories: a default one, or a disabled
    // temporary one, leaves nothing to do.
    Repository disabledCompressed = compressed;
    disabledCompressed.setEnabled(false);
    // The default repositories still hold an enabled compressed one at this point, so a fetch that
    // looked there would try to unpack a file that does not exist. The second argument leaves the
    // replacement flag off, and a fetch with nothing to do must not turn it on.
    m_core->settings().setTemporaryRepositories({disabledCompressed}, false);
    job.setFetchKind(MetadataJob::FetchCompressed);
    QSignalSpy messages(&job, &Job::infoMessage);
    QCOMPARE(outcome(&job), finishedOnce(int(Job::ErrorNone), QString()));
    // With nothing to unpack the job ends before its first message, unlike the online fetch.
    QCOMPARE(messages.count(), 0);
    QCOMPARE(m_core->settings().temporaryRepositories(), QSet<Repository>({disabledCompressed}));
    QVERIFY(!m_core->settings().hasReplacementRepos());
    QVERIFY(job.fetchedMetadata().isEmpty());
}

void tst_MetadataJob::fetchRepositories()
{
    // The version with a dash checks that it is kept whole, both in the request path and in the
    // local file name.
    writeRepository(m_root.filePath(QStringLiteral("served/one")),
                    {{QStringLiteral("org.one.a")}, {QStringLiteral("org.one.b"), QStringLiteral("2.1-3")}});
    writeRepository(m_root.filePath(QStringLiteral("served/two")), {{QStringLiteral("org.two")}});
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("one")), repository(QStringLiteral("two"))});

    CoreJob job(m_core.get());
    QSignalSpy messages(&job, &Job::infoMessage);
    QSignalSpy progress(&job, &Job::progress);
    QCOMPARE(run(&job), 1);
    QVERIFY2(job.error() == Job::ErrorNone, qPrintable(job.errorString()));

    QStringList texts;
    for (const QList<QVariant> &message : qAsConst(messages))
        texts << message.at(1).toString();
    QCOMPARE(texts, QStringList({QStringLiteral("Preparing meta information download..."),
                                 QStringLiteral("Retrieving meta information from remote repository..."),
                                 QStringLiteral("Extracting meta information...")}));
    // The job works in percent of the default total of 100, so it has to end on 100.
    QCOMPARE(job.processedAmount(), quint64(100));
    QVERIFY(!progress.isEmpty());

    const QList<Metadata> records = job.fetchedMetadata();
    QCOMPARE(records.count(), 2);
    QSet<QString> urls;
    for (const Metadata &record : records) {
        QVERIFY(record.directory.startsWith(m_tmp + QStringLiteral("/remoterepo-")));
        // repositoryForDirectory() must be the reverse of the pairing in the record.
        QCOMPARE(job.repositoryForDirectory(record.directory), record.repository);
        urls.insert(record.repository.url().toString());
        // The order of the records is not assumed, so the URL path tells which repository a record
        // belongs to.
        const bool one = record.repository.url().path() == QLatin1String("/one");
        QCOMPARE(FileTest::readFile(record.directory + QStringLiteral("/Updates.xml")),
                 FileTest::readFile(m_root.filePath(one ? QStringLiteral("served/one/Updates.xml")
                                              : QStringLiteral("served/two/Updates.xml"))));
        // The downloaded archives stay beside the folders unpacked from them. Locally they are
        // named "<name>-<version>-meta.7z", for example "org.one.b-2.1-3-meta.7z".
        const QStringList expected = one
            ? QStringList {QStringLiteral("Updates.xml"), QStringLiteral("org.one.a"),
                           QStringLiteral("org.one.a-1.0-meta.7z"), QStringLiteral("org.one.a/installscript.qs"),
                           QStringLiteral("org.one.b"), QStringLiteral("org.one.b-2.1-3-meta.7z"),
                           QStringLiteral("org.one.b/installscript.qs")}
            : QStringList {QStringLiteral("Updates.xml"), QStringLiteral("org.two"),
                           QStringLiteral("org.two-1.0-meta.7z"), QStringLiteral("org.two/installscript.qs")};
        QCOMPARE(entriesBelow(record.directory), expected);
    }
    QCOMPARE(urls, QSet<QString>({repositoryUrl(QStringLiteral("one")), repositoryUrl(QStringLiteral("two"))}));
    // A directory the job does not know gives a default-constructed Repository.
    QCOMPARE(job.repositoryForDirectory(m_tmp + QStringLiteral("/elsewhere")), Repository());
    QVERIFY(m_core->testChecksum());

    // Index requests carry a changing number; metadata archives are plain.
    QStringList paths;
    const QJsonArray seen = requests();
    for (const QJsonValue &request : seen)
        paths << request.toObject().value(QStringLiteral("path")).toString();
    // Two indexes and three metadata archives: two for "one" and one for "two".
    QCOMPARE(paths.count(), 5);
    // On the server the version and "meta.7z" are joined without a dash, unlike in the local copy.
    QVERIFY(paths.contains(QStringLiteral("/one/org.one.b/2.1-3meta.7z")));
    int indexes = 0;
    for (const QString &path : qAsConst(paths)) {
        if (path.startsWith(QStringLiteral("/one/Updates.xml?")) || path.startsWith(QStringLiteral("/two/Updates.xml?"))) {
            bool number = false;
            // toInt() fails if other characters are mixed in, so the query must consist of the
            // number alone.
            path.mid(path.indexOf(QLatin1Char('?')) + 1).toInt(&number);
            QVERIFY2(number, qPrintable(path));
            ++indexes;
        }
    }
    QCOMPARE(indexes, 2);

    // A new fetch starts over: the directories of the first one are gone.
    const QString firstDirectory = records.first().directory;
    // The same job is started again. The records list taken before is a copy, so it still holds
    // the old paths, which can now be checked for removal.
    QCOMPARE(run(&job), 1);
    QCOMPARE(job.error(), int(Job::ErrorNone));
    QVERIFY(!QFileInfo::exists(firstDirectory));
    QCOMPARE(job.fetchedMetadata().count(), 2);
}

void tst_MetadataJob::queryString()
{
    // Without packages the index is the single request, so the first logged path is the one to
    // examine.
    writeRepository(m_root.filePath(QStringLiteral("served/repo")), {});
    m_core->settings().setDefaultRepositories({Repository(QUrl(repositoryUrl(QStringLiteral("repo/"))), true)});
    // The configured query comes before the changing number, joined by "&".
    m_core->setValue(QStringLiteral("UrlQueryString"), QStringLiteral("channel=beta"));
    CoreJob job(m_core.get());
    QCOMPARE(run(&job), 1);
    QCOMPARE(job.error(), int(Job::ErrorNone));
    const QString path = requests().at(0).toObject().value(QStringLiteral("path")).toString();
    // A trailing slash of the base URL is kept.
    QVERIFY2(path.startsWith(QStringLiteral("/repo//Updates.xml?channel=beta&")), qPrintable(path));
}

// An index that cannot be fetched or used must not stop the others. The four repositories cover a
// good one, a missing file, well-formed XML with the wrong root, and XML that breaks off. The job
// ends without error and keeps a record for the good one.
void tst_MetadataJob::missingAndInvalidIndexes()
{
    writeRepository(m_root.filePath(QStringLiteral("served/good")), {{QStringLiteral("a")}});
    writeFile(m_root.filePath(QStringLiteral("served/html/Updates.xml")), "<html><body>Sign in first</body></html>");
    writeFile(m_root.filePath(QStringLiteral("served/broken/Updates.xml")), "<Updates><ApplicationName>");
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("good")), repository(QStringLiteral("missing")),
                                               repository(QStringLiteral("html")), repository(QStringLiteral("broken"))});
    CoreJob job(m_core.get());
    QCOMPARE(run(&job), 1);
    QVERIFY2(job.error() == Job::ErrorNone, qPrintable(job.errorString()));
    const QList<Metadata> records = job.fetchedMetadata();
    QCOMPARE(records.count(), 1);
    QCOMPARE(records.first().repository, repository(QStringLiteral("good")));
}

void tst_MetadataJob::indexWithoutPackages()
{
    writeRepository(m_root.filePath(QStringLiteral("served/empty")), {});
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("empty"))});
    CoreJob job(m_core.get());
    QSignalSpy messages(&job, &Job::infoMessage);
    QCOMPARE(run(&job), 1);
    QCOMPARE(job.error(), int(Job::ErrorNone));
    // A repository without packages still counts as fetched and gets a record holding just its
    // index.
    QCOMPARE(job.fetchedMetadata().count(), 1);
    QCOMPARE(messages.count(), 2); // no "Extracting meta information..."
    QCOMPARE(entriesBelow(job.fetchedMetadata().first().directory), QStringList(QStringLiteral("Updates.xml")));
}

// Covers how the Checksum element is read: a missing element means that hashes are tested, and
// "true" counts in upper or lower case. Other values, such as "yes", switch the test off.
void tst_MetadataJob::checksums_data()
{
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<bool>("tested");
    QTest::newRow("no element") << QString() << true;
    QTest::newRow("TRUE") << QStringLiteral("TRUE") << true;
    QTest::newRow("True") << QStringLiteral("True") << true;
    QTest::newRow("false") << QStringLiteral("false") << false;
    QTest::newRow("yes") << QStringLiteral("yes") << false;
    QTest::newRow("empty") << QString(QLatin1String("")) << false;
}

void tst_MetadataJob::checksums()
{
    QFETCH(QString, checksum);
    QFETCH(bool, tested);
    // The archive itself is sound and just its hash in the index is wrong, so the result depends
    // on whether hashes are tested.
    writeRepository(m_root.filePath(QStringLiteral("served/repo")),
                    {{QStringLiteral("a"), QStringLiteral("1.0"), Package::WrongChecksum}}, checksum);
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("repo"))});
    CoreJob job(m_core.get());
    QCOMPARE(run(&job), 1);
    QCOMPARE(m_core->testChecksum(), tested);
    // With the test switched off the wrong hash goes unnoticed and the package is fetched
    // normally.
    if (!tested) {
        QVERIFY2(job.error() == Job::ErrorNone, qPrintable(job.errorString()));
        QCOMPARE(job.fetchedMetadata().count(), 1);
        return;
    }
    QCOMPARE(job.error(), int(Ovrin::DownloadFailed));
    QCOMPARE(job.errorString(), QStringLiteral("Checksum mismatch detected for \"%1\".")
                                    .arg(repositoryUrl(QStringLiteral("repo/a/1.0meta.7z"))));
    QVERIFY(job.fetchedMetadata().isEmpty());
    // The job still exists here, so the failure itself must have removed the directories, not the
    // destructor.
    QCOMPARE(temporaryEntries(), QStringList());
}

void tst_MetadataJob::corruptArchives()
{
    // Two broken archives can both report a failure; the job must still finish once. The third
    // archive is sound and must not leave a record behind.
    writeRepository(m_root.filePath(QStringLiteral("served/repo")),
                    {{QStringLiteral("a"), QStringLiteral("1.0"), Package::Corrupt},
                     {QStringLiteral("b"), QStringLiteral("1.0"), Package::Corrupt},
                     {QStringLiteral("c")}});
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("repo"))});
    CoreJob job(m_core.get());
    QCOMPARE(run(&job), 1);
    QCOMPARE(job.error(), int(Ovrin::ExtractFailed));
    // The text is checked up to the file name, because which of the two archives fails first is
    // not assumed.
    QVERIFY2(job.errorString().startsWith(QStringLiteral("Error while extracting archive \"")), qPrintable(job.errorString()));
    QVERIFY(job.fetchedMetadata().isEmpty());
    QCOMPARE(temporaryEntries(), QStringList());
}

void tst_MetadataJob::hostileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("error");

    // arg() fills the lowest marker. In the name template it sets %1 and leaves %2; in the version
    // template the two values take %1 and %2 and leave %3. hostileNames() puts the repository URL
    // into the marker that is left.
    const QString name = QStringLiteral("Invalid package name \"%1\" in the Updates.xml of repository %2.");
    const QString version = QStringLiteral("Invalid version \"%1\" of package \"%2\" in the Updates.xml of repository %3.");
    QTest::newRow("name ..") << QStringLiteral("..") << QStringLiteral("1.0") << name.arg(QStringLiteral(".."));
    QTest::newRow("name with separator") << QStringLiteral("../../escaped") << QStringLiteral("1.0")
                                         << name.arg(QStringLiteral("../../escaped"));
    QTest::newRow("absolute name") << QStringLiteral("/tmp/escaped") << QStringLiteral("1.0")
                                   << name.arg(QStringLiteral("/tmp/escaped"));
    QTest::newRow("name with backslash") << QStringLiteral("a\\b") << QStringLiteral("1.0")
                                         << name.arg(QStringLiteral("a\\b"));
    // The version becomes part of the local file name as well, so it is held to the same rule as
    // the name.
    QTest::newRow("version with separator") << QStringLiteral("a") << QStringLiteral("/../../escaped")
                                            << version.arg(QStringLiteral("/../../escaped"), QStringLiteral("a"));
    QTest::newRow("version ..") << QStringLiteral("a") << QStringLiteral("..")
                                << version.arg(QStringLiteral(".."), QStringLiteral("a"));
}

// Names and versions from an index become parts of file names, so the job has to refuse those that
// are no single path component. The refusal comes as an invalid index, and the listing of the
// whole test root must be the same afterwards.
void tst_MetadataJob::hostileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(QString, error);

    // The hostile entry is just in the index, without an archive. The good package before it must
    // not save the repository: no record is kept.
    writeRepository(m_root.filePath(QStringLiteral("served/repo")),
                    {{QStringLiteral("fine")}, {name, version, Package::NoArchive}});
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("repo"))});
    const QStringList before = entriesBelow(m_root.path());
    CoreJob job(m_core.get());
    QCOMPARE(run(&job), 1);
    QCOMPARE(job.error(), int(Ovrin::UpdatesXmlInvalid));
    QCOMPARE(job.errorString(), error.arg(repositoryUrl(QStringLiteral("repo"))));
    QVERIFY(job.fetchedMetadata().isEmpty());
    QCOMPARE(entriesBelow(m_root.path()), before);
    // The absolute name would end up outside the test root, where the listing does not look.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/escaped-1.0-meta.7z")));
}

void tst_MetadataJob::hostileArchive_data()
{
    // The first column lists what is packed from the staging folder. The second, if set, is the
    // new path given to the script of "a" inside the finished archive. The last is a part of the
    // expected message.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("renamedTo");
    QTest::addColumn<QString>("error");

    const QString outside = QStringLiteral("lies outside the folder \"a\" of the package.");
    QTest::newRow("another package's folder")
        << QStringList {QStringLiteral("a"), QStringLiteral("b")} << QString() << outside;
    QTest::newRow("index beside the folder")
        << QStringList {QStringLiteral("a"), QStringLiteral("Updates.xml")} << QString() << outside;
    QTest::newRow("parent path") << QStringList {QStringLiteral("a")} << QStringLiteral("a/../../../escaped.txt")
                                 << QStringLiteral("leads outside the target directory");
}

void tst_MetadataJob::hostileArchive()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, renamedTo);
    QFETCH(QString, error);

    // The metadata archive of "a" is replaced by a hostile one.
    const QString served = m_root.filePath(QStringLiteral("served/repo"));
    // Checksum tests are off because the archive is exchanged below and no longer matches the hash
    // in the index. With the tests on, the job would stop with a checksum mismatch and would not
    // get as far as extracting.
    writeRepository(served, {{QStringLiteral("a")}, {QStringLiteral("b")}}, QStringLiteral("false"));
    const QString staging = m_root.filePath(QStringLiteral("hostile"));
    // The rows share this folder, so it is built from nothing each time.
    QDir(staging).removeRecursively();
    writeFile(staging + QStringLiteral("/a/installscript.qs"), "good");
    writeFile(staging + QStringLiteral("/b/installscript.qs"), "planted");
    writeFile(staging + QStringLiteral("/Updates.xml"), "<Updates/>");
    const QString archive = served + QStringLiteral("/a/1.0meta.7z");
    // Without this, 7z would add the hostile entries to the genuine archive instead of building a
    // new one.
    QFile::remove(archive);
    SevenZipTest::ProcessResult result =
        SevenZipTest::run7z(QStringList {QStringLiteral("a"), QStringLiteral("-t7z"), archive} + entries, staging);
    QVERIFY2(result.exitCode == 0, result.output.constData());
    if (!renamedTo.isEmpty()) {
        // The "rn" command changes the stored name inside the archive. That gives an entry leading
        // upwards without a matching file on disk.
        result = SevenZipTest::run7z({QStringLiteral("rn"), archive, QStringLiteral("a/installscript.qs"), renamedTo},
                                     staging);
        QVERIFY2(result.exitCode == 0, result.output.constData());
    }

    m_core->settings().setDefaultRepositories({repository(QStringLiteral("repo"))});
    // Taken after the staging folder and the archive were made, so a difference later can come
    // from the job alone.
    const QStringList before = entriesBelow(m_root.path());
    CoreJob job(m_core.get());
    QCOMPARE(run(&job), 1);
    // A single bad entry fails the whole fetch: even the good script of "a" leaves no record and
    // no file.
    QCOMPARE(job.error(), int(Ovrin::ExtractFailed));
    QVERIFY2(job.errorString().contains(error), qPrintable(job.errorString()));
    QVERIFY(job.fetchedMetadata().isEmpty());
    QCOMPARE(entriesBelow(m_root.path()), before);
}

// Checks the parser on its own, without server or job. The documents repeat elements and leave
// some out, to pin down which one counts and what a missing value becomes.
void tst_MetadataJob::indexReading()
{
    QDomDocument doc;
    QVERIFY(doc.setContent(QStringLiteral(
        "<Updates><Checksum>false</Checksum><Checksum>true</Checksum>"
        "<PackageUpdate><Name>a</Name><Version>1</Version><Version>2</Version><SHA1>ab</SHA1></PackageUpdate>"
        "<PackageUpdate><Version>3</Version></PackageUpdate>"
        "<RepositoryUpdate><Repository action=\"add\" url=\"u\"/><Other/></RepositoryUpdate>"
        "<RepositoryUpdate><Repository action=\"remove\" url=\"v\"/></RepositoryUpdate></Updates>")));

    // The second argument tells whether the repository is reached through a URL scheme; it decides
    // whether versions are read.
    Ovrin::RepositoryIndex online = Ovrin::readRepositoryIndex(doc, true);
    QVERIFY(!online.testChecksum); // the first Checksum counts
    QCOMPARE(online.packages.count(), 2);
    QCOMPARE(online.packages.at(0).name, QStringLiteral("a"));
    // For versions the last element counts, whereas for Checksum it is the first.
    QCOMPARE(online.packages.at(0).version, QStringLiteral("2"));
    QCOMPARE(online.packages.at(0).sha1, QString()); // not tested: no expected hash
    QCOMPARE(online.packages.at(1).name, QString()); // built anyway
    QVERIFY(online.hasRepositoryUpdate);
    // Just the first RepositoryUpdate is read, and the foreign element in it is skipped, so one
    // change is left.
    QCOMPARE(online.repositoryChanges.count(), 1);
    QCOMPARE(online.repositoryChanges.at(0).action, QStringLiteral("add"));
    QCOMPARE(online.repositoryChanges.at(0).username, QString());

    // Without a scheme the versions stay empty: the archive is "<name>/meta.7z".
    const Ovrin::RepositoryIndex local = Ovrin::readRepositoryIndex(doc, false);
    QCOMPARE(local.packages.at(0).version, QString());

    QVERIFY(doc.setContent(QStringLiteral("<Updates><PackageUpdate><Name>a</Name><SHA1>ab</SHA1></PackageUpdate></Updates>")));
    online = Ovrin::readRepositoryIndex(doc, true);
    QVERIFY(online.testChecksum);
    // Without a Checksum element the test is on, and then the hash of the package is kept.
    QCOMPARE(online.packages.at(0).sha1, QStringLiteral("ab"));
    QVERIFY(!online.hasRepositoryUpdate);

    // An empty text passes, since a package may come without a version.
    QVERIFY(Ovrin::isSinglePathComponent(QString()));
    QVERIFY(Ovrin::isSinglePathComponent(QStringLiteral("org.example-1.0")));
    // A NUL character is refused, because system calls would end the file name there.
    QVERIFY(!Ovrin::isSinglePathComponent(QString(QChar(0)) + QLatin1Char('a')));
}

void tst_MetadataJob::repositoryUpdates()
{
    // The update mixes the accepted actions with an unknown one and a foreign element, both to be
    // ignored. Relative URLs are resolved against the repository that carries the index, so
    // "../added" in ".../first" becomes ".../added". The URL to be replaced is given in full.
    const QString update = QStringLiteral(
        " <RepositoryUpdate>\n"
        "  <Repository action=\"add\" url=\"../added\" displayname=\"Added\"/>\n"
        "  <Repository action=\"replace\" oldUrl=\"%1\" newUrl=\"../replacement\" username=\"u\" password=\"p\"/>\n"
        "  <Repository action=\"bogus\" url=\"../ignored\"/>\n"
        "  <Other/>\n"
        " </RepositoryUpdate>\n").arg(repositoryUrl(QStringLiteral("old")));
    writeRepository(m_root.filePath(QStringLiteral("served/first")), {{QStringLiteral("a")}}, QString(), update);
    writeRepository(m_root.filePath(QStringLiteral("served/added")), {{QStringLiteral("b")}});
    writeRepository(m_root.filePath(QStringLiteral("served/old")), {});
    writeRepository(m_root.filePath(QStringLiteral("served/replacement")), {{QStringLiteral("c")}});
    // "old" is a default repository at first, so the replacement finds an entry to work on. The
    // index of "first" then changes the settings, and the job starts its fetch over with the new
    // set.
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("first")), repository(QStringLiteral("old"))});

    CoreJob job(m_core.get());
    QSignalSpy started(&job, &Job::started);
    QCOMPARE(run(&job), 1);
    QVERIFY2(job.error() == Job::ErrorNone, qPrintable(job.errorString()));
    QCOMPARE(started.count(), 1); // the restart is no new start

    QSet<QString> defaults;
    const QSet<Repository> repositories = m_core->settings().defaultRepositories();
    for (const Repository &repository : repositories)
        defaults.insert(repository.url().toString());
    // "old" has given way to "replacement", and the repository of the unknown action was not
    // added.
    QCOMPARE(defaults, QSet<QString>({repositoryUrl(QStringLiteral("first")), repositoryUrl(QStringLiteral("added")),
                                      repositoryUrl(QStringLiteral("replacement"))}));
    for (const Repository &repository : repositories) {
        if (repository.url().path() == QLatin1String("/replacement")) {
            // Credentials given in the update belong to the new repository.
            QCOMPARE(repository.username(), QStringLiteral("u"));
            QCOMPARE(repository.password(), QStringLiteral("p"));
        } else if (repository.url().path() == QLatin1String("/added")) {
            QCOMPARE(repository.displayname(), QStringLiteral("Added"));
        }
    }
    QSet<QString> fetched;
    const QList<Metadata> records = job.fetchedMetadata();
    for (const Metadata &record : records)
        fetched.insert(record.repository.url().path());
    // The records come from the repeated fetch, so "old" has none even though it was among the
    // repositories at the start.
    QCOMPARE(fetched, QSet<QString>({QStringLiteral("/first"), QStringLiteral("/added"), QStringLiteral("/replacement")}));
}

void tst_MetadataJob::temporaryRepositoryUpdates()
{
    // One update adds a repository and asks for the removal of the default one, to show that the
    // two actions are treated differently here.
    const QString update = QStringLiteral(" <RepositoryUpdate><Repository action=\"add\" url=\"%1\"/>"
                                          "<Repository action=\"remove\" url=\"%2\"/></RepositoryUpdate>\n")
                               .arg(repositoryUrl(QStringLiteral("added")), repositoryUrl(QStringLiteral("kept")));
    writeRepository(m_root.filePath(QStringLiteral("served/temporary")), {}, QString(), update);
    writeRepository(m_root.filePath(QStringLiteral("served/added")), {});
    writeRepository(m_root.filePath(QStringLiteral("served/kept")), {});
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("kept"))});
    // The replacement flag is off at first. The update of a temporary repository turns it on,
    // which takes the default repositories out of the fetch.
    m_core->settings().setTemporaryRepositories({repository(QStringLiteral("temporary"))}, false);

    CoreJob job(m_core.get());
    QCOMPARE(run(&job), 1);
    QVERIFY2(job.error() == Job::ErrorNone, qPrintable(job.errorString()));
    QVERIFY(m_core->settings().hasReplacementRepos());
    QSet<QString> temporaries;
    const QSet<Repository> repositories = m_core->settings().temporaryRepositories();
    for (const Repository &repository : repositories)
        temporaries.insert(repository.url().path());
    QCOMPARE(temporaries, QSet<QString>({QStringLiteral("/temporary"), QStringLiteral("/added")}));
    // "remove" does nothing to temporary repositories; the defaults are no longer used.
    QCOMPARE(m_core->settings().defaultRepositories().count(), 1);
    // The records belong to "temporary" and "added"; "kept" stays in the settings but is not
    // fetched.
    QCOMPARE(job.fetchedMetadata().count(), 2);
}

void tst_MetadataJob::repositoryUpdatesThatNeverSettle()
{
    // Each index replaces its repository by the other one.
    writeRepository(m_root.filePath(QStringLiteral("served/ping")), {}, QString(),
                    QStringLiteral("<RepositoryUpdate><Repository action=\"replace\" oldUrl=\"%1\" newUrl=\"%2\"/>"
                                   "</RepositoryUpdate>")
                        .arg(repositoryUrl(QStringLiteral("ping")), repositoryUrl(QStringLiteral("pong"))));
    writeRepository(m_root.filePath(QStringLiteral("served/pong")), {}, QString(),
                    QStringLiteral("<RepositoryUpdate><Repository action=\"replace\" oldUrl=\"%1\" newUrl=\"%2\"/>"
                                   "</RepositoryUpdate>")
                        .arg(repositoryUrl(QStringLiteral("pong")), repositoryUrl(QStringLiteral("ping"))));
    // Just "ping" is entered. Its index replaces it by "pong", whose index changes it back, so
    // each round alters the settings and asks for another.
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("ping"))});

    CoreJob job(m_core.get());
    QCOMPARE(run(&job), 1);
    QCOMPARE(job.error(), int(Ovrin::DownloadFailed));
    QCOMPARE(job.errorString(), QStringLiteral("The repository updates of the Updates.xml files do not settle: "
                                               "stopped after %1 rounds.").arg(MetadataJob::MaxRepositoryUpdateRounds));
    // Each round asks for one index. The first fetch is not a repetition, so there is one request
    // more than the permitted number of rounds.
    QCOMPARE(requests().count(), MetadataJob::MaxRepositoryUpdateRounds + 1);

    // A new start counts again from zero.
    QCOMPARE(run(&job), 1);
    QCOMPARE(job.error(), int(Ovrin::DownloadFailed));
    // The server's log was not reset between the runs, so a full second series doubles the count.
    // A round counter carried over from the first run would give fewer requests.
    QCOMPARE(requests().count(), 2 * (MetadataJob::MaxRepositoryUpdateRounds + 1));
}

void tst_MetadataJob::serverCredentials()
{
    writeRepository(m_root.filePath(QStringLiteral("served/repo")), {{QStringLiteral("a")}});
    // The files lie under "repo"; the "auth/" prefix in the URL makes the server ask for
    // credentials.
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("auth/repo"))});
    CoreJob job(m_core.get());
#ifdef OVRIN_HEADLESS
    // Without widgets there is no dialog to ask for credentials, so the first refusal ends the
    // fetch.
    QCOMPARE(outcome(&job), finishedOnce(int(Ovrin::DownloadFailed), QStringLiteral("Authentication failed.")));
#else
    {
        // The dialog opens while run() is waiting, so the object that answers it has to exist
        // before.
        DialogAnswerer answerer(QStringLiteral("user"), QStringLiteral("secret"), true);
        QCOMPARE(run(&job), 1);
        QVERIFY2(job.error() == Job::ErrorNone, qPrintable(job.errorString()));
        // One answer has to be enough: the repeated index request and the archive request use the
        // stored credentials.
        QCOMPARE(answerer.answered(), 1);
        const QSet<Repository> repositories = m_core->settings().defaultRepositories();
        QCOMPARE(repositories.count(), 1);
        // The typed credentials are written to the settings, and the record carries the changed
        // repository as well.
        QCOMPARE(repositories.begin()->username(), QStringLiteral("user"));
        QCOMPARE(repositories.begin()->password(), QStringLiteral("secret"));
        QCOMPARE(job.fetchedMetadata().count(), 1);
        QCOMPARE(job.fetchedMetadata().first().repository.username(), QStringLiteral("user"));
    }

    // Credentials of a temporary repository replace it among the temporary ones.
    m_core->settings().setDefaultRepositories({});
    m_core->settings().setTemporaryRepositories({repository(QStringLiteral("auth/repo"))}, false);
    // The job has to ask again, since the repository is entered anew without credentials.
    DialogAnswerer again(QStringLiteral("user"), QStringLiteral("secret"), true);
    QCOMPARE(run(&job), 1);
    QVERIFY2(job.error() == Job::ErrorNone, qPrintable(job.errorString()));
    QVERIFY(m_core->settings().hasReplacementRepos());
    const QSet<Repository> temporaries = m_core->settings().temporaryRepositories();
    QCOMPARE(temporaries.count(), 1);
    QCOMPARE(temporaries.begin()->username(), QStringLiteral("user"));
    QCOMPARE(again.answered(), 1);
#endif
}

void tst_MetadataJob::serverCredentialsRejected()
{
#ifdef OVRIN_HEADLESS
    QSKIP("no dialog without a widget application");
#else
    writeRepository(m_root.filePath(QStringLiteral("served/repo")), {{QStringLiteral("a")}});
    // Stored credentials are tried first. When the server refuses them, the dialog opens with the
    // stored user name filled in.
    Repository stored = repository(QStringLiteral("auth/repo"));
    stored.setUsername(QStringLiteral("wrong"));
    stored.setPassword(QStringLiteral("wrong"));
    m_core->settings().setDefaultRepositories({stored});
    CoreJob job(m_core.get());
    // The last argument makes the answerer reject the dialog, which ends the fetch with an
    // authentication error.
    DialogAnswerer answerer(QString(), QString(), false);
    QCOMPARE(outcome(&job), finishedOnce(int(Ovrin::DownloadFailed), QStringLiteral("Authentication failed.")));
    // The refused stored credentials were offered to the user.
    QCOMPARE(answerer.seenUser(), QStringLiteral("wrong"));
    QVERIFY(job.fetchedMetadata().isEmpty());
#endif
}

void tst_MetadataJob::proxyCredentials()
{
    writeRepository(m_root.filePath(QStringLiteral("served/repo")), {{QStringLiteral("a")}});
    // The test server acts as a proxy asking for credentials; repositories are on a host name
    // so that the request goes through it.
    m_core->settings().setProxyType(Settings::ProxyUser);
    m_core->settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_server.port()));
    // Names under ".invalid" are reserved and do not resolve, so a successful fetch proves that
    // the request went through the proxy.
    m_core->settings().setDefaultRepositories({Repository(QUrl(QStringLiteral("http://repository.invalid/repo")), true)});
    CoreJob job(m_core.get());
#ifdef OVRIN_HEADLESS
    QCOMPARE(outcome(&job), finishedOnce(int(Ovrin::DownloadFailed), QStringLiteral("Missing proxy credentials.")));
#else
    {
        // The first attempt rejects the dialog and must fail after a single question. The block
        // ends this answerer before the next one is created, so two of them do not compete for the
        // same dialog.
        DialogAnswerer answerer(QString(), QString(), false);
        QCOMPARE(outcome(&job), finishedOnce(int(Ovrin::DownloadFailed), QStringLiteral("Missing proxy credentials.")));
        QCOMPARE(answerer.answered(), 1);
    }
    DialogAnswerer answerer(QStringLiteral("user"), QStringLiteral("secret"), true);
    // The same job is started again after the failure and has to ask once more, as nothing was
    // stored by the rejected dialog.
    QCOMPARE(run(&job), 1);
    QVERIFY2(job.error() == Job::ErrorNone, qPrintable(job.errorString()));
    QCOMPARE(answerer.answered(), 1);
    QCOMPARE(job.fetchedMetadata().count(), 1);
    // The index, the metadata archive, the folder of the package and the script in it.
    QCOMPARE(entriesBelow(job.fetchedMetadata().first().directory).count(), 4);
    // The core keeps the typed credentials for later requests.
    std::unique_ptr<Ovrin::PackageManagerProxyFactory> factory(m_core->proxyFactory());
    // The factory is asked as the network code would ask it. value(0) gives an empty proxy if the
    // list is empty, so the comparison fails without reading past its end.
    const QList<QNetworkProxy> proxies =
        factory->queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://repository.invalid/"))));
    QCOMPARE(proxies.value(0).user(), QStringLiteral("user"));
#endif
}

void tst_MetadataJob::cancel()
{
    // The metadata archive stalls, so the job is still downloading when it is canceled.
    writeRepository(m_root.filePath(QStringLiteral("served/repo")), {{QStringLiteral("a")}});
    // The server turns the request for the archive into a redirect to a path that stalls. The real
    // archive is renamed below, so it can be reached just through that path.
    writeFile(m_root.filePath(QStringLiteral("served/repo/a/1.0meta.7z.redirect")),
              m_server.url(QStringLiteral("/stall/repo/a/real.7z")).toUtf8());
    QVERIFY(QFile::rename(m_root.filePath(QStringLiteral("served/repo/a/1.0meta.7z")),
                          m_root.filePath(QStringLiteral("served/repo/a/real.7z"))));
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("repo"))});

    CoreJob job(m_core.get());
    QSignalSpy messages(&job, &Job::infoMessage);
    QSignalSpy finished(&job, &Job::finished);
    // run() is not used because the job has to be interrupted halfway.
    job.start();
    // The second message announces the retrieval of the metadata, so the index has been read by
    // then and the stalled archive is next.
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 2, 30000);
    QCOMPARE(temporaryEntries().count(), 1);
    job.cancel();
    // The job finishes itself while canceling and cancel() emits once more. Both happen inside the
    // call, so no event loop is needed before the checks.
    QCOMPARE(finished.count(), 2);
    QCOMPARE(job.error(), int(Job::ErrorCanceled));
    QCOMPARE(job.errorString(), QStringLiteral("Meta data download canceled."));
    QVERIFY(job.fetchedMetadata().isEmpty());
    QCOMPARE(temporaryEntries(), QStringList());
    QCoreApplication::processEvents();
    // Replies that were aborted may still report back; they must not finish the job a third time.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 2);
}

void tst_MetadataJob::compressedRepository()
{
    writeRepository(m_root.filePath(QStringLiteral("served/online")), {{QStringLiteral("org.online")}});
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("online"))});
    // The archive is entered as a temporary repository next to an online default one, so that both
    // kinds of fetch have work on the same job.
    const Repository packed = packedRepository(QStringLiteral("packed"),
        {{QStringLiteral("org.packed.a")}, {QStringLiteral("org.packed.b"), QStringLiteral("2.0-1")}},
        QByteArray());
    m_core->settings().setTemporaryRepositories({packed}, false);

    // The online fetch leaves it alone; the compressed fetch on the same job adds it.
    CoreJob job(m_core.get());
    QTest::ignoreMessage(QtDebugMsg, "Trying to parse compressed repo as normal repository.Check repository syntax.");
    QCOMPARE(outcome(&job), finishedOnce(int(Job::ErrorNone), QString()));
    // Just the online repository gives a record; the archive is noted in the log and passed over.
    QCOMPARE(job.fetchedMetadata().count(), 1);

    // The fetch kind is changed on the finished job, which still holds the online record. A
    // compressed fetch adds to the records, whereas an online fetch starts over.
    job.setFetchKind(MetadataJob::FetchCompressed);
    QSignalSpy messages(&job, &Job::infoMessage);
    QCOMPARE(outcome(&job), finishedOnce(int(Job::ErrorNone), QString()));
    // Just the first message differs from an online fetch; afterwards the unpacked repository goes
    // through the same steps.
    QCOMPARE(messageTexts(messages),
             QStringList({QStringLiteral("Unpacking compressed repositories. This may take a while..."),
                          QStringLiteral("Retrieving meta information from remote repository..."),
                          QStringLiteral("Extracting meta information...")}));

    const QList<Metadata> records = job.fetchedMetadata();
    QCOMPARE(records.count(), 2);
    int compressed = 0;
    for (const Metadata &record : records) {
        QVERIFY(record.directory.startsWith(m_tmp + QStringLiteral("/remoterepo-")));
        if (!record.repository.isCompressed()) {
            // The online record has survived the second fetch unchanged.
            QCOMPARE(record.repository, repository(QStringLiteral("online")));
            continue;
        }
        ++compressed;
        // The unpacked directory stands for the archive; it stays while the records do.
        const QString unpacked = record.repository.url().toLocalFile();
        QVERIFY2(unpacked.startsWith(m_tmp + QStringLiteral("/compressedRepo-")), qPrintable(unpacked));
        QVERIFY(!record.repository.isDefault());
        QCOMPARE(FileTest::readFile(unpacked + QStringLiteral("/Updates.xml")),
                 FileTest::readFile(m_root.filePath(QStringLiteral("packed/packed/Updates.xml"))));
        // The package archives are copied out of the unpacked repository into a record directory
        // of the usual layout, so later code need not tell the two kinds apart.
        QCOMPARE(entriesBelow(record.directory),
                 QStringList({QStringLiteral("Updates.xml"), QStringLiteral("org.packed.a"),
                              QStringLiteral("org.packed.a-1.0-meta.7z"), QStringLiteral("org.packed.a/installscript.qs"),
                              QStringLiteral("org.packed.b"), QStringLiteral("org.packed.b-2.0-1-meta.7z"),
                              QStringLiteral("org.packed.b/installscript.qs")}));
    }
    QCOMPARE(compressed, 1);
    QVERIFY(m_core->testChecksum());

    // It is now disabled among the temporary repositories, which replace the others.
    Repository disabled = packed;
    // Being disabled keeps an archive from being unpacked a second time, while the user's entry
    // stays in the settings.
    disabled.setEnabled(false);
    QCOMPARE(m_core->settings().temporaryRepositories(), QSet<Repository>({disabled}));
    QVERIFY(m_core->settings().hasReplacementRepos());

    // A second compressed fetch has nothing to unpack and keeps the records.
    messages.clear();
    QCOMPARE(outcome(&job), finishedOnce(int(Job::ErrorNone), QString()));
    QCOMPARE(messages.count(), 0);
    QCOMPARE(job.fetchedMetadata().count(), 2);
}

void tst_MetadataJob::compressedRepositoriesTogether()
{
    const Repository one = packedRepository(QStringLiteral("one"), {{QStringLiteral("org.one")}});
    const Repository two = packedRepository(QStringLiteral("two"), {{QStringLiteral("org.two")}});
    // Both archives are unpacked in one fetch, so neither may overwrite the other's directory or
    // end the job early.
    m_core->settings().setTemporaryRepositories({one, two}, false);
    CoreJob job(m_core.get());
    job.setFetchKind(MetadataJob::FetchCompressed);
    QCOMPARE(outcome(&job), finishedOnce(int(Job::ErrorNone), QString()));

    QStringList packages;
    const QList<Metadata> records = job.fetchedMetadata();
    for (const Metadata &record : records) {
        QVERIFY(record.repository.isCompressed());
        // The listing is reduced to the scripts, which exist just if the metadata archives were
        // really extracted.
        packages << entriesBelow(record.directory).filter(QStringLiteral("installscript.qs"));
    }
    // The order of the records is not assumed.
    packages.sort();
    QCOMPARE(packages, QStringList({QStringLiteral("org.one/installscript.qs"), QStringLiteral("org.two/installscript.qs")}));
    QCOMPARE(m_core->settings().temporaryRepositories().count(), 2);
    for (const Repository &repository : m_core->settings().temporaryRepositories())
        QVERIFY(!repository.isEnabled());
}

void tst_MetadataJob::compressedRepositoryNotUsable_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QString>("text");
    // The "-" makes packedRepository() remove the index. The texts are prefixes, which leaves the
    // reasons given by the system or the XML parser open.
    QTest::newRow("no Updates.xml at the top") << QByteArray("-")
                                               << QStringLiteral("Cannot open Updates.xml for reading: ");
    QTest::newRow("an HTML page as index")
        << QByteArray("<html><body>Not Found</body></html>")
        << QStringLiteral("Cannot parse Updates.xml: Updates.xml contains invalid content: Root element html unexpected");
    QTest::newRow("not well-formed") << QByteArray("<Updates><PackageUpdate>")
                                     << QStringLiteral("Cannot parse Updates.xml: ");
}

void tst_MetadataJob::compressedRepositoryNotUsable()
{
    QFETCH(QByteArray, index);
    QFETCH(QString, text);
    // The packages in the archive are sound, so unpacking succeeds and the failure comes from the
    // check of the index.
    const Repository packed = packedRepository(QStringLiteral("bad"), {{QStringLiteral("org.bad")}}, index);
    m_core->settings().setTemporaryRepositories({packed}, false);
    CoreJob job(m_core.get());
    job.setFetchKind(MetadataJob::FetchCompressed);
    // Online, an unusable index is passed over without an error; for a compressed repository it
    // fails the whole fetch.
    QCOMPARE(run(&job), 1);
    // The test's outcome ends the fetch as a download failure, with the test's text.
    QCOMPARE(job.error(), int(Ovrin::DownloadFailed));
    QVERIFY2(job.errorString().startsWith(text), qPrintable(job.errorString()));
    QVERIFY(job.fetchedMetadata().isEmpty());
    // The unusable repository is gone from the temporary ones.
    QVERIFY(m_core->settings().temporaryRepositories().isEmpty());
    QVERIFY(!m_core->settings().hasReplacementRepos());
}

void tst_MetadataJob::compressedRepositoryMissing()
{
    writeRepository(m_root.filePath(QStringLiteral("served/online")), {{QStringLiteral("org.online")}});
    // An online fetch runs first, so that there is a record which the failed fetch can be seen to
    // drop.
    m_core->settings().setDefaultRepositories({repository(QStringLiteral("online"))});
    CoreJob job(m_core.get());
    QCOMPARE(outcome(&job), finishedOnce(int(Job::ErrorNone), QString()));
    QCOMPARE(job.fetchedMetadata().count(), 1);

    const QString archive = m_root.filePath(QStringLiteral("absent.7z"));
    // The archive is not created, so the fetch fails on opening it, before there is an index to
    // check. That is why the code is ExtractFailed here and not DownloadFailed as for an unusable
    // index.
    m_core->settings().setTemporaryRepositories({Repository(QUrl::fromLocalFile(archive), false, true)}, false);
    job.setFetchKind(MetadataJob::FetchCompressed);
    QCOMPARE(run(&job), 1);
    QCOMPARE(job.error(), int(Ovrin::ExtractFailed));
    QVERIFY2(job.errorString().startsWith(QStringLiteral("Cannot open file \"%1\" for reading: ").arg(archive)),
             qPrintable(job.errorString()));
    // The failed unpack resets the job.
    QVERIFY(job.fetchedMetadata().isEmpty());
}

#ifdef OVRIN_HEADLESS
// A headless build has no dialogs and runs on a core application. Otherwise the tests answer real
// credential dialogs and need the application object that QTEST_MAIN creates for widgets.
QTEST_GUILESS_MAIN(tst_MetadataJob)
#else
QTEST_MAIN(tst_MetadataJob)
#endif

#include "tst_metadatajob.moc"
