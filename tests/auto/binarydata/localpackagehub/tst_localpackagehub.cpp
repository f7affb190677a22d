// SPDX-License-Identifier: LGPL-2.1-or-later
// The installed-components record and its file.

#include "localpackagehub.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "filetestutils.h"

using namespace RivoUpdater;

using FileTest::FileSizeLimit;
using FileTest::readFile;
using FileTest::writeFile;

namespace {

// The form in which the hub writes the install and update dates, for example 2020-02-29.
QByteArray today()
{
    return QDate::currentDate().toString(Qt::ISODate).toLatin1();
}

} // namespace

// Most tests take a hub through the same steps: setFileName() reads the file if there is one, the
// records are changed in memory, and writeToDisk() or the destructor saves them. The result is
// checked on the raw bytes or with a second hub reading the same file. Whether a change counts as
// something to write is part of what is tested, since writeToDisk() also returns true when it
// leaves the disk alone.
class tst_LocalPackageHub : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void freshHub();
    void missingFile();
    void writtenForm();
    void addExisting();
    void removeLastRecord();
    void nothingToWrite();
    void tolerantReading();
    void readValues_data();
    void readValues();
    void duplicateAndNamelessPackages();
    void errors_data();
    void errors();
    void setFileNameOnce();
    void newFileNameDropsUnsavedRecords();
    void destructorWrites();
    void failedWriteKeepsOldFile();
    void missingDirectory();

