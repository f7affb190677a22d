// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"

#include "settingsfile.h"

#include <QDateTime>
#include <QDir>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QtTest>

using Ovrin::checkedSettingsFormat;
using Ovrin::standardSettingsFormat;

namespace {

const QSettings::Format checkedIni = checkedSettingsFormat(QSettings::IniFormat);

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Every key with its value as the toolkit's INI reader gives them.
QVariantMap readWithToolkit(const QString &path)
{
    const QSettings settings(path, QSettings::IniFormat);
    QVariantMap result;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        result.insert(key, settings.value(key));
    return result;
}

} // namespace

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
    void nativeLocations();
};

void tst_SettingsFile::formats()
{
    const QSettings::Format checkedNative = checkedSettingsFormat(QSettings::NativeFormat);
    QVERIFY(checkedIni >= QSettings::CustomFormat1);
    QVERIFY(checkedNative >= QSettings::CustomFormat1);
    QVERIFY(checkedIni != checkedNative);
    QCOMPARE(checkedSettingsFormat(QSettings::IniFormat), checkedIni);
    QCOMPARE(standardSettingsFormat(checkedIni), QSettings::IniFormat);
    QCOMPARE(standardSettingsFormat(checkedNative), QSettings::NativeFormat);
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
    QTest::newRow("control characters") << "k" << QVariant(QString("a\nb\tc\rd\x01" "e\x7f" "f\ag\bh\fi\vj"));
    QTest::newRow("zero character") << "k" << QVariant(QString("a") + QChar(0) + QString("1b"));
    QTest::newRow("non-ASCII") << "k" << QVariant(QString::fromUtf8("\xc3\xbc" "abc \xe4\xb8\xad" "1z"));
    QTest::newRow("leading at") << "k" << QVariant("@Invalid()");
    QTest::newRow("number") << "k" << QVariant(42);
    QTest::newRow("large number") << "k" << QVariant(qint64(1) << 40);
    QTest::newRow("double") << "k" << QVariant(1.5);
    QTest::newRow("bool") << "k" << QVariant(true);
    QTest::newRow("invalid") << "k" << QVariant();
    QTest::newRow("bytes") << "k" << QVariant(QByteArray("\x00\x01\xff" "ab", 5));
    QTest::newRow("empty bytes") << "k" << QVariant(QByteArray());
    QTest::newRow("text list") << "k" << QVariant(QStringList {"a,b", "c\"d", " e ", "@f", ""});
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
    QTest::newRow("group") << "G/k" << QVariant("1");
    QTest::newRow("deep key") << "G/a/b/c" << QVariant("1");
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
        settings.setValue("top", "level");
        settings.setValue("Z/last", "group");
        settings.setValue(key, value);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    QCOMPARE(FileTest::readFile(actual), FileTest::readFile(expected));
    QCOMPARE(readWithToolkit(actual), readWithToolkit(expected));

    // Read back through the checked format, as the toolkit's own format reads it.
    const QSettings reread(actual, checkedIni);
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
    QVERIFY(keys.contains("zeta/list"));
    for (const QString &key : qAsConst(keys))
        QCOMPARE(checked.value(key), toolkit.value(key));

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
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("G/first", "kept");
        settings.setValue("second", QString(100, 'x'));
    }
    const QByteArray before = FileTest::readFile(path);
    {
        QSettings settings(path, format);
        settings.setValue("H/big", QString(4096, 'y'));
        FileTest::FileSizeLimit limit(before.size() + 64);
        QVERIFY(limit.isValid());
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QString("Cannot write settings file \"%1\": %2")
                                            .arg(path, FileTest::systemErrorText(EFBIG))));
        settings.sync();
        QCOMPARE(settings.status(), QSettings::AccessError);
    }
    QCOMPARE(FileTest::readFile(path), before);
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
        FileTest::LockedDirectory locked(temp);
        if (!locked.isLocked())
            qputenv("TMPDIR", oldTemp);
        LOCK_OR_SKIP(locked);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot read settings file"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Cannot write settings file .*: its old content"));
        QSettings settings(path, checkedIni);
        settings.setValue("new", "1");
        settings.sync();
        QVERIFY(settings.status() != QSettings::NoError);
    }
    if (oldTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTemp);
    QCOMPARE(FileTest::readFile(path), before);
}

void tst_SettingsFile::nativeLocations()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("user"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath("system"));
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
        const QSettings standard(QSettings::NativeFormat, scope, "Org", "App");
        const QSettings checked(checkedSettingsFormat(QSettings::NativeFormat), scope, "Org", "App");
        QCOMPARE(checked.fileName(), standard.fileName());
        QVERIFY(checked.fileName().startsWith(dir.path()));
    }
    const QSettings standardIni(QSettings::IniFormat, QSettings::UserScope, "Org", "App");
    const QSettings checked(checkedIni, QSettings::UserScope, "Org", "App");
    QCOMPARE(checked.fileName(), standardIni.fileName());
}

QTEST_GUILESS_MAIN(tst_SettingsFile)
#include "tst_settingsfile.moc"
