// SPDX-License-Identifier: LGPL-2.1-or-later
#include "binarydatabuilder.h"
#include "filedownloader.h"
#include "filedownloaderfactory.h"
#include "localpackagehub.h"
#include "testhttpserver.h"
#include "updatefinder.h"

#include "filetestutils.h"

#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using Ovrin::PackageSource;
using RivoUpdater::LocalPackageHub;
using RivoUpdater::Update;
using RivoUpdater::UpdateFinder;

namespace {

// Runs UpdateFinder against small package sources in a temporary directory, a compiled Qt resource
// and a local HTTP server, and checks the offered updates, the progress and the errors. A test
// typically writes Updates.xml files with source(), hands their URLs and a package hub to a
// finder, calls run() and reads the outcome through offers() and signal spies. init() replaces the
// directory and the hub before every test function and data row, so no files carry over. Spies
// have to exist before run(), because the signals are emitted while it works. A finder runs only
// once, so a further search needs a new object.
struct Package
{
    QString name;
    QString version;
};

// Builds an index with one PackageUpdate per entry, in the order given; an empty list yields an
// index without packages. The fixed ReleaseDate is needed because a record without one makes the
// whole index invalid, as the UpdatesInfo tests show. Names and versions go in unescaped, so
// callers pass text without XML markup characters.
QByteArray index(const QString &applicationName, const QList<Package> &packages)
{
    QByteArray xml = "<Updates>\n<ApplicationName>" + applicationName.toUtf8()
        + "</ApplicationName>\n<ApplicationVersion>1.0</ApplicationVersion>\n";
    for (const Package &package : packages) {
        xml += "<PackageUpdate><Name>" + package.name.toUtf8() + "</Name><Version>"
            + package.version.toUtf8() + "</Version><ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate>\n";
    }
    return xml + "</Updates>\n";
}

// The offers as "name version source-directory" lines, sorted.
QStringList offers(const UpdateFinder &finder)
{
    QStringList result;
    for (const Update *update : finder.updates()) {
        // Only the last part of the local path is kept, so a source in <temp>/a shows as "a"
        // whatever the temporary directory is called. For a URL that is not a local file
        // toLocalFile() is empty, and the line then ends in a blank, as in "A 2.0 ".
        result << QStringLiteral("%1 %2 %3")
                      .arg(update->data(QStringLiteral("Name")).toString(),
                           update->data(QStringLiteral("Version")).toString(),
                           QFileInfo(update->packageSource().url.toLocalFile()).fileName());
    }
    // Sorting keeps the comparisons independent of the order in which updates() returns the
    // offers.
    result.sort();
    return result;
}

// Fails the way a rejected credentials dialog does: aborted, then canceled.
class EndsTwiceDownloader : public RivoUpdater::FileDownloader
{
public:
    explicit EndsTwiceDownloader(QObject *parent = nullptr)
        : FileDownloader(QStringLiteral("twice"), parent)
    {
    }

    bool canDownload() const override { return true; }
    bool isDownloaded() const override { return false; }
    QString downloadedFileName() const override { return QString(); }
    void setDownloadedFileName(const QString &) override { }
    // The class has no state of its own, so a clone needs nothing but the new parent.
    FileDownloader *clone(QObject *parent) const override { return new EndsTwiceDownloader(parent); }

protected:
    void onError() override { }
    void onSuccess() override { }

private:
    void doDownload() override
    {
        // Both ends are reported from the same call, the abort with its message first.
        // downloaderEndingTwiceCountsOnce() expects a single error from the pair.
        setDownloadAborted(QStringLiteral("Authentication request canceled."));
        setDownloadCanceled();
    }
};

} // namespace

// Qt Test finds the private slots through the meta-object. It calls initTestCase() once, init()
// before each test, and a slot ending in _data to supply the rows for the test of the same name.
// Because the class is defined in a source file, the generated moc file is included at the end.
class tst_UpdateFinder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void choice_data();
    void choice();
    void firstRecordOfAnIndexWins();
    void applicationNames_data();
    void applicationNames();
    void progressAndResult();
    void errors();
    void unreadableSourceIsSkipped();
    void unsupportedSchemeIsSkipped();
    void resourceSource();
    void remoteSources();
    void stopWhileDownloading();
    void downloaderEndingTwiceCountsOnce();