private:
    // The name is resolved in the directory of the current test, so repeated calls within one test
    // give the same path.
    QString path(const QString &name = QStringLiteral("components.xml")) const
    {
        return m_dir->filePath(name);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_LocalPackageHub::init()
{
    // Runs before each test function and each data row; replacing the pointer removes the old
    // directory with all its files.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void tst_LocalPackageHub::freshHub()
{
    LocalPackageHub hub;
    // Having no file is a state of its own: the code is HubNoFile, yet the hub counts as valid.
    // The error string stays empty here because no file name was set; missingFile() shows the text
    // that appears once there is one.
    QCOMPARE(hub.error(), int(LocalPackageHub::HubNoFile));
    QVERIFY(hub.isValid());
    QVERIFY(hub.errorString().isEmpty());
    QCOMPARE(hub.packageInfoCount(), 0);
    QVERIFY(hub.packageNames().isEmpty());
    QVERIFY(hub.fileName().isEmpty());

    // An unknown name gives a default record, not an error. A caller can tell it by its empty
    // name.
    const LocalPackage none = hub.packageInfo(QStringLiteral("x"));
    QVERIFY(none.name.isEmpty());
    QVERIFY(none.installDate.isNull());
    QCOMPARE(none.uncompressedSize, quint64(0));
    QVERIFY(!none.checkable && !none.virtualComponent && !none.forcedInstallation);
}

void tst_LocalPackageHub::missingFile()
{
    LocalPackageHub hub;
    hub.setFileName(path());
    QCOMPARE(hub.error(), int(LocalPackageHub::HubNoFile));
    QCOMPARE(hub.errorString(), QStringLiteral("The file %1 does not exist.").arg(path()));
    QVERIFY(hub.isValid());
    QVERIFY(hub.applicationName().isEmpty());

    // Clearing a record that is already empty is no change, so the write succeeds without creating
    // a file. The first added package is what makes the next write create it.
    hub.clearPackageInfos();
    QVERIFY(hub.writeToDisk());
    QVERIFY(!QFileInfo::exists(path()));

    hub.addPackage(QStringLiteral("a"), QStringLiteral("1"), QString(), QString(), {}, {}, false, false, 0,
                   QString(), false);
    QVERIFY(hub.writeToDisk());
    QVERIFY(QFileInfo::exists(path()));
}

void tst_LocalPackageHub::writtenForm()
{
    LocalPackageHub hub;
    hub.setFileName(path());
    hub.setApplicationName(QStringLiteral("Ovrin & Co"));
    hub.setApplicationVersion(QStringLiteral("2.0"));
    // The arguments after the name are version, title, description, dependencies, automatic
    // dependencies, forced installation, virtual, size, the name to inherit the version from, and
    // checkable. The values here are chosen for the escaping and for the limits: markup
    // characters, quotes, a comma-separated list with ">" in it, and the largest quint64.
    hub.addPackage(QStringLiteral("a"), QStringLiteral("1.0-1"), QStringLiteral("Title <a>"),
                   QStringLiteral("Says \"hi\""), {QStringLiteral("B"), QStringLiteral("c->=1.0")},
                   {QStringLiteral("x")}, true, true, 18446744073709551615ULL, QStringLiteral("B"), true);
    hub.addPackage(QStringLiteral("B"), QStringLiteral("3"), QString(), QString(), {}, {}, false, false, 0,
                   QString(), false);
    QVERIFY(hub.writeToDisk());

    // The exact form of the file. There is no XML declaration, and the indent is four spaces a
    // level. "B" precedes "a" although it was added later, as the records are ordered by name and
    // upper case sorts first. In text, "&" and "<" are escaped while ">" and quotes stay. Title,
    // description, dates and size are written even when empty or 0; the lists, the three flags and
    // the inheritVersionFrom attribute appear only when they hold something.
    const QByteArray expected = "<Packages>\n"
                                "    <ApplicationName>Ovrin &amp; Co</ApplicationName>\n"
                                "    <ApplicationVersion>2.0</ApplicationVersion>\n"
                                "    <Package>\n"
                                "        <Name>B</Name>\n"
                                "        <Title></Title>\n"
                                "        <Description></Description>\n"
                                "        <Version>3</Version>\n"
                                "        <LastUpdateDate></LastUpdateDate>\n"
                                "        <InstallDate>"
        + today()
        + "</InstallDate>\n"
          "        <Size>0</Size>\n"
          "    </Package>\n"
          "    <Package>\n"
          "        <Name>a</Name>\n"
          "        <Title>Title &lt;a></Title>\n"
          "        <Description>Says \"hi\"</Description>\n"
          "        <Version inheritVersionFrom=\"B\">1.0-1</Version>\n"
          "        <LastUpdateDate></LastUpdateDate>\n"
          "        <InstallDate>"
        + today()
        + "</InstallDate>\n"
          "        <Size>18446744073709551615</Size>\n"
          "        <Dependencies>B,c->=1.0</Dependencies>\n"
          "        <AutoDependOn>x</AutoDependOn>\n"
          "        <ForcedInstallation>true</ForcedInstallation>\n"
          "        <Virtual>true</Virtual>\n"
          "        <Checkable>true</Checkable>\n"
          "    </Package>\n"
          "</Packages>\n";
    QCOMPARE(readFile(path()), expected);

    // And it reads back as written.
    LocalPackageHub again;
    again.setFileName(path());
    QCOMPARE(again.error(), int(LocalPackageHub::HubNoError));
    QVERIFY(again.errorString().isEmpty());
    QCOMPARE(again.applicationName(), QStringLiteral("Ovrin & Co"));
    QCOMPARE(again.applicationVersion(), QStringLiteral("2.0"));
    // The order is that of the names, not the order of the addPackage() calls.
    QCOMPARE(again.packageNames(), QStringList({QStringLiteral("B"), QStringLiteral("a")}));
    const LocalPackage a = again.packageInfo(QStringLiteral("a"));
    QCOMPARE(a.title, QStringLiteral("Title <a>"));
    QCOMPARE(a.description, QStringLiteral("Says \"hi\""));
    QCOMPARE(a.version, QStringLiteral("1.0-1"));
    QCOMPARE(a.inheritVersionFrom, QStringLiteral("B"));
    QCOMPARE(a.dependencies, QStringList({QStringLiteral("B"), QStringLiteral("c->=1.0")}));
    QCOMPARE(a.autoDependencies, QStringList({QStringLiteral("x")}));
    QCOMPARE(a.installDate, QDate::currentDate());
    // A package added once has an install date but no update date; the empty element reads back as
    // a null date.
    QVERIFY(a.lastUpdateDate.isNull());
    QVERIFY(a.forcedInstallation && a.virtualComponent && a.checkable);
    // 18446744073709551615 is 2^64 - 1, which a signed 64-bit conversion on either way would lose.
    QCOMPARE(a.uncompressedSize, quint64(18446744073709551615ULL));
    QCOMPARE(again.packageInfos().size(), 2);
    QCOMPARE(again.packageInfos().first().name, QStringLiteral("B"));
}

void tst_LocalPackageHub::addExisting()
{
    LocalPackageHub hub;
    hub.setFileName(path());
    hub.addPackage(QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("T"), QStringLiteral("D"),
                   {QStringLiteral("d")}, {}, false, true, 5, QStringLiteral("p"), false);
    // Adding a name that exists is an update: it takes the new version and sets the update date to
    // today. Title, description, dependencies, flags, size and the inherited name keep the values
    // of the first call, though this call passes different ones for them.
    hub.addPackage(QStringLiteral("a"), QStringLiteral("2"), QStringLiteral("T2"), QStringLiteral("D2"), {},
                   {}, true, false, 9, QString(), true);
    QCOMPARE(hub.packageInfoCount(), 1);
    const LocalPackage a = hub.packageInfo(QStringLiteral("a"));
    QCOMPARE(a.version, QStringLiteral("2"));
    QCOMPARE(a.lastUpdateDate, QDate::currentDate());
    QCOMPARE(a.installDate, QDate::currentDate());
    QCOMPARE(a.title, QStringLiteral("T"));
    QCOMPARE(a.description, QStringLiteral("D"));
    QCOMPARE(a.dependencies, QStringList({QStringLiteral("d")}));
    QVERIFY(a.virtualComponent);
    QVERIFY(!a.forcedInstallation);
    QVERIFY(!a.checkable);
    // The size stays 5, not the 9 of the second call.
    QCOMPARE(a.uncompressedSize, quint64(5));
    QCOMPARE(a.inheritVersionFrom, QStringLiteral("p"));

    QVERIFY(hub.writeToDisk());
    QVERIFY(readFile(path()).contains("<LastUpdateDate>" + today() + "</LastUpdateDate>"));
}

void tst_LocalPackageHub::removeLastRecord()
{
    {
        // The inner block ends the life of the first hub, so the second one works on what is in
        // the file and shares nothing with it.
        LocalPackageHub hub;
        hub.setFileName(path());
        hub.setApplicationName(QStringLiteral("App"));
        hub.addPackage(QStringLiteral("a"), QStringLiteral("1"), QString(), QString(), {}, {}, false, false,
                       0, QString(), false);
        QVERIFY(hub.writeToDisk());
    }
    LocalPackageHub hub;
    hub.setFileName(path());
    QCOMPARE(hub.applicationName(), QStringLiteral("App"));
    // The return value tells whether a record was removed; an unknown name changes nothing.
    QVERIFY(!hub.removePackage(QStringLiteral("unknown")));
    QVERIFY(hub.removePackage(QStringLiteral("a")));
    QVERIFY(hub.writeToDisk());
    // With the last record gone the file is still written, not deleted, and it keeps the
    // application name. The version was never set and appears as an empty element.
    QCOMPARE(readFile(path()),
             QByteArray("<Packages>\n"
                        "    <ApplicationName>App</ApplicationName>\n"
                        "    <ApplicationVersion></ApplicationVersion>\n"
                        "</Packages>\n"));
}

void tst_LocalPackageHub::nothingToWrite()
{
    // A file in another form shows whether it was rewritten.
    const QByteArray original = "<?xml version=\"1.0\"?><Packages><ApplicationName>A</ApplicationName>"
                                "<Package><Name>a</Name></Package></Packages>";
    QVERIFY(writeFile(path(), original));
    LocalPackageHub hub;
    hub.setFileName(path());
    QCOMPARE(hub.packageInfoCount(), 1);

    // None of these calls counts as a change to write. The removal finds nothing, and the
    // application name and version are only held in memory, so writeToDisk() returns true and the
    // file keeps its bytes, including the declaration a rewrite would drop.
    QVERIFY(!hub.removePackage(QStringLiteral("b")));
    hub.setApplicationName(QStringLiteral("Other"));
    hub.setApplicationVersion(QStringLiteral("9"));
    QVERIFY(hub.writeToDisk());
    QCOMPARE(readFile(path()), original);

    // Clearing an empty record without a file writes nothing either.
    LocalPackageHub empty;
    empty.setFileName(path(QStringLiteral("none.xml")));
    empty.clearPackageInfos();
    QVERIFY(empty.writeToDisk());
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("none.xml"))));

    // Clearing an existing file's records rewrites it.
    hub.clearPackageInfos();
    QVERIFY(hub.writeToDisk());
    QVERIFY(!readFile(path()).contains("<Package>"));
    // The name set earlier had not been lost: it goes out with the first write that a change to
    // the records causes.
    QVERIFY(readFile(path()).contains("<ApplicationName>Other</ApplicationName>"));
}

