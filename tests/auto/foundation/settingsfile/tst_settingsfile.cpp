// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"

#include "settingsfile.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <QtTest>

using Ovrin::checkedSettingsFormat;
using Ovrin::standardSettingsFormat;

namespace {

// Checks a settings format that wraps the toolkit's own reader and writer and must behave like
// them except where the toolkit would lose or wrongly decode data. Some tests drive both formats
// through identical steps and compare file bytes, keys and values. Others make a read or write
// fail, or plant a streamed value that must not be decoded, and then require the old file to be
// byte for byte intact. Files are created in a fresh temporary directory, so nothing carries over
// between rows. The constant below is set up before main() and is shared by the tests.
const QSettings::Format checkedIni = checkedSettingsFormat(QSettings::IniFormat);

// Hidden and system entries are included so that a leftover temporary or lock file shows up when a
// test expects the settings file alone.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Every key with its value as the reader of the format gives them (by default the toolkit's).
QVariantMap readValues(const QString &path, QSettings::Format format = QSettings::IniFormat)
{
    const QSettings settings(path, format);
    // A map sorts by key, so two results compare equal whatever order the readers listed the keys
    // in.
    QVariantMap result;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        result.insert(key, settings.value(key));
    return result;
}

} // namespace

// QtTest runs the private slots in the order declared and calls a slot ending in _data first to
// supply the rows. nativeLocations() stands last because the paths it sets hold for the rest of
// the process.
class tst_SettingsFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formats();
    void sameBytesAsToolkit_data();
    void sameBytesAsToolkit();
    void rewritesHandWrittenFile();
    void shortWriteKeepsOldFile_data();
    void shortWriteKeepsOldFile();
    void unreadableOldFileIsNotOverwritten();
    void storedValues_data();
    void storedValues();
    void nativeLocations();
};

void tst_SettingsFile::formats()
{
    const QSettings::Format checkedNative = checkedSettingsFormat(QSettings::NativeFormat);
    // Registering a format yields InvalidFormat on failure, which lies below CustomFormat1, so
    // this also proves that registration worked.
    QVERIFY(checkedIni >= QSettings::CustomFormat1);
    QVERIFY(checkedNative >= QSettings::CustomFormat1);
    QVERIFY(checkedIni != checkedNative);
    // A repeated call has to give the same number. The toolkit has only a limited number of custom
    // formats, so registering one per call would use them up.
    QCOMPARE(checkedSettingsFormat(QSettings::IniFormat), checkedIni);
    QCOMPARE(standardSettingsFormat(checkedIni), QSettings::IniFormat);
    QCOMPARE(standardSettingsFormat(checkedNative), QSettings::NativeFormat);
    // A format that is already standard maps to itself, so callers need not know which sort they
    // hold.
    QCOMPARE(standardSettingsFormat(QSettings::IniFormat), QSettings::IniFormat);
    QCOMPARE(checkedSettingsFormat(QSettings::InvalidFormat), QSettings::InvalidFormat);
}