private:
    QString source(const QString &name, const QByteArray &xml);
    // Only builds a URL and does not look at the disk, so a test can also name a source that was
    // never written, such as "missing".
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(m_dir->filePath(name)); }

    // Deleting or replacing the object removes the directory with everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Held here for the whole test because a finder does not keep the hub alive by itself;
    // errors() shows that an expired hub counts as none.
    std::shared_ptr<LocalPackageHub> m_hub;
};

void tst_UpdateFinder::initTestCase()
{
    // A static setting that applies to the whole process, so once is enough. remoteSources()
    // depends on it for the source that redirects from /moved to /mirror.
    RivoUpdater::FileDownloaderFactory::setFollowRedirects(true);
}

void tst_UpdateFinder::init()
{
    // Assigning the new directory destroys the one of the previous test or data row, and its files
    // with it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // This hub reads no file. It only carries the application name that the ApplicationName of an
    // index is matched against.
    m_hub = std::make_shared<LocalPackageHub>();
    m_hub->setApplicationName(QStringLiteral("MyApp"));
}

// Writes xml as Updates.xml in the directory name below the temporary directory and returns that
// directory. The name may contain slashes, as in "www/repo". QVERIFY cannot be used here because
// it returns without a value, so a failed write only gives a warning and the calling test fails
// later on its own checks.
QString tst_UpdateFinder::source(const QString &name, const QByteArray &xml)
{
    const QString path = m_dir->filePath(name);
    if (!FileTest::writeFile(path + QStringLiteral("/Updates.xml"), xml))
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

// Sources a and b both offer package A, and winner names the directory whose offer must remain.
// The rows fix the order of the rules: the higher version wins, then the higher priority, and only
// a tie in both is settled by replaceOnEqualPriority.
void tst_UpdateFinder::choice_data()
{
    QTest::addColumn<QString>("versionA");
    QTest::addColumn<int>("priorityA");
    QTest::addColumn<QString>("versionB");
    QTest::addColumn<int>("priorityB");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("winner");

    QTest::newRow("newer version") << "1.0" << 0 << "2.0" << 0 << false << "b";
    QTest::newRow("newer version first") << "2.0" << 0 << "1.0" << 0 << false << "a";
    // Priority is compared only between equal versions: 2.0 at priority 0 stays ahead of 1.0 at
    // priority 5.
    QTest::newRow("version beats priority") << "2.0" << 0 << "1.0" << 5 << false << "a";
    // 99999999999 does not fit into a 32-bit integer, so a comparison that parsed the parts as int
    // would get this row wrong.
    QTest::newRow("large version parts") << "1.99999999999" << 0 << "1.5" << 0 << false << "a";
    QTest::newRow("higher priority") << "1.0" << 0 << "1.0" << 1 << false << "b";
    QTest::newRow("higher priority first") << "1.0" << 1 << "1.0" << 0 << false << "a";
    // Here the sources differ only in their URLs. Without replacing, a must win even when b was
    // inserted into the set first.
    QTest::newRow("tie: fixed order") << "1.0" << 0 << "1.0" << 0 << false << "a";
    // The same tie with replacing switched on: the source visited later takes over, which turns
    // the result from a to b.
    QTest::newRow("tie replaced: later one") << "1.0" << 0 << "1.0" << 0 << true << "b";
    // Replacing applies to ties only. A lower version, or in the next row a lower priority, must
    // not push out the better offer.
    QTest::newRow("replace keeps newer") << "2.0" << 0 << "1.0" << 0 << true << "a";
    QTest::newRow("replace keeps higher priority") << "1.0" << 3 << "1.0" << 0 << true << "a";
}

// Since both indexes offer the same package, exactly one update may remain, and it must come from
// the winner.
void tst_UpdateFinder::choice()
{
    QFETCH(QString, versionA);
    QFETCH(int, priorityA);
    QFETCH(QString, versionB);
    QFETCH(int, priorityB);
    QFETCH(bool, replace);
    QFETCH(QString, winner);

    source(QStringLiteral("a"), index(QStringLiteral("MyApp"), {{QStringLiteral("A"), versionA}}));
    source(QStringLiteral("b"), index(QStringLiteral("MyApp"), {{QStringLiteral("A"), versionB}}));
    const PackageSource a(url(QStringLiteral("a")), priorityA);
    const PackageSource b(url(QStringLiteral("b")), priorityB);

    // The choice holds whatever order the sources are handed over in, and on every rerun.
    for (int run = 0; run < 4; ++run) {
        // Runs 0 and 2 insert a first, runs 1 and 3 insert b first. The iteration order of a QSet
        // is unspecified, so the finder has to put the sources in order itself.
        QSet<PackageSource> sources;
        if (run % 2 == 0)
            sources << a << b;
        else
            sources << b << a;
        UpdateFinder finder;
        // The finder is on the stack, so it must not delete itself when the run ends. The other
        // tests with a local finder switch this off for the same reason.
        finder.setAutoDelete(false);
        finder.replaceOnEqualPriority = replace;
        finder.setPackageSources(sources);
        finder.setLocalPackageHub(m_hub);
        QSignalSpy finished(&finder, &UpdateFinder::finished);
        finder.run();
        QCOMPARE(finished.count(), 1);
        // Comparing the whole list also proves that the losing offer is gone and not merely listed
        // second.
        QCOMPARE(offers(finder), QStringList {QStringLiteral("A %1 %2")
                                                  .arg(winner == QLatin1String("a") ? versionA : versionB, winner)});
        // The update has to carry the winning source itself, not just a version that happens to
        // match.
        QCOMPARE(finder.updates().first()->packageSource(), winner == QLatin1String("a") ? a : b);
    }
}

// Within one index, records of equal version keep the first one, while a higher version replaces
// an earlier record. Package A is listed twice as 1.0 and package B as 1.0 and then 1.1, so
// "first" and 1.1 must remain.
void tst_UpdateFinder::firstRecordOfAnIndexWins()
{
    // Written out by hand because index() has no DisplayName, and that is the only thing that
    // tells the two records of A apart.
    source(QStringLiteral("a"), "<Updates><ApplicationName>MyApp</ApplicationName>"
                                "<ApplicationVersion>1</ApplicationVersion>"
                                "<PackageUpdate><Name>A</Name><Version>1.0</Version>"
                                "<ReleaseDate>2024-01-01</ReleaseDate><DisplayName>first</DisplayName></PackageUpdate>"
                                "<PackageUpdate><Name>A</Name><Version>1.0</Version>"
                                "<ReleaseDate>2024-01-01</ReleaseDate><DisplayName>second</DisplayName></PackageUpdate>"
                                "<PackageUpdate><Name>B</Name><Version>1.0</Version>"
                                "<ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate>"
                                "<PackageUpdate><Name>B</Name><Version>1.1</Version>"
                                "<ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate>"
                                "</Updates>");
    UpdateFinder finder;
    finder.setAutoDelete(false);
    finder.setPackageSources({PackageSource(url(QStringLiteral("a")), 1)});
    finder.setLocalPackageHub(m_hub);
    // Has to be announced before run(). Qt Test fails the test if the message never comes, so this
    // also checks that the replacement of B 1.0 is logged.
    QTest::ignoreMessage(QtDebugMsg,
                         "Remove Package 'Name: \"B\", Version: \"1.0\", Source: \"a\"' found a package "
                         "with higher version 'Name: \"B\", Version: \"1.1\", Source: \"a\"'");
    finder.run();
    QCOMPARE(offers(finder), (QStringList {QStringLiteral("A 1.0 a"), QStringLiteral("B 1.1 a")}));
    // offers() would print "A 1.0 a" for either record of A, so the display name has to be looked
    // up separately.
    for (const Update *update : finder.updates()) {
        if (update->data(QStringLiteral("Name")).toString() == QLatin1String("A"))
            QCOMPARE(update->data(QStringLiteral("DisplayName")).toString(), QStringLiteral("first"));
    }
}

// An index may name several applications separated by commas. Blanks around a name are ignored,
// and a name must match as a whole with the same case: for "MyApp", the entry "MyApp ,OtherApp"
// applies but "MyApp2" and "myapp" do not.
void tst_UpdateFinder::applicationNames_data()
{
    QTest::addColumn<QString>("applicationName");
    QTest::addColumn<bool>("applies");

    QTest::newRow("same") << "MyApp" << true;
    // This text is a wildcard and applies although it is not the name set in the hub.
    QTest::newRow("any") << "{AnyApplication}" << true;
    QTest::newRow("list") << "OtherApp, MyApp" << true;
    QTest::newRow("list without blank") << "OtherApp,MyApp" << true;
    QTest::newRow("blank before comma") << "MyApp ,OtherApp" << true;
    QTest::newRow("longer name") << "MyApp2" << false;
    QTest::newRow("case differs") << "myapp" << false;
    QTest::newRow("other") << "OtherApp" << false;
}

// An index for another application is not an error: the run still ends with finished() and an
// empty error text, just without updates.
void tst_UpdateFinder::applicationNames()
{
    QFETCH(QString, applicationName);
    QFETCH(bool, applies);

    source(QStringLiteral("a"), index(applicationName, {{QStringLiteral("A"), QStringLiteral("1.0")}}));
    UpdateFinder finder;
    finder.setAutoDelete(false);
    finder.setPackageSources({PackageSource(url(QStringLiteral("a")), 0)});
    finder.setLocalPackageHub(m_hub);
    QSignalSpy finished(&finder, &UpdateFinder::finished);
    finder.run();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finder.updates().count(), applies ? 1 : 0);
    QVERIFY(finder.errorString().isEmpty());
}