void tst_LocalPackageHub::tolerantReading()
{
    // The content has what a reader may meet in a file it did not write: a declared encoding other
    // than UTF-8, comments, unknown elements on both levels, the version before the name, the
    // application elements after the packages, and one of them twice.
    QVERIFY(writeFile(path(),
                     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                     "<!-- installed -->\n"
                     "<Packages>\n"
                     "  <Unknown>skip</Unknown>\n"
                     "  <Package>\n"
                     "    <Extra>dropped</Extra><!-- c -->\n"
                     "    <Version>1 \xe4</Version>\n"
                     "    <Name>z</Name>\n"
                     "  </Package>\n"
                     "  <ApplicationVersion>1</ApplicationVersion>\n"
                     "  <ApplicationName>first</ApplicationName>\n"
                     "  <ApplicationName>second</ApplicationName>\n"
                     "  <Package/>\n"
                     "</Packages>\n"));
    LocalPackageHub hub;
    hub.setFileName(path());
    QCOMPARE(hub.error(), int(LocalPackageHub::HubNoError));
    // Of two elements with the same name the later one counts.
    QCOMPARE(hub.applicationName(), QStringLiteral("second"));
    QCOMPARE(hub.applicationVersion(), QStringLiteral("1"));
    // The childless <Package/> adds no record, not even one with an empty name.
    QCOMPARE(hub.packageNames(), QStringList({QStringLiteral("z")}));
    // The byte e4 is "ä" in ISO-8859-1, so the declared encoding was used for decoding.
    QCOMPARE(hub.packageInfo(QStringLiteral("z")).version, QStringLiteral("1 \u00e4"));

    // A change is needed here, or the write below would leave the file as it is.
    hub.addPackage(QStringLiteral("y"), QStringLiteral("1"), QString(), QString(), {}, {}, false, false, 0,
                   QString(), false);
    QVERIFY(hub.writeToDisk());
    const QByteArray written = readFile(path());
    // The file is rewritten from the records alone: unknown elements are gone, and without a
    // declaration the text has to be UTF-8, where "ä" becomes the two bytes c3 a4.
    QVERIFY(written.startsWith("<Packages>\n"));
    QVERIFY(!written.contains("Extra"));
    QVERIFY(!written.contains("Unknown"));
    QVERIFY(written.contains("<Version>1 \xc3\xa4</Version>"));
}