void tst_SettingsFile::sameBytesAsToolkit_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");

    QTest::newRow("plain") << "k" << QVariant("value");
    QTest::newRow("empty") << "k" << QVariant("");
    QTest::newRow("spaces around") << "k" << QVariant("  x ");
    QTest::newRow("separators") << "k" << QVariant("a;b,c=d");
    QTest::newRow("quotes and backslash") << "k" << QVariant("\"q\" \\ #x");
    // The literal is split after \x01 and \x7f because a C++ hex escape takes every hex digit that
    // follows: "\x01e" would be one character, not two.
    QTest::newRow("control characters") << "k" << QVariant(QString("a\nb\tc\rd\x01" "e\x7f" "f\ag\bh\fi\vj"));
    // The characters after the zero are hex digits too. Written as \x0 and then a plain 1b, they
    // would read back as the single character 0x1b, so the writer has to escape what follows.
    QTest::newRow("zero character") << "k" << QVariant(QString("a") + QChar(0) + QString("1b"));
    QTest::newRow("non-ASCII") << "k" << QVariant(QString::fromUtf8("\xc3\xbc" "abc \xe4\xb8\xad" "1z"));
    // Text that looks like the marker for an invalid value must stay text. The "invalid" row below
    // stores the real thing, and the two must remain distinct in the file.
    QTest::newRow("leading at") << "k" << QVariant("@Invalid()");
    QTest::newRow("number") << "k" << QVariant(42);
    QTest::newRow("large number") << "k" << QVariant(qint64(1) << 40);
    QTest::newRow("double") << "k" << QVariant(1.5);
    QTest::newRow("bool") << "k" << QVariant(true);
    QTest::newRow("invalid") << "k" << QVariant();
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end: 00, 01, ff, a, b make 5.
    QTest::newRow("bytes") << "k" << QVariant(QByteArray("\x00\x01\xff" "ab", 5));
    QTest::newRow("empty bytes") << "k" << QVariant(QByteArray());
    QTest::newRow("text list") << "k" << QVariant(QStringList {"a,b", "c\"d", " e ", "@f", ""});
    // A comma is what marks a list in the file, so a list of one is a special case for the writer,
    // here for text and below for a general list.
    QTest::newRow("text list of one") << "k" << QVariant(QStringList {"one"});
    QTest::newRow("empty text list") << "k" << QVariant(QStringList());
    QTest::newRow("mixed list") << "k" << QVariant(QVariantList {1, 2.5, true, "x"});
    QTest::newRow("list of one") << "k" << QVariant(QVariantList {"x"});
    QTest::newRow("nested list") << "k" << QVariant(QVariantList {QVariantList {1}, QStringList {"a"}});
    QTest::newRow("map") << "k" << QVariant(QVariantMap {{"a", 1}});
    QTest::newRow("rect") << "k" << QVariant(QRect(1, -2, 3, 4));
    QTest::newRow("size") << "k" << QVariant(QSize(5, 6));
    QTest::newRow("point") << "k" << QVariant(QPoint(7, 8));
    QTest::newRow("date and time") << "k" << QVariant(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QTest::newRow("character") << "k" << QVariant(QChar('c'));
    QTest::newRow("float") << "k" << QVariant(2.5f);
    QTest::newRow("date") << "k" << QVariant(QDate(2021, 3, 4));
    QTest::newRow("time") << "k" << QVariant(QTime(5, 6, 7));
    // QVariant has no constructor for long, hence fromValue().
    QTest::newRow("long") << "k" << QVariant::fromValue(long(-3));
    QTest::newRow("url") << "k" << QVariant(QUrl("https://example.com/a"));
    QTest::newRow("uuid (by its name)") << "k" << QVariant(QUuid("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"));
    QTest::newRow("date and time off UTC")
        << "k" << QVariant(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, 3600));
    QTest::newRow("group") << "G/k" << QVariant("1");
    QTest::newRow("deep key") << "G/a/b/c" << QVariant("1");
    // Keys without a group are stored under [General], so a real group of that name has to be
    // written as [%General]. The next row tries the lower-case spelling.
    QTest::newRow("group named General") << "General/k" << QVariant("1");
    QTest::newRow("group named general") << "general/k" << QVariant("1");
    QTest::newRow("special key characters") << "we!rd g/k~e.y-_:()[]{}#$%^&*+=?<>|,;'\"\\ @" << QVariant(1);
    QTest::newRow("non-ASCII key") << QString::fromUtf8("\xc3\x84/\xe4\xb8\xad") << QVariant(1);
}