// Follows one complete run over local sources: the exact percentages, some of the texts, the final
// state and the refusal of a second run. Two indexes match the application and the third does not.
void tst_UpdateFinder::progressAndResult()
{
    source(QStringLiteral("a"), index(QStringLiteral("MyApp"), {{QStringLiteral("A"), QStringLiteral("1.0")}}));
    source(QStringLiteral("b"), index(QStringLiteral("MyApp"), {{QStringLiteral("B"), QStringLiteral("1.0")}}));
    source(QStringLiteral("c"), index(QStringLiteral("OtherApp"), {{QStringLiteral("C"), QStringLiteral("1.0")}}));

    UpdateFinder finder;
    finder.setAutoDelete(false);
    finder.setPackageSources({PackageSource(url(QStringLiteral("a")), 0), PackageSource(url(QStringLiteral("b")), 0),
                              PackageSource(url(QStringLiteral("c")), 0)});
    finder.setLocalPackageHub(m_hub);
    QSignalSpy values(&finder, &UpdateFinder::progressValue);
    QSignalSpy texts(&finder, qOverload<const QString &>(&UpdateFinder::progressText));
    QSignalSpy finished(&finder, &UpdateFinder::finished);
    finder.run();

    QList<int> percents;
    // Each spy entry holds the arguments of one emission; the percentage is the first and only one
    // used.
    for (const QList<QVariant> &arguments : qAsConst(values))
        percents << arguments.at(0).toInt();
    // Three indexes; the one for another application does not advance the merge count.
    QCOMPARE(percents, (QList<int> {49, 51, 67, 99, 100}));
    QCOMPARE(texts.last().at(0).toString(), QStringLiteral("2 update(s) found."));
    // Position 3 is the fourth text, so adding or removing an earlier progress message breaks this
    // check.
    QCOMPARE(texts.at(3).at(0).toString(), QStringLiteral("Application updates computed."));
    QCOMPARE(finished.count(), 1);
    QVERIFY(!finder.isRunning());
    QCOMPARE(offers(finder), (QStringList {QStringLiteral("A 1.0 a"), QStringLiteral("B 1.0 b")}));

    // Running again is refused; a new finder is needed for a new search.
    QTest::ignoreMessage(QtDebugMsg, "Trying to start a finished or canceled task");
    finder.run();
    // The refused run must leave the earlier result as it was.
    QCOMPARE(finder.updates().count(), 2);
}