void tst_LocalPackageHub::readValues_data()
{
    // The XML is placed inside a package that already has a name. The field column is a key of the
    // table in readValues(), not the name of the XML element.
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");

    // A flag is true for the word "true" in any case of its letters. Other values such as "yes"
    // and "1" read as false and are no error.
    QTest::newRow("Checkable True") << QByteArray("<Checkable>True</Checkable>") << "checkable"
                                    << QVariant(true);
    QTest::newRow("Checkable yes") << QByteArray("<Checkable>yes</Checkable>") << "checkable"
                                   << QVariant(false);
    QTest::newRow("Virtual 1") << QByteArray("<Virtual>1</Virtual>") << "virtual" << QVariant(false);
    QTest::newRow("Virtual TRUE") << QByteArray("<Virtual>TRUE</Virtual>") << "virtual" << QVariant(true);
    QTest::newRow("Forced true") << QByteArray("<ForcedInstallation>true</ForcedInstallation>") << "forced"
                                 << QVariant(true);
    // A size that is not wholly an unsigned number becomes 0: "12a" does not give 12, and "-1"
    // does not wrap to a huge value.
    QTest::newRow("Size 12a") << QByteArray("<Size>12a</Size>") << "size" << QVariant(quint64(0));
    QTest::newRow("Size -1") << QByteArray("<Size>-1</Size>") << "size" << QVariant(quint64(0));
    QTest::newRow("Size 12") << QByteArray("<Size>12</Size>") << "size" << QVariant(quint64(12));
    QTest::newRow("Size missing") << QByteArray() << "size" << QVariant(quint64(0));
    // Blanks after the commas are dropped, so "a, b,c" gives three clean names.
    QTest::newRow("Dependencies") << QByteArray("<Dependencies>a, b,c</Dependencies>") << "dependencies"
                                  << QVariant(QStringList(
                                         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    QTest::newRow("AutoDependOn") << QByteArray("<AutoDependOn>x, y</AutoDependOn>") << "auto"
                                  << QVariant(QStringList({QStringLiteral("x"), QStringLiteral("y")}));
    QTest::newRow("InstallDate") << QByteArray("<InstallDate>2020-02-29</InstallDate>") << "installDate"
                                 << QVariant(QDate(2020, 2, 29));
    // Dates are taken in ISO form. Another form gives a null date, the same as an empty element,
    // and leaves the hub without an error.
    QTest::newRow("InstallDate malformed")
        << QByteArray("<InstallDate>29.02.2020</InstallDate>") << "installDate" << QVariant(QDate());
    QTest::newRow("LastUpdateDate empty")
        << QByteArray("<LastUpdateDate></LastUpdateDate>") << "lastUpdateDate" << QVariant(QDate());
    QTest::newRow("Version attribute") << QByteArray("<Version inheritVersionFrom=\"p\">1</Version>")
                                       << "inherit" << QVariant(QStringLiteral("p"));
    QTest::newRow("later child wins")
        << QByteArray("<Title>one</Title><Title>two</Title>") << "title" << QVariant(QStringLiteral("two"));
    // The text of child elements is joined in document order, without their tags: "a", "c" and "d"
    // become "acd".
    QTest::newRow("text of nested content") << QByteArray("<Description>a<b>c</b>d</Description>")
                                            << "description" << QVariant(QStringLiteral("acd"));
}

void tst_LocalPackageHub::readValues()
{
    QFETCH(QByteArray, children);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);

    QVERIFY(writeFile(path(), "<Packages><Package><Name>p</Name>" + children + "</Package></Packages>"));
    LocalPackageHub hub;
    hub.setFileName(path());
    QCOMPARE(hub.error(), int(LocalPackageHub::HubNoError));
    const LocalPackage p = hub.packageInfo(QStringLiteral("p"));
    // Maps the field names of the data rows to the values read, so that one function can compare
    // strings, dates, lists, flags and sizes as QVariant.
    const QHash<QString, QVariant> values = {
        {QStringLiteral("checkable"), p.checkable},
        {QStringLiteral("virtual"), p.virtualComponent},
        {QStringLiteral("forced"), p.forcedInstallation},
        {QStringLiteral("size"), p.uncompressedSize},
        {QStringLiteral("dependencies"), p.dependencies},
        {QStringLiteral("auto"), p.autoDependencies},
        {QStringLiteral("installDate"), p.installDate},
        {QStringLiteral("lastUpdateDate"), p.lastUpdateDate},
        {QStringLiteral("inherit"), p.inheritVersionFrom},
        {QStringLiteral("title"), p.title},
        {QStringLiteral("description"), p.description},
    };
    // Catches a misspelled field in a data row, for which value() would return an invalid
    // QVariant.
    QVERIFY(values.contains(field));
    QCOMPARE(values.value(field), expected);
}

void tst_LocalPackageHub::duplicateAndNamelessPackages()
{
    QVERIFY(writeFile(path(),
                     "<Packages>"
                     "<Package><Name>a</Name><Version>1</Version><Title>old</Title></Package>"
                     "<Package><Name>a</Name><Version>2</Version></Package>"
                     "<Package><Version>3</Version></Package>"
                     "<Package>   </Package>"
                     "</Packages>"));
    LocalPackageHub hub;
    hub.setFileName(path());
    // Four elements give two records. A repeated name replaces the earlier record, and a package
    // without a name is kept under the empty name, which sorts first. The element holding just
    // white space adds nothing; otherwise it would have replaced the nameless record with version
    // 3.
    QCOMPARE(hub.packageNames(), QStringList({QString(), QStringLiteral("a")}));
    QCOMPARE(hub.packageInfo(QStringLiteral("a")).version, QStringLiteral("2"));
    // The second "a" has no title. The old one is not carried over, so records are replaced as a
    // whole and not merged.
    QVERIFY(hub.packageInfo(QStringLiteral("a")).title.isEmpty());
    QCOMPARE(hub.packageInfo(QString()).version, QStringLiteral("3"));
}

void tst_LocalPackageHub::errors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("code");

    QTest::newRow("not well-formed") << QByteArray("<Packages><Package></Packages>")
                                     << int(LocalPackageHub::HubParseError);
    QTest::newRow("truncated") << QByteArray("<Packages><ApplicationName>App</Appl")
                               << int(LocalPackageHub::HubParseError);
    QTest::newRow("empty file") << QByteArray() << int(LocalPackageHub::HubParseError);
    // The length is given because the data starts with a null byte, at which a plain C string
    // would end: 3 bytes and the 11 of the element make 14.
    QTest::newRow("binary") << QByteArray("\x00\x01\x02<Packages/>", 14)
                            << int(LocalPackageHub::HubParseError);
    // The document is well-formed, so parsing succeeds; the name of the root is compared with its
    // case.
    QTest::newRow("root in lower case")
        << QByteArray("<packages/>") << int(LocalPackageHub::HubInvalidContent);
    QTest::newRow("other root") << QByteArray("<Updates><Package/></Updates>")
                                << int(LocalPackageHub::HubInvalidContent);
    // The content of this row is not used: errors() creates a directory at the path instead of a
    // file.
    QTest::newRow("directory") << QByteArray() << int(LocalPackageHub::HubCannotOpen);
}

