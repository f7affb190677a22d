// SPDX-License-Identifier: LGPL-2.1-or-later
#include "updatesinfo.h"

#include "contexttranslator.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using RivoUpdater::UpdateInfo;
using RivoUpdater::UpdatesInfo;

namespace {

// Checks how UpdatesInfo turns an Updates.xml index into records, which faults it reports and
// which of several localized texts it picks. The tests pass fixture files from the data directory
// to setFileName(), which parses at once, and then read validity, error text and records from the
// same object. Expected errors are compared as complete texts, so a change of wording or of a
// fixture can break a row. The chosen texts depend on the default locale, which has to be set
// before parsing and is reset after every test.
QString dataFile(const QString &name)
{
    // If the data directory is not found, the macro yields an empty string and the path becomes
    // "/name". The tests then fail with a file that cannot be read.
    return QFINDTESTDATA("data") + QLatin1Char('/') + name;
}

// Puts the common prefix before a detail: "ApplicationName element is missing." becomes
// "Updates.xml contains invalid content: ApplicationName element is missing."
QString invalidContent(const QString &detail)
{
    return QStringLiteral("Updates.xml contains invalid content: %1").arg(detail);
}

// Returns the data of the first record with this Name, or an empty hash if there is none. Callers
// have to check for the empty hash, or a misspelled package would look like a record without the
// wanted key.
QHash<QString, QVariant> recordNamed(const UpdatesInfo &info, const QString &name)
{
    const QList<UpdateInfo> records = info.updatesInfo();
    for (const UpdateInfo &record : records) {
        if (record.data.value(QStringLiteral("Name")).toString() == name)
            return record.data;
    }
    return {};
}

} // namespace

// Every test builds its own UpdatesInfo, so the default locale is the only state that could pass
// from one test to the next.
class tst_UpdatesInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void validIndex();
    void invalidFiles_data();
    void invalidFiles();
    void unreadFile();
    void partialRecordsOfInvalidFile();
    void translationContext();
    void localizedTexts_data();
    void localizedTexts();
    void sameFileParsesOnce();
    void sharedCopies();
};

void tst_UpdatesInfo::cleanup()
{
    // The default locale belongs to the whole process. Resetting it after each test and data row
    // keeps a language set by localizedTexts() out of the next one.
    QLocale::setDefault(QLocale::c());
}