// Covers the runs that cannot produce a result: no hub, no sources, no readable source, a broken
// hub and an expired hub. In the table cases finished() must stay silent and the reason must
// remain in errorString().
void tst_UpdateFinder::errors()
{
    struct Case
    {
        const char *name;
        bool hub;
        bool invalidHub;
        bool sources;
        QString message;
    };
    // This directory is never created, so a source pointing to it has no Updates.xml to read.
    const QString missing = m_dir->filePath(QStringLiteral("missing"));
    const QList<Case> cases {
        {"no record", false, false, true, QStringLiteral("Cannot access the package information of this application.")},
        {"no sources", true, false, false, QStringLiteral("No package sources set for this application.")},
        {"only an unreadable source", true, false, true,
         QStringLiteral("Cannot read \"%1/Updates.xml\"").arg(missing)},
    };
    // Each case needs its own finder, because a finder that has run refuses to start again.
    for (const Case &c : cases) {
        UpdateFinder finder;
        finder.setAutoDelete(false);
        if (c.hub)
            finder.setLocalPackageHub(m_hub);
        if (c.sources)
            finder.setPackageSources({PackageSource(QUrl::fromLocalFile(missing), 0)});
        QSignalSpy finished(&finder, &UpdateFinder::finished);
        QSignalSpy error(&finder, qOverload<int, const QString &>(&UpdateFinder::error));
        finder.run();
        // The case name is passed along so that a failure tells which entry of the list it belongs
        // to.
        QVERIFY2(finished.isEmpty(), c.name);
        QCOMPARE(error.count(), 1);
        QCOMPARE(finder.errorString(), c.message);
        // All three cases share one error code, so only the text tells them apart.
        QCOMPARE(finder.error(), 5);
        QVERIFY(finder.updates().isEmpty());
    }

    // An installed-components record that cannot be read ends the run with its own text.
    const QString broken = m_dir->filePath(QStringLiteral("components.xml"));
    // The unclosed tag makes the file malformed. It exists but cannot be parsed, unlike the
    // missing index above.
    QVERIFY(FileTest::writeFile(broken, "<Packages><broken"));
    auto hub = std::make_shared<LocalPackageHub>();
    hub->setFileName(broken);
    QVERIFY(!hub->isValid());
    UpdateFinder finder;
    finder.setAutoDelete(false);
    finder.setLocalPackageHub(hub);
    finder.setPackageSources({PackageSource(QUrl::fromLocalFile(missing), 0)});
    finder.run();
    QCOMPARE(finder.errorString(), hub->errorString());
    // Without this check the comparison above would also pass if both texts were empty.
    QVERIFY(!finder.errorString().isEmpty());

    // An expired record is as good as none.
    UpdateFinder expired;
    expired.setAutoDelete(false);
    // The temporary shared pointer is the only owner in this test, so the hub is gone once this
    // statement ends, before run() starts.
    expired.setLocalPackageHub(std::make_shared<LocalPackageHub>());
    expired.setPackageSources({PackageSource(QUrl::fromLocalFile(missing), 0)});
    expired.run();
    QCOMPARE(expired.errorString(), QStringLiteral("Cannot access the package information of this application."));
}