void tst_LocalPackageHub::errors()
{
    QFETCH(QByteArray, content);
    QFETCH(int, code);

    const QString file = path();
    if (code == LocalPackageHub::HubCannotOpen)
        QVERIFY(QDir().mkdir(file));
    else
        QVERIFY(writeFile(file, content));

    QString expected;
    if (code == LocalPackageHub::HubCannotOpen) {
        expected = QStringLiteral("Cannot open %1.").arg(file);
    } else if (code == LocalPackageHub::HubParseError) {
        // Position and text of a parse error come from Qt's own parser, so the test asks it for
        // them with the same bytes instead of fixing texts that depend on Qt.
        QDomDocument doc;
        QString message;
        int line = 0;
        int column = 0;
        QVERIFY(!doc.setContent(content, false, &message, &line, &column));
        expected
            = QStringLiteral("Parse error in %1 at %2, %3: %4").arg(file).arg(line).arg(column).arg(message);
    } else {
        // Takes the root name out of the first tag: "<packages/>" gives "packages/" and, without
        // the slash, "packages". This works since these rows start directly with the root element.
        const QString root = content.mid(1, content.indexOf('>') - 1).replace('/', "");
        expected
            = QStringLiteral("%1 contains invalid content: Root element %2 unexpected, should be 'Packages'.")
                  .arg(file, root);
    }

    // A record read before is dropped by the failed read.
    QVERIFY(writeFile(
        path(QStringLiteral("good.xml")),
        "<Packages><ApplicationName>A</ApplicationName><Package><Name>a</Name></Package></Packages>"));
    LocalPackageHub hub;
    hub.setFileName(path(QStringLiteral("good.xml")));
    QCOMPARE(hub.packageInfoCount(), 1);
    // The good file was read first, so there are a record and an application name to lose. Both
    // must be gone afterwards, or a caller could take the old data for the content of the broken
    // file.
    hub.setFileName(file);
    QCOMPARE(hub.error(), code);
    QCOMPARE(hub.errorString(), expected);
    QVERIFY(!hub.isValid());
    QCOMPARE(hub.packageInfoCount(), 0);
    QVERIFY(hub.applicationName().isEmpty());
}