void tst_SettingsFile::sameBytesAsToolkit()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString expected = dir.filePath("toolkit.ini");
    const QString actual = dir.filePath("checked.ini");
    for (const QString &path : {expected, actual}) {
        QSettings settings(path, path == expected ? QSettings::IniFormat : checkedIni);
        // A key without a group and one in a late group surround the key under test, so section
        // order and the blank lines between sections are compared as well.
        settings.setValue("top", "level");
        settings.setValue("Z/last", "group");
        settings.setValue(key, value);
        // The write happens here and not in the destructor, so that status() can report its
        // outcome.
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    QCOMPARE(FileTest::readFile(actual), FileTest::readFile(expected));
    QCOMPARE(readValues(actual), readValues(expected));

    // Read back through the checked format, as the toolkit's own format reads it.
    const QSettings reread(actual, checkedIni);
    // The reference is what the toolkit reads back, not the value stored, since the INI format
    // does not keep every type: 42 comes back as the text "42".
    QCOMPARE(reread.value(key), QSettings(expected, QSettings::IniFormat).value(key));
}

void tst_SettingsFile::rewritesHandWrittenFile()
{
    // Comments, groups out of order, [General] late, quoting, escapes, CRLF, a continued line.
    const QByteArray content = "; a comment\r\n"
                               "[zeta]\r\n"
                               "k = 1 \r\n"
                               "list=a, \"b,c\" , d\r\n"
                               "\r\n"
                               "[%General]\n"
                               "x=general group\n"
                               "# another comment\n"
                               "[General]\n"
                               "top=\"quoted; value\"\n"
                               "esc=\\x4e2d\\t\\\"\n"
                               "cont=a\\\nb\n"
                               "[alpha]\n"
                               "b=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n"
                               "a=@ByteArray(xyz)\n";
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString expected = dir.filePath("toolkit.ini");
    const QString actual = dir.filePath("checked.ini");
    QVERIFY(FileTest::writeFile(expected, content));
    QVERIFY(FileTest::writeFile(actual, content));

    QSettings toolkit(expected, QSettings::IniFormat);
    QSettings checked(actual, checkedIni);
    QCOMPARE(checked.status(), QSettings::NoError);
    QStringList keys = checked.allKeys();
    QCOMPARE(keys, toolkit.allKeys());
    // Guards against both key lists being empty, which would make the comparisons pass without
    // testing anything. The key also shows that the group and its CRLF lines were parsed.
    QVERIFY(keys.contains("zeta/list"));
    for (const QString &key : qAsConst(keys))
        QCOMPARE(checked.value(key), toolkit.value(key));

    // Without a pending change sync() would leave the files alone. One new key forces both writers
    // to put out the whole file again, including the entries they only read.
    toolkit.setValue("alpha/new", "n");
    checked.setValue("alpha/new", "n");
    toolkit.sync();
    checked.sync();
    QCOMPARE(checked.status(), QSettings::NoError);
    QCOMPARE(FileTest::readFile(actual), FileTest::readFile(expected));
}

void tst_SettingsFile::shortWriteKeepsOldFile_data()
{
    QTest::addColumn<bool>("native");
    QTest::newRow("INI format") << false;
    QTest::newRow("native format") << true;
}

void tst_SettingsFile::shortWriteKeepsOldFile()
{
    QFETCH(bool, native);
    const QSettings::Format format = checkedSettingsFormat(native ? QSettings::NativeFormat : QSettings::IniFormat);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("store.ini");
    {
        // There is no sync() here: the destructor writes the file at the end of the block, before
        // its bytes are read below.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("G/first", "kept");
        settings.setValue("second", QString(100, 'x'));
    }
    const QByteArray before = FileTest::readFile(path);
    {
        QSettings settings(path, format);
        settings.setValue("H/big", QString(4096, 'y'));
        // The room left is the old size plus 64 bytes, far less than the 4096 characters of the
        // new value, so the write can begin but not finish. The limit ends with this block, before
        // the later write that must succeed.
        FileTest::FileSizeLimit limit(before.size() + 64);
        QVERIFY(limit.isValid());
        // An expected message has to be announced before the call that prints it, and the test
        // fails if it never comes. The text also pins down that the system's own error reaches the
        // user.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QString("Cannot write settings file \"%1\": %2")
                                            .arg(path, FileTest::systemErrorText(EFBIG))));
        settings.sync();
        QCOMPARE(settings.status(), QSettings::AccessError);
    }
    QCOMPARE(FileTest::readFile(path), before);
    // The failed attempt may not leave a partial or temporary file beside the old one.
    QCOMPARE(entries(dir.path()), QStringList {"store.ini"});
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("G/first").toString(), QString("kept"));

    // With room again the same change goes through.
    QSettings settings(path, format);
    settings.setValue("H/big", QString(4096, 'y'));
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("H/big").toString().size(), 4096);
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("G/first").toString(), QString("kept"));
}