// Sources that fail are reported one by one through error(), but the run goes on as long as a
// usable one is left.
void tst_UpdateFinder::unreadableSourceIsSkipped()
{
    source(QStringLiteral("a"), index(QStringLiteral("MyApp"), {{QStringLiteral("A"), QStringLiteral("1.0")}}));
    // The closing Updates tag is left out on purpose, so the file can be read but not parsed.
    source(QStringLiteral("bad"), "<Updates><ApplicationName>MyApp</ApplicationName>");
    UpdateFinder finder;
    finder.setAutoDelete(false);
    finder.setPackageSources({PackageSource(url(QStringLiteral("a")), 0), PackageSource(url(QStringLiteral("bad")), 5),
                              PackageSource(url(QStringLiteral("missing")), 9)});
    finder.setLocalPackageHub(m_hub);
    QSignalSpy error(&finder, qOverload<int, const QString &>(&UpdateFinder::error));
    QSignalSpy finished(&finder, &UpdateFinder::finished);
    finder.run();
    QCOMPARE(error.count(), 2);
    // The errors arrive in the order of priority, highest first: the missing source has 9 and the
    // malformed one 5. Only the start of each text is compared, which leaves out the path and the
    // parser's detail.
    QVERIFY(error.at(0).at(1).toString().startsWith(QStringLiteral("Cannot read \"")));
    QVERIFY(error.at(1).at(1).toString().startsWith(QStringLiteral("Parse error in ")));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(offers(finder), QStringList {QStringLiteral("A 1.0 a")});
    // The errors of skipped sources must not remain as the error of a run that succeeded.
    QVERIFY(finder.errorString().isEmpty());
}