void tst_LocalPackageHub::setFileNameOnce()
{
    QVERIFY(writeFile(path(), "<Packages><Package><Name>a</Name></Package></Packages>"));
    LocalPackageHub hub;
    hub.setFileName(path());
    QCOMPARE(hub.packageNames(), QStringList({QStringLiteral("a")}));

    QVERIFY(writeFile(path(), "<Packages><Package><Name>b</Name></Package></Packages>"));
    // Setting the name that is already set does not read the file again, so the hub still has "a".
    // refresh() is the way to pick up a change made on disk by others.
    hub.setFileName(path());
    QCOMPARE(hub.packageNames(), QStringList({QStringLiteral("a")}));
    hub.refresh();
    QCOMPARE(hub.packageNames(), QStringList({QStringLiteral("b")}));
}

void tst_LocalPackageHub::newFileNameDropsUnsavedRecords()
{
    LocalPackageHub hub;
    hub.setFileName(path(QStringLiteral("one.xml")));
    hub.addPackage(QStringLiteral("a"), QStringLiteral("1"), QString(), QString(), {}, {}, false, false, 0,
                   QString(), false);
    // Changing the name reads the new file, here a missing one, and discards the records of the
    // old. The pending change goes with them: the write below has nothing to do, returns true and
    // creates neither file.
    hub.setFileName(path(QStringLiteral("two.xml")));
    QCOMPARE(hub.packageInfoCount(), 0);
    QVERIFY(hub.writeToDisk());
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("one.xml"))));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("two.xml"))));
}