// Goes through a complete index key by key: which elements and attributes end up in a record, with
// which type, and which keys are left out.
void tst_UpdatesInfo::validIndex()
{
    UpdatesInfo info;
    // An object that has not parsed anything yet is not valid.
    QVERIFY(!info.isValid());
    info.setFileName(dataFile(QStringLiteral("valid.xml")));
    QVERIFY2(info.isValid(), qPrintable(info.errorString()));
    QVERIFY(info.errorString().isEmpty());
    QCOMPARE(info.fileName(), dataFile(QStringLiteral("valid.xml")));
    // The last ApplicationName counts.
    QCOMPARE(info.applicationName(), QStringLiteral("LastName"));
    QCOMPARE(info.applicationVersion(), QStringLiteral("1.0.0"));
    QCOMPARE(info.updateInfoCount(), 2);

    const QHash<QString, QVariant> app = info.updateInfo(0).data;
    QCOMPARE(app.value(QStringLiteral("Name")), QVariant(QStringLiteral("org.example.app")));
    QCOMPARE(app.value(QStringLiteral("DisplayName")), QVariant(QStringLiteral("Example")));
    QCOMPARE(app.value(QStringLiteral("Description")), QVariant(QStringLiteral("An example")));
    QCOMPARE(app.value(QStringLiteral("Version")), QVariant(QStringLiteral("1.0")));
    QCOMPARE(app.value(QStringLiteral("inheritVersionFrom")), QVariant(QStringLiteral("org.example")));
    QCOMPARE(app.value(QStringLiteral("ReleaseDate")), QVariant(QStringLiteral("2026-01-01")));
    // ReleaseNotes is the one value checked here to be stored as a URL. The tolerant mode below
    // accepts the unencoded blank in the address.
    QCOMPARE(app.value(QStringLiteral("ReleaseNotes")).type(), QVariant::Url);
    QCOMPARE(app.value(QStringLiteral("ReleaseNotes")).toUrl(),
             QUrl(QStringLiteral("http://example.org/notes with blank"), QUrl::TolerantMode));
    // Values stay texts: nothing is converted to a boolean or a number.
    QCOMPARE(app.value(QStringLiteral("Default")).type(), QVariant::String);
    QCOMPARE(app.value(QStringLiteral("Dependencies")),
             QVariant(QStringLiteral("org.example.base, org.example.lib")));
    QCOMPARE(app.value(QStringLiteral("CompressedSize")), QVariant(QStringLiteral("100")));
    QCOMPARE(app.value(QStringLiteral("UncompressedSize")), QVariant(QString()));
    // The key is present with an empty text, which is different from a missing key such as
    // UpdateFile in the next check.
    QVERIFY(app.contains(QStringLiteral("UncompressedSize")));
    // UpdateFile leaves no entry under its own name; its sizes are stored as separate keys.
    QVERIFY(!app.contains(QStringLiteral("UpdateFile")));
    QCOMPARE(app.value(QStringLiteral("SHA1")),
             QVariant(QStringLiteral("0123456789abcdef0123456789abcdef01234567")));
    // The licenses form a nested hash from license name to file name, so their order in the index
    // is not kept.
    QVariantHash licenses;
    licenses.insert(QStringLiteral("GPL"), QStringLiteral("gpl3.txt"));
    licenses.insert(QStringLiteral("MIT"), QStringLiteral("mit.txt"));
    QCOMPARE(app.value(QStringLiteral("Licenses")).toHash(), licenses);

    const QHash<QString, QVariant> base = info.updateInfo(1).data;
    QCOMPARE(base.value(QStringLiteral("inheritVersionFrom")), QVariant(QString()));
    // Present although empty, so this key alone does not tell whether a version is inherited.
    QVERIFY(base.contains(QStringLiteral("inheritVersionFrom")));
    // An empty ReleaseDate satisfies the test.
    QVERIFY(base.contains(QStringLiteral("ReleaseDate")));
    // A later child with the same key overwrites the UpdateFile attribute.
    QCOMPARE(base.value(QStringLiteral("CompressedSize")), QVariant(QStringLiteral("1")));
    QCOMPARE(base.value(QStringLiteral("UncompressedSize")), QVariant(QStringLiteral("3")));
    // A package without licenses has no such key at all, rather than an empty hash.
    QVERIFY(!base.contains(QStringLiteral("Licenses")));

    // The valid positions are 0 and 1. One past the end and a negative position both give an empty
    // record.
    QVERIFY(info.updateInfo(2).data.isEmpty());
    QVERIFY(info.updateInfo(-1).data.isEmpty());

    UpdatesInfo empty;
    empty.setFileName(dataFile(QStringLiteral("nopackages.xml")));
    // An index without packages is valid as long as the application name and version are there.
    QVERIFY(empty.isValid());
    QCOMPARE(empty.updateInfoCount(), 0);
}