void tst_UpdateFinder::unsupportedSchemeIsSkipped()
{
    source(QStringLiteral("a"), index(QStringLiteral("MyApp"), {{QStringLiteral("A"), QStringLiteral("1.0")}}));
    UpdateFinder finder;
    finder.setAutoDelete(false);
    // The unsupported source comes first in the visiting order; the ones after it still count.
    finder.setPackageSources({PackageSource(QUrl(QStringLiteral("gopher://user:pw@example.org/repo")), 10),
                              PackageSource(url(QStringLiteral("a")), 0)});
    finder.setLocalPackageHub(m_hub);
    QSignalSpy error(&finder, qOverload<int, const QString &>(&UpdateFinder::error));
    finder.run();
    QCOMPARE(error.count(), 1);
    const QString message = error.first().at(1).toString();
    // The source URL contains a user name and a password, and the message must show it without
    // them.
    QCOMPARE(message, QStringLiteral("Cannot download package source Updates.xml from \"gopher://example.org/repo\": "
                                     "the scheme \"gopher\" is not supported."));
    QCOMPARE(offers(finder), QStringList {QStringLiteral("A 1.0 a")});
}

// A source can also be a registered Qt resource, and it takes part in the same choice as a
// directory. R exists only in the resource, while A 1.0 is offered by both.
void tst_UpdateFinder::resourceSource()
{
    const QString tree = m_dir->filePath(QStringLiteral("tree"));
    // The directory findermeta in the tree is what the host part of the resource URL below refers
    // to.
    QVERIFY(FileTest::writeFile(tree + QStringLiteral("/findermeta/Updates.xml"),
                                index(QStringLiteral("MyApp"), {{QStringLiteral("R"), QStringLiteral("3.0")},
                                                               {QStringLiteral("A"), QStringLiteral("1.0")}})));
    const QString rcc = Ovrin::BinaryDataBuilder::compileResources(tree, m_dir->filePath(QStringLiteral("tree.rcc")));
    QVERIFY(QResource::registerResource(rcc));
    source(QStringLiteral("a"), index(QStringLiteral("MyApp"), {{QStringLiteral("A"), QStringLiteral("1.0")}}));

    // The installer's own source form, host and trailing slash included, at priority 0 below a
    // repository of priority 1.
    UpdateFinder finder;
    finder.setAutoDelete(false);
    finder.setPackageSources({PackageSource(QUrl(QStringLiteral("resource://findermeta/")), 0),
                              PackageSource(url(QStringLiteral("a")), 1)});
    finder.setLocalPackageHub(m_hub);
    QSignalSpy finished(&finder, &UpdateFinder::finished);
    finder.run();
    // Unregistered before the checks, because a failing QCOMPARE returns at once and would leave
    // the resource registered for the tests that follow.
    QResource::unregisterResource(rcc);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finder.updates().count(), 2);
    for (const Update *update : finder.updates()) {
        const bool fromResource = update->data(QStringLiteral("Name")).toString() == QLatin1String("R");
        // R keeps priority 0 from the resource. For A the versions are equal, so the directory
        // with priority 1 must have won.
        QCOMPARE(update->packageSource().priority, fromResource ? 0 : 1);
    }
}