void tst_LocalPackageHub::destructorWrites()
{
    {
        // No writeToDisk() here: the record has to reach the file when the hub goes out of scope
        // at the end of this block.
        LocalPackageHub hub;
        hub.setFileName(path());
        hub.addPackage(QStringLiteral("a"), QStringLiteral("1"), QString(), QString(), {}, {}, false, false,
                       0, QString(), false);
    }
    LocalPackageHub hub;
    hub.setFileName(path());
    QCOMPARE(hub.packageNames(), QStringList({QStringLiteral("a")}));
}

void tst_LocalPackageHub::failedWriteKeepsOldFile()
{
    LocalPackageHub hub;
    hub.setFileName(path());
    hub.addPackage(QStringLiteral("a"), QStringLiteral("1"), QString(), QString(), {}, {}, false, false, 0,
                   QString(), false);
    QVERIFY(hub.writeToDisk());
    const QByteArray before = readFile(path());

    // The title of 1000 characters makes the new content larger than the 600 bytes allowed below,
    // so the write has to fail part of the way through.
    hub.addPackage(QStringLiteral("b"), QStringLiteral("1"), QString(1000, QLatin1Char('t')), QString(), {},
                   {}, false, false, 0, QString(), false);
    {
        // Writes past the limit fail for root too.
        FileSizeLimit limit(600);
        QVERIFY(limit.isValid());
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Cannot write installed components to ")));
        QVERIFY(!hub.writeToDisk());
    }
    // The old file must be complete and unchanged, not cut off at the limit.
    QCOMPARE(readFile(path()), before);
    // Hidden files are listed as well, so that a temporary file left behind by the failed write
    // would be noticed.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("components.xml")}));

    // The change is kept and written by the next try.
    QVERIFY(hub.writeToDisk());
    LocalPackageHub again;
    again.setFileName(path());
    QCOMPARE(again.packageNames(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
}

void tst_LocalPackageHub::missingDirectory()
{
    // The directory does not exist yet, and the hub does not create it. Naming the file and adding
    // records still works; the failure comes with the write.
    const QString file = path(QStringLiteral("later/components.xml"));
    LocalPackageHub hub;
    hub.setFileName(file);
    hub.addPackage(QStringLiteral("a"), QStringLiteral("1"), QString(), QString(), {}, {}, false, false, 0,
                   QString(), false);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Cannot write installed components to ")));
    QVERIFY(!hub.writeToDisk());
    QVERIFY(QDir().mkdir(path(QStringLiteral("later"))));
    // The failed write did not mark the record as saved, so the same call succeeds once the
    // directory is there.
    QVERIFY(hub.writeToDisk());
    QVERIFY(QFileInfo::exists(file));
}

QTEST_GUILESS_MAIN(tst_LocalPackageHub)

#include "tst_localpackagehub.moc"