void tst_SettingsFile::unreadableOldFileIsNotOverwritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("store.ini");
    const QByteArray before = "[G]\nfirst=kept\n";
    QVERIFY(FileTest::writeFile(path, before));

    // Without room in the temporary directory the old content cannot be read, and the toolkit
    // would then write the new key alone.
    const QString temp = dir.filePath("temp");
    QVERIFY(QDir().mkpath(temp));
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    {
        // Declared before the settings object and so destroyed after it: even the destructor of
        // the settings runs while the directory is locked.
        FileTest::LockedDirectory locked(temp);
        if (!locked.isLocked())
            qputenv("TMPDIR", oldTemp);
        LOCK_OR_SKIP(locked);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot read settings file"));
        // Two warnings are expected: the read fails first, then the write is refused because the
        // old keys are unknown and would be dropped.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot write settings file .*: its old content"));
        QSettings settings(path, checkedIni);
        settings.setValue("new", "1");
        settings.sync();
        QVERIFY(settings.status() != QSettings::NoError);
    }
    // A null value means the variable was not set before. Putting back an empty string would leave
    // it defined, so it is removed instead.
    if (oldTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTemp);
    QCOMPARE(FileTest::readFile(path), before);
}

void tst_SettingsFile::storedValues_data()
{
    // Streamed values that the toolkit would decode, however the file spells them, are checked
    // first; a file with one that is not safe to decode is unreadable and stays as it is.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");

    // A polygon of 2^31 - 1 points: the graphical module crashes on it.
    const QByteArray polygon = "@Variant(\\0\\0\\0G\\x7f\\xff\\xff\\xff)";
    QTest::newRow("polygon with a huge count") << "x=" + polygon + "\n" << false;
    QTest::newRow("in a group") << "a=1\n[G]\ny=" + polygon + "\n" << false;
    // The toolkit decodes list items one by one, so looking only at the start of the whole value
    // would miss this one.
    QTest::newRow("list item") << "x=a, " + polygon + "\n" << false;
    QTest::newRow("quoted") << "x=\"" + polygon + "\"\n" << false;
    // 0x40 is the at sign. mid(1) drops the literal one, so the marker appears only after
    // unescaping; the same holds for octal 100 two rows down.
    QTest::newRow("hex escape for the at") << "x=\\x40" + polygon.mid(1) + "\n" << false;
    // Characters are 16 bits wide, so 0x10040 loses its top bit and becomes 0x0040, again the at
    // sign.
    QTest::newRow("wrapping hex escape") << "x=\\x10040" + polygon.mid(1) + "\n" << false;
    QTest::newRow("octal escape for the at") << "x=\\100" + polygon.mid(1) + "\n" << false;
    QTest::newRow("continued line") << "x=\\\n" + polygon + "\n" << false;
    QTest::newRow("UTF-8 file") << "\xef\xbb\xbfx=" + polygon + "\n" << false;
    QTest::newRow("as a date and time") << QByteArray("x=@DateTime(\\0\\0\\0G\\0\\x7f\\xff\\xff\\xff)\n") << false;
    // The polygon is the value of a map entry, so the check has to follow containers down to what
    // they hold.
    QTest::newRow("in a map")
        << QByteArray("x=@Variant(\\0\\0\\0\\b\\0\\0\\0\\x1\\0\\0\\0\\x2\\0k\\0\\0\\0G\\x7f\\xff\\xff\\xff)\n") << false;
    // The kind is given as text here. The byte before the name is its length: \n is 10, nine
    // letters of QPolygonF and the closing zero.
    QTest::newRow("graphical kind by its name")
        << QByteArray("x=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\nQPolygonF\\0\\x7f\\xff\\xff\\xff)\n") << false;
    // The count is 0x10000000, about 268 million items, with no bytes after it, so it can be
    // refused by comparing it with the data left.
    QTest::newRow("list count beyond the bytes") << QByteArray("x=@Variant(\\0\\0\\0\\t\\x10\\0\\0\\0)\n") << false;
    {
        QTemporaryDir dir;
        // The temporary settings object is destroyed at the end of this statement, which writes
        // the file that the next line reads. A small, well-formed colour is refused too: the kind
        // decides, not just the size.
        QSettings(dir.filePath("color.ini"), QSettings::IniFormat).setValue("c", QColor(1, 2, 3));
        QTest::newRow("graphical kind") << FileTest::readFile(dir.filePath("color.ini")) << false;
    }

    QTest::newRow("number") << QByteArray("x=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n") << true;
    // A doubled at sign is the escape for a literal one, so the toolkit gives this back as text
    // and decodes nothing. The rows from here on guard against refusing too much.
    QTest::newRow("doubled at") << "x=@" + polygon + "\n" << true;
    QTest::newRow("no closing parenthesis") << "x=" + polygon.left(polygon.size() - 1) + "\n" << true;
    QTest::newRow("comment") << "; x=" + polygon + "\nx=1\n" << true;
    QTest::newRow("group name") << "[" + polygon + "]\nx=1\n" << true;
}