// Mixes three remote sources with a local one: /repo offers A 2.0, /moved leads to M 1.0 in
// /mirror, /gone does not exist and the local source offers A 1.0. That leaves two updates and one
// error.
void tst_UpdateFinder::remoteSources()
{
    const QString root = m_dir->filePath(QStringLiteral("www"));
    source(QStringLiteral("www/repo"), index(QStringLiteral("MyApp"), {{QStringLiteral("A"), QStringLiteral("2.0")}}));
    source(QStringLiteral("www/mirror"), index(QStringLiteral("MyApp"), {{QStringLiteral("M"), QStringLiteral("1.0")}}));
    source(QStringLiteral("local"), index(QStringLiteral("MyApp"), {{QStringLiteral("A"), QStringLiteral("1.0")}}));
    // The content of this file is the target the server redirects to when /moved/Updates.xml is
    // requested.
    QVERIFY(FileTest::writeFile(root + QStringLiteral("/moved/Updates.xml.redirect"), "/mirror/Updates.xml"));
    TestHttpServer server;
    QVERIFY2(server.start(root), qPrintable(server.errorString()));

    UpdateFinder finder;
    finder.setAutoDelete(false);
    finder.setPackageSources({PackageSource(QUrl(server.url(QStringLiteral("/repo"))), 0),
                              PackageSource(QUrl(server.url(QStringLiteral("/moved"))), 0),
                              PackageSource(QUrl(server.url(QStringLiteral("/gone"))), 0),
                              PackageSource(url(QStringLiteral("local")), 0)});
    finder.setLocalPackageHub(m_hub);
    QSignalSpy error(&finder, qOverload<int, const QString &>(&UpdateFinder::error));
    QSignalSpy finished(&finder, &UpdateFinder::finished);
    QSignalSpy values(&finder, &UpdateFinder::progressValue);
    finder.run();

    QCOMPARE(finished.count(), 1);
    QCOMPARE(error.count(), 1);
    QCOMPARE(error.first().at(1).toString(),
             QStringLiteral("Cannot download package source Updates.xml from \"%1\".").arg(server.url(QStringLiteral("/gone"))));
    QCOMPARE(finder.updates().count(), 2);
    for (const Update *update : finder.updates()) {
        // Version 2.0 from the server beats 1.0 from the local source, and the update keeps the
        // URL of the source it came from.
        if (update->data(QStringLiteral("Name")).toString() == QLatin1String("A"))
            QCOMPARE(update->packageSource().url, QUrl(server.url(QStringLiteral("/repo"))));
    }
    // With local sources only, progressAndResult() sees 49 as the first value. A first value of at
    // most 45 shows that progress is already reported during the downloads.
    QVERIFY(values.first().at(0).toInt() <= 45);

    // With only the failing source the run ends without finished(), its message kept.
    UpdateFinder failing;
    failing.setAutoDelete(false);
    failing.setPackageSources({PackageSource(QUrl(server.url(QStringLiteral("/gone"))), 0)});
    failing.setLocalPackageHub(m_hub);
    QSignalSpy failingFinished(&failing, &UpdateFinder::finished);
    failing.run();
    QVERIFY(failingFinished.isEmpty());
    QCOMPARE(failing.errorString(),
             QStringLiteral("Cannot download package source Updates.xml from \"%1\".").arg(server.url(QStringLiteral("/gone"))));
}