// Each row pairs a fixture with the complete error text expected for it. The rows cover the stages
// in turn: reading the file, parsing it, the root element, the application data and the required
// elements of a package.
void tst_UpdatesInfo::invalidFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");

    const QString notWellFormed = dataFile(QStringLiteral("notwellformed.xml"));
    QTest::newRow("missing file") << dataFile(QStringLiteral("missing.xml"))
                                  << QStringLiteral("Cannot read \"%1\"").arg(dataFile(QStringLiteral("missing.xml")));
    // The text includes the position and the parser's own message, so editing notwellformed.xml
    // can change what is expected here.
    QTest::newRow("not well-formed")
        << notWellFormed
        << QStringLiteral("Parse error in %1 at 4, 10: tag mismatch").arg(notWellFormed);
    QTest::newRow("wrong root") << dataFile(QStringLiteral("wrongroot.xml"))
                                << invalidContent(QStringLiteral("Root element Packages unexpected, should be \"Updates\"."));
    // An element that is there but empty is reported in the same way as a missing one.
    QTest::newRow("empty ApplicationName") << dataFile(QStringLiteral("emptyapplicationname.xml"))
                                           << invalidContent(QStringLiteral("ApplicationName element is missing."));
    QTest::newRow("no ApplicationVersion") << dataFile(QStringLiteral("noapplicationversion.xml"))
                                           << invalidContent(QStringLiteral("ApplicationVersion element is missing."));
    QTest::newRow("package without Name") << dataFile(QStringLiteral("packagewithoutname.xml"))
                                          << invalidContent(QStringLiteral("PackageUpdate element without Name"));
    QTest::newRow("package without Version") << dataFile(QStringLiteral("packagewithoutversion.xml"))
                                             << invalidContent(QStringLiteral("PackageUpdate element without Version"));
    QTest::newRow("package without ReleaseDate")
        << dataFile(QStringLiteral("thirdwithoutreleasedate.xml"))
        << invalidContent(QStringLiteral("PackageUpdate element without ReleaseDate"));
}

// setFileName() is called without looking for a result; a failure shows only in isValid() and
// errorString() afterwards.
void tst_UpdatesInfo::invalidFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, error);

    UpdatesInfo info;
    info.setFileName(file);
    QVERIFY(!info.isValid());
    QCOMPARE(info.errorString(), error);
}

// Before the first file the object is invalid but has no error text, which tells "nothing read
// yet" apart from a failed read.
void tst_UpdatesInfo::unreadFile()
{
    UpdatesInfo info;
    QVERIFY(!info.isValid());
    QVERIFY(info.errorString().isEmpty());
    QVERIFY(info.fileName().isEmpty());
    QCOMPARE(info.updateInfoCount(), 0);
}

void tst_UpdatesInfo::partialRecordsOfInvalidFile()
{
    // The third package fails: the first two stay, the fourth and the missing
    // ApplicationName are never looked at.
    UpdatesInfo info;
    info.setFileName(dataFile(QStringLiteral("thirdwithoutreleasedate.xml")));
    QVERIFY(!info.isValid());
    // Records read before the fault stay accessible, so a count above zero does not mean that the
    // index is valid.
    QCOMPARE(info.updateInfoCount(), 2);
    QCOMPARE(info.updateInfo(1).data.value(QStringLiteral("Name")), QVariant(QStringLiteral("B")));

    // Parsing another file forgets the records of the first.
    info.setFileName(dataFile(QStringLiteral("nopackages.xml")));
    QVERIFY(info.isValid());
    QCOMPARE(info.updateInfoCount(), 0);
    QCOMPARE(info.applicationName(), QStringLiteral("App"));
}

void tst_UpdatesInfo::translationContext()
{
    // Has to exist before the file is parsed, because the error text is translated at that moment.
    // It puts the translation context in brackets before each text.
    ContextTranslator translator;
    UpdatesInfo info;
    info.setFileName(dataFile(QStringLiteral("wrongroot.xml")));
    // The context shows up twice because the sentence and the detail inserted into it are
    // translated separately. Translations are looked up by this context, so a different one would
    // leave them unfound.
    QCOMPARE(info.errorString(),
             QStringLiteral("[RivoUpdater::UpdatesInfoData] Updates.xml contains invalid content: "
                            "[RivoUpdater::UpdatesInfoData] Root element Packages unexpected, "
                            "should be \"Updates\"."));
}