void tst_SettingsFile::storedValues()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("store.ini");
    QVERIFY(FileTest::writeFile(path, content));

    if (readable) {
        QCOMPARE(QSettings(path, checkedIni).status(), QSettings::NoError);
        // For a readable file the check must be invisible: same keys and same values as the
        // toolkit's reader gives.
        QCOMPARE(readValues(path, checkedIni), readValues(path));
        return;
    }

    QTest::ignoreMessage(QtWarningMsg, qPrintable(QString("Cannot read settings file \"%1\".").arg(path)));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot write settings file .*: its old content"));
    {
        QSettings settings(path, checkedIni);
        // Reading is all or nothing. In the "in a group" row the harmless a=1 is withheld too, so
        // a caller never works with part of a file.
        QVERIFY(settings.allKeys().isEmpty());
        // The pending key gives sync() a reason to write, which is what must be refused. The block
        // then ends the object, so its destructor has also run before the bytes are compared.
        settings.setValue("new", "1");
        settings.sync();
        QVERIFY(settings.status() != QSettings::NoError);
    }
    QCOMPARE(FileTest::readFile(path), content);
    QCOMPARE(entries(dir.path()), QStringList {"store.ini"});
}

void tst_SettingsFile::nativeLocations()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only the native format is redirected. The checked one has to follow, although in a full run
    // formats() obtained it before these paths were set.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("user"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath("system"));
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
        const QSettings standard(QSettings::NativeFormat, scope, "Org", "App");
        const QSettings checked(checkedSettingsFormat(QSettings::NativeFormat), scope, "Org", "App");
        QCOMPARE(checked.fileName(), standard.fileName());
        // Equal names alone would also pass if both formats ignored the new paths, so the file
        // must lie in the temporary directory.
        QVERIFY(checked.fileName().startsWith(dir.path()));
    }
    const QSettings standardIni(QSettings::IniFormat, QSettings::UserScope, "Org", "App");
    const QSettings checked(checkedIni, QSettings::UserScope, "Org", "App");
    // The names include the extension, so the checked format must use the same one or existing
    // files would not be found. Nothing is set on either object, so no file is written to the
    // user's real location.
    QCOMPARE(checked.fileName(), standardIni.fileName());
}

// The program reads settings with its application object in place, which decodes graphical kinds.
QTEST_MAIN(tst_SettingsFile)
#include "tst_settingsfile.moc"