// A stop request during a download must end the run with stopped() and without updates, even
// though the local source could have been read. This is the one test that leaves auto-delete on,
// so the finder has to be created with new.
void tst_UpdateFinder::stopWhileDownloading()
{
    const QString root = m_dir->filePath(QStringLiteral("www"));
    source(QStringLiteral("www/repo"), index(QStringLiteral("MyApp"), {{QStringLiteral("A"), QStringLiteral("2.0")}}));
    source(QStringLiteral("local"), index(QStringLiteral("MyApp"), {{QStringLiteral("A"), QStringLiteral("1.0")}}));
    TestHttpServer server;
    QVERIFY2(server.start(root), qPrintable(server.errorString()));

    // The index from /stall/ never completes; the stop request comes while the finder waits.
    auto *finder = new UpdateFinder;
    // Becomes null when the finder is destroyed, which lets the test watch the automatic deletion
    // without touching a dangling pointer.
    const QPointer<UpdateFinder> guard(finder);
    finder->setPackageSources({PackageSource(QUrl(server.url(QStringLiteral("/stall/repo"))), 0),
                               PackageSource(url(QStringLiteral("local")), 0)});
    finder->setLocalPackageHub(m_hub);
    QSignalSpy stopped(finder, &UpdateFinder::stopped);
    QSignalSpy finished(finder, &UpdateFinder::finished);
    bool emptyAfterRun = false;
    // The delay starts counting when the run starts, so the stop request arrives in the middle of
    // the wait and not before it.
    connect(finder, &UpdateFinder::started, this, [finder] {
        QTimer::singleShot(200, finder, &UpdateFinder::stop);
    });
    // run() is called from the event loop that QTRY_COMPARE spins below. The result is read right
    // after it returns, while the finder still exists.
    QTimer::singleShot(0, finder, [finder, &emptyAfterRun] {
        finder->run();
        emptyAfterRun = finder->updates().isEmpty();
    });
    QTRY_COMPARE(stopped.count(), 1);
    QVERIFY(finished.isEmpty());
    // The check above can only look again after the nested run() has returned, so the flag is
    // already set here.
    QVERIFY(emptyAfterRun);
    QTRY_VERIFY(!guard); // auto-delete, once run() has returned
}

// A downloader that reports two ends must be counted as one finished download. If both counted,
// the wait for two downloads would be over before the slow index arrived, and its update would be
// missing.
void tst_UpdateFinder::downloaderEndingTwiceCountsOnce()
{
    // Makes the factory create this downloader for URLs with the scheme "twice". The factory is a
    // shared instance, so the registration outlasts this test.
    RivoUpdater::FileDownloaderFactory::instance().registerCreator<EndsTwiceDownloader>(QStringLiteral("twice"));
    const QString root = m_dir->filePath(QStringLiteral("www"));
    source(QStringLiteral("www/repo"), index(QStringLiteral("MyApp"), {{QStringLiteral("A"), QStringLiteral("2.0")}}));
    TestHttpServer::Options options;
    // Applies to what is served below /slow/ and keeps that download open while the other source
    // ends.
    options.slowDelay = 0.2;
    TestHttpServer server;
    QVERIFY2(server.start(root, options), qPrintable(server.errorString()));

    // The slow index is still on its way when the other source ends twice; the wait goes on.
    UpdateFinder finder;
    finder.setAutoDelete(false);
    finder.setPackageSources({PackageSource(QUrl(server.url(QStringLiteral("/slow/repo"))), 0),
                              PackageSource(QUrl(QStringLiteral("twice://host/repo")), 0)});
    finder.setLocalPackageHub(m_hub);
    QSignalSpy error(&finder, qOverload<int, const QString &>(&UpdateFinder::error));
    finder.run();
    QCOMPARE(error.count(), 1);
    QCOMPARE(error.first().at(1).toString(),
             QStringLiteral("Cannot download package source Updates.xml from \"twice://host/repo\"."));
    // The line ends in a blank because a source on the server has no local path to take a
    // directory name from.
    QCOMPARE(offers(finder), QStringList {QStringLiteral("A 2.0 ")});
}

// The finder needs an event loop but no windows, so a core application without a display is
// enough.
QTEST_GUILESS_MAIN(tst_UpdateFinder)

#include "tst_updatefinder.moc"