// An expected value that is an invalid QVariant means the key must be missing from the record. The
// same package appears under several locales to show that the choice depends on the locale and not
// just on the file.
void tst_UpdatesInfo::localizedTexts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    const QString de = QStringLiteral("de_DE");
    const QString desc = QStringLiteral("Description");
    const QString name = QStringLiteral("DisplayName");
    QTest::newRow("description by language") << de << "descB" << desc << QVariant(QStringLiteral("B"));
    QTest::newRow("description without language") << de << "descA" << desc << QVariant(QStringLiteral("A"));
    QTest::newRow("no matching description") << de << "descNone" << desc << QVariant();
    // The locale lists "de" before "de-DE" among its languages.
    QTest::newRow("description in list order") << de << "descRegion" << desc << QVariant(QStringLiteral("D"));
    // For display names the last usable entry wins. Under de_DE nameY ends with the untagged Y and
    // gives Y, nameX ends with the tagged X and gives X; under fr_FR the German X is passed over
    // and nameX gives Y.
    QTest::newRow("display name without language last") << de << "nameY" << name << QVariant(QStringLiteral("Y"));
    QTest::newRow("display name with language last") << de << "nameX" << name << QVariant(QStringLiteral("X"));
    QTest::newRow("display name with region") << de << "nameNone" << name << QVariant();
    QTest::newRow("other locale: display name") << QStringLiteral("fr_FR") << "nameX" << name
                                                << QVariant(QStringLiteral("Y"));
    QTest::newRow("other locale: description") << QStringLiteral("fr_FR") << "descA" << desc
                                               << QVariant(QStringLiteral("C"));
    // Under en_US the untagged description A is chosen, while the same package gives B under
    // de_DE.
    QTest::newRow("english: untagged counts as en") << QStringLiteral("en_US") << "descB" << desc
                                                    << QVariant(QStringLiteral("A"));
}

void tst_UpdatesInfo::localizedTexts()
{
    QFETCH(QString, locale);
    QFETCH(QString, package);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    // Must come before setFileName(), because the texts are chosen while parsing and not when they
    // are read.
    QLocale::setDefault(QLocale(locale));
    UpdatesInfo info;
    info.setFileName(dataFile(QStringLiteral("localized.xml")));
    QVERIFY2(info.isValid(), qPrintable(info.errorString()));
    const QHash<QString, QVariant> record = recordNamed(info, package);
    // Makes sure the package was found; otherwise the rows that expect a missing key would pass
    // for a wrong package name.
    QVERIFY(!record.isEmpty());
    // An invalid expected value requires the key to be absent, a valid one requires it to be
    // present.
    QCOMPARE(record.contains(key), expected.isValid());
    QCOMPARE(record.value(key), expected);
}

void tst_UpdatesInfo::sameFileParsesOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Updates.xml"));
    // A copy is used because the test deletes the file, and the fixture has to survive.
    QVERIFY(QFile::copy(dataFile(QStringLiteral("nopackages.xml")), path));

    UpdatesInfo info;
    info.setFileName(path);
    QVERIFY(info.isValid());

    QVERIFY(QFile::remove(path));
    // The file is gone, so reading it again would fail. Staying valid shows that setting the same
    // name a second time does not parse again.
    info.setFileName(path);
    QVERIFY(info.isValid());
    QCOMPARE(info.applicationName(), QStringLiteral("App"));
}

// Copies behave as independent values: giving one another file must not change the other.
void tst_UpdatesInfo::sharedCopies()
{
    UpdatesInfo info;
    info.setFileName(dataFile(QStringLiteral("valid.xml")));
    UpdatesInfo copy = info;
    QCOMPARE(copy.updateInfoCount(), 2);
    // If both objects still used the same data at this point, info would drop from two records to
    // none as well.
    copy.setFileName(dataFile(QStringLiteral("nopackages.xml")));
    QCOMPARE(copy.updateInfoCount(), 0);
    QCOMPARE(info.updateInfoCount(), 2);
    QCOMPARE(info.applicationName(), QStringLiteral("LastName"));
}

QTEST_GUILESS_MAIN(tst_UpdatesInfo)

#include "tst_updatesinfo.moc"
