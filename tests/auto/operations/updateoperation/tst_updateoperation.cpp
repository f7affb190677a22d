// SPDX-License-Identifier: LGPL-2.1-or-later
#include "testoperation.h"

#include "buildtree.h"
#include "environmentguard.h"

#include "packagemanagercore.h"

#include <QDataStream>
#include <QDir>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

using Ovrin::PackageManagerCore;
using RivoUpdater::UpdateOperation;

namespace {

// Checks what an operation offers apart from its actual work: argument checks, error state,
// deleting files at once or later, and storing itself as XML. A slot with a _data partner runs
// once per row of that table. The XML tests write one operation with toXml(), inspect the document
// through the helpers below, and read it into a second operation with fromXml(). Writing turns the
// core's TargetDir into this placeholder and reading turns the placeholder into a directory
// derived from the running program, so a path below the target has different written and restored
// forms.
const QString placeholder = QStringLiteral("@RELOCATABLE_PATH@");

// Gives the text expected for values stored in binary form: the variant goes through QDataStream,
// type included, and the bytes become base64. The stream uses the default version of the Qt in
// use, so these expectations follow Qt; the literal in xmlExampleDocument() does not.
QString base64Of(const QVariant &variant)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << variant;
    return QString::fromLatin1(data.toBase64());
}

// Collects the texts of direct children with this tag, in document order. A null parent yields an
// empty list, so a missing element looks the same as an empty one.
QStringList childTexts(const QDomElement &parent, const QString &tag)
{
    QStringList texts;
    for (QDomElement e = parent.firstChildElement(tag); !e.isNull(); e = e.nextSiblingElement(tag))
        texts.append(e.text());
    return texts;
}

QDomElement valuesOf(const QDomDocument &doc)
{
    return doc.documentElement().firstChildElement("values");
}

// Returns the first value element with this name, or a null element if there is none; callers
// check isNull() before trusting its text.
QDomElement valueElement(const QDomDocument &doc, const QString &name)
{
    for (QDomElement e = valuesOf(doc).firstChildElement("value"); !e.isNull();
         e = e.nextSiblingElement("value")) {
        if (e.attribute("name") == name)
            return e;
    }
    return QDomElement();
}

// Restores in this process: the placeholder becomes the directory of the test program.
QString relocated(const QString &written)
{
    const QString dir = QCoreApplication::applicationDirPath();
    if (written == placeholder)
        return dir;
    // The slash is part of the test so that a longer name starting with the placeholder stays as
    // it is. Cutting off only the placeholder keeps that slash: "@RELOCATABLE_PATH@/x" becomes dir
    // + "/x".
    if (written.startsWith(placeholder + '/'))
        return dir + written.mid(placeholder.size());
    return written;
}

} // namespace

// QtTest finds the tests through the meta-object, so a function runs only if it is declared among
// these private slots.
class tst_UpdateOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void basics();
    void checkArgumentCount_data();
    void checkArgumentCount();
    void argumentKeyValue_data();
    void argumentKeyValue();
    void setError();

    void deleteFileNowOrLater_removed_data();
    void deleteFileNowOrLater_removed();
    void deleteFileNowOrLater_moved();
    void deleteFileNowOrLater_failed_data();
    void deleteFileNowOrLater_failed();
    void destructorWithoutCore();

    void xmlArguments_data();
    void xmlArguments();
    void xmlValues_data();
    void xmlValues();
    void xmlExampleDocument();
    void xmlEmptyAndFreshOperation();
    void xmlValueOrder();
    void xmlTextRoundTrip();
    void documentText_data();
    void documentText();
    void xmlMalformed_data();
    void xmlMalformed();
    void xmlReadingTolerance();
    void xmlStoredKinds_data();
    void xmlStoredKinds();
    void xmlStoredValueRefused_data();
    void xmlStoredValueRefused();
    void xmlCharactersXmlCannotHold();
    void xmlRestoredFromOtherDirectory_data();
    void xmlRestoredFromOtherDirectory();
};

// Covers the state of a new operation and the simple accessors. The core given to the constructor
// is reachable in two ways, through packageManager() and as the value "installer".
void tst_UpdateOperation::basics()
{
    PackageManagerCore core;
    TestOperation op(&core);
    QCOMPARE(op.name(), QString("Copy"));
    QCOMPARE(op.error(), int(UpdateOperation::NoError));
    QVERIFY(op.errorString().isEmpty());
    QCOMPARE(op.packageManager(), &core);
    QVERIFY(op.hasValue("installer"));
    QCOMPARE(op.value("installer").value<PackageManagerCore *>(), &core);
    // The pointer type must be registered under its full name including the namespace, so that a
    // lookup by that string finds the same type as the template.
    QCOMPARE(QMetaType::type("Ovrin::PackageManagerCore*"), qMetaTypeId<PackageManagerCore *>());

    op.setArguments({"/a b", "c"});
    // The command is the name and the arguments joined by blanks, without quoting: "/a b" and "c"
    // cannot be told from three arguments in the result.
    QCOMPARE(op.operationCommand(), QString("Copy /a b c"));
    op.clear();
    QVERIFY(op.arguments().isEmpty());
    // With no arguments the blank after the name remains.
    QCOMPARE(op.operationCommand(), QString("Copy "));

    QVERIFY(!op.value("missing").isValid());
    op.setValue("key", 1);
    // Setting a key again replaces the value, and the new one may have another type.
    op.setValue("key", "two");
    QCOMPARE(op.value("key"), QVariant("two"));
    op.clearValue("key");
    QVERIFY(!op.hasValue("key"));
    QVERIFY(!op.value("key").isValid());
}

// Each row gives the allowed range, the number of arguments passed and the resulting message. The
// wording depends on the range and on which side was missed, so the rows cover each form and the
// cases where two forms could apply.
void tst_UpdateOperation::checkArgumentCount_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("text"); // empty: the check passes

    QTest::newRow("in range") << 2 << 3 << 3 << ""
                              << "";
    // Two adjacent limits, here 2 and 3, are worded with "or"; a wider range such as 2 and 5 uses
    // "to".
    QTest::newRow("or") << 2 << 3 << 1 << ""
                        << "Invalid arguments in Copy: 1 arguments given, 2 or 3 arguments expected.";
    QTest::newRow("or, with description")
        << 2 << 3 << 1 << "<source> <destination>"
        << "Invalid arguments in Copy: 1 arguments given, 2 or 3 arguments expected in the form: "
           "<source> <destination>.";
    // INT_MAX as the maximum means there is no upper limit. With a minimum of 0 any count passes,
    // and with a minimum of 1 the message says "at least" and never mentions the large number.
    QTest::newRow("any count, none given") << 0 << INT_MAX << 0 << ""
                                           << "";
    QTest::newRow("any count, many given") << 0 << INT_MAX << 9 << ""
                                           << "";
    QTest::newRow("at least")
        << 1 << INT_MAX << 0 << ""
        << "Invalid arguments in Copy: 0 arguments given, at least 1 arguments expected.";
    QTest::newRow("not more than") << 0 << 2 << 3 << ""
                                   << "Invalid arguments in Copy: 3 arguments given, not more than 2 "
                                      "arguments expected.";
    // The limits 0 and 1 are adjacent, which alone would give "0 or 1". Too many arguments with a
    // minimum of 0 is worded as "not more than" instead.
    QTest::newRow("not more than wins over or")
        << 0 << 1 << 2 << ""
        << "Invalid arguments in Copy: 2 arguments given, not more than 1 arguments expected.";
    QTest::newRow("to, below") << 2 << 5 << 1 << ""
                               << "Invalid arguments in Copy: 1 arguments given, 2 to 5 arguments expected.";
    QTest::newRow("to, above") << 2 << 5 << 6 << ""
                               << "Invalid arguments in Copy: 6 arguments given, 2 to 5 arguments expected.";
    QTest::newRow("exactly") << 2 << 2 << 3 << ""
                             << "Invalid arguments in Copy: 3 arguments given, exactly 2 arguments expected.";
    // Equal limits take precedence over a minimum of 0, so this says "exactly 0" and not "not more
    // than 0".
    QTest::newRow("exactly none")
        << 0 << 0 << 1 << ""
        << "Invalid arguments in Copy: 1 arguments given, exactly 0 arguments expected.";
    // The description is free text. Its %1 and %2 must come out unchanged and must not be filled
    // in by later substitutions in the message.
    QTest::newRow("description with placeholders kept")
        << 1 << 1 << 0 << "%1 %2"
        << "Invalid arguments in Copy: 0 arguments given, exactly 1 arguments expected in the form: %1 %2.";
}

void tst_UpdateOperation::checkArgumentCount()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, count);
    QFETCH(QString, description);
    QFETCH(QString, text);

    QStringList arguments;
    for (int i = 0; i < count; ++i)
        arguments.append(QString::number(i));

    TestOperation op;
    op.setArguments(arguments);
    // The value and the earlier error make side effects visible: a passing check must not clear an
    // error that is already set, and a failing one replaces it without touching arguments or
    // values.
    op.setValue("v", 1);
    op.setError(UpdateOperation::OperationFailed, "before");

    const bool passes = text.isEmpty();
    QCOMPARE(op.checkArgumentCount(minimum, maximum, description), passes);
    // error() returns an int and QCOMPARE wants the same type on both sides, hence the casts.
    QCOMPARE(op.error(),
             passes ? int(UpdateOperation::OperationFailed) : int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(), passes ? QString("before") : text);
    QCOMPARE(op.arguments(), arguments);
    QCOMPARE(op.value("v"), QVariant(1));

    // The call with a single number must behave like equal limits. The row with a description is
    // left out because this form passes none.
    if (minimum == maximum && description.isEmpty()) {
        TestOperation exact;
        exact.setArguments(arguments);
        QCOMPARE(exact.checkArgumentCount(minimum), passes);
        QCOMPARE(exact.errorString(), text);
    }
}

// An argument matches only if it starts with the key followed directly by an equals sign, in the
// same case. Everything after that first sign is the value. An empty warning column means that no
// message is expected.
void tst_UpdateOperation::argumentKeyValue_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("warning");

    QTest::newRow("first of two wins")
        << QStringList {"k=a", "k=b"} << "k"
        << "a"
        << "There are multiple keys in the arguments calling \"Copy\". Only the first found \"k\" is used: "
           "\"k=a; k=b\"";
    // The arguments are joined with "; " and quoted the way QDebug quotes a string, so quotes
    // inside them appear escaped. The returned value stays unescaped.
    QTest::newRow("warning quotes like the debug stream")
        << QStringList {"x", "k=\"q\"", "k=b"} << "k"
        << "\"q\""
        << "There are multiple keys in the arguments calling \"Copy\". Only the first found \"k\" is used: "
           "\"x; k=\\\"q\\\"; k=b\"";
    QTest::newRow("longer key") << QStringList {"kx=a"} << "k"
                                << "default"
                                << "";
    QTest::newRow("case-sensitive") << QStringList {"K=a"} << "k"
                                    << "default"
                                    << "";
    QTest::newRow("key without equals sign") << QStringList {"k"} << "k"
                                             << "default"
                                             << "";
    // A key with nothing after the equals sign counts as present: the result is empty and the
    // default is not used.
    QTest::newRow("empty value") << QStringList {"k="} << "k"
                                 << ""
                                 << "";
    QTest::newRow("value with equals sign") << QStringList {"k=a=b"} << "k"
                                            << "a=b"
                                            << "";
    QTest::newRow("among other arguments") << QStringList {"/path", "k=v", "other=w"} << "k"
                                           << "v"
                                           << "";
    QTest::newRow("no arguments") << QStringList() << "k"
                                  << "default"
                                  << "";
}

void tst_UpdateOperation::argumentKeyValue()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QFETCH(QString, warning);

    TestOperation op;
    op.setArguments(arguments);
    // Must come before the call that warns. QtTest fails the test if an announced message does not
    // arrive, so this also proves that the warning is given.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(op.argumentKeyValue(key, "default"), expected);
    // Without a default, an absent key gives an empty string.
    QCOMPARE(op.argumentKeyValue("absent"), QString());
}

void tst_UpdateOperation::setError()
{
    TestOperation op;
    op.setErrorString("first");
    QCOMPARE(op.error(), int(UpdateOperation::NoError));
    // A code without a text keeps the message set earlier, so a caller can set the text first and
    // the code afterwards.
    op.setError(UpdateOperation::OperationFailed);
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(), QString("first"));

    op.setError(UpdateOperation::InvalidArguments, "second");
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(), QString("second"));

    // An empty string that is not null counts as a given text and clears the message, unlike
    // leaving the argument out.
    op.setError(UpdateOperation::NoError, QString(""));
    QCOMPARE(op.error(), int(UpdateOperation::NoError));
    QVERIFY(op.errorString().isEmpty());
}

// The cases where the file is gone right after the call, including those where there was nothing
// to delete. All of them count as success.
void tst_UpdateOperation::deleteFileNowOrLater_removed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("empty name") << "empty";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("file") << "file";
    QTest::newRow("dangling link") << "link";
}

void tst_UpdateOperation::deleteFileNowOrLater_removed()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // Stays empty for the kind "empty", which no branch below handles.
    QString path;
    if (kind == "missing") {
        path = dir.filePath("missing");
    } else if (kind == "file") {
        path = dir.filePath("file.txt");
        // The file object is destroyed at the end of this branch, so the file is written and
        // closed before the deletion is tried.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("content");
    } else if (kind == "link") {
        path = dir.filePath("link");
        // The link's target is never created. A check that follows links would take this link for
        // a missing file and leave it behind.
        QVERIFY(QFile::link(dir.filePath("nowhere"), path));
    }

    TestOperation op;
    // A successful call must not write to the error string, so a marker shows any change.
    QString error = "untouched";
    QVERIFY(op.deleteFileNowOrLater(path, &error));
    QCOMPARE(error, QString("untouched"));
    QVERIFY(op.filesForDelayedDeletion().isEmpty());
    if (!path.isEmpty())
        QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
}

void tst_UpdateOperation::deleteFileNowOrLater_moved()
{
    // A directory cannot be removed as a file, but it can be moved away like a file in use.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString temp = dir.filePath("temp");
    QVERIFY(QDir().mkpath(temp));
    // TMPDIR belongs to the whole process and decides what QDir::tempPath() returns. Setting it to
    // a directory of the test's own makes the place of the moved file predictable.
    EnvironmentGuard guard("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));

    const QString busy = dir.filePath("busy.bin");
    QVERIFY(QDir().mkpath(busy));
    // Content inside the directory keeps it from being removed as an empty one, and later shows
    // that it was moved as a whole.
    QFile inner(busy + "/inner");
    QVERIFY(inner.open(QIODevice::WriteOnly));
    inner.close();

    TestOperation op;
    // An entry from before shows that the moved path is appended and the list is not replaced.
    op.registerForDelayedDeletion({"earlier"});
    QVERIFY(op.deleteFileNowOrLater(busy));
    QVERIFY(!QFileInfo::exists(busy));

    const QStringList delayed = op.filesForDelayedDeletion();
    QCOMPARE(delayed.size(), 2);
    QCOMPARE(delayed.first(), QString("earlier"));
    const QString moved = delayed.last();
    // The new name is the old file name, a dot and six characters, directly in the temporary
    // directory: temp + "/busy.bin." + six characters. Excluding the slash keeps a deeper path
    // from matching.
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(temp) + "/busy\\.bin\\.[^/]{6}$")
                 .match(moved)
                 .hasMatch(),
             qPrintable(moved));
    QVERIFY(QFileInfo::exists(moved + "/inner"));
    QCOMPARE(op.error(), int(UpdateOperation::NoError));
}

// Each row names a temporary directory into which the move cannot succeed: one where no file can
// be created, and one where creating works but renaming across devices does not.
void tst_UpdateOperation::deleteFileNowOrLater_failed_data()
{
    QTest::addColumn<QString>("tempDir");
    // Nobody, not even root, creates files in /proc.
    QTest::newRow("no temporary name") << "/proc";

    const QString shm = "/dev/shm";
    // Added only where /dev/shm exists and is a device other than the one of the usual temporary
    // directory. On the same device the rename would succeed and the row would test nothing.
    if (QFileInfo(shm).isDir() && QStorageInfo(shm).device() != QStorageInfo(QDir::tempPath()).device())
        QTest::newRow("temporary directory on another device") << shm;
}

void tst_UpdateOperation::deleteFileNowOrLater_failed()
{
    QFETCH(QString, tempDir);
    // Created before TMPDIR is changed. Afterwards QTemporaryDir would try to use the row's
    // directory, which fails for /proc and would put both paths on one device for /dev/shm.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EnvironmentGuard guard("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tempDir));

    const QString busy = dir.filePath("busy");
    // The subdirectory makes sure that "busy" cannot be removed directly, which forces the attempt
    // to move it.
    QVERIFY(QDir().mkpath(busy + "/sub"));

    TestOperation op;
    op.setError(UpdateOperation::OperationFailed, "own error");
    QString error;
    QVERIFY(!op.deleteFileNowOrLater(busy, &error));
    // The error string is optional, also when the call fails.
    QVERIFY(!op.deleteFileNowOrLater(busy));

    const QString prefix = "Renaming file \"" + QDir::toNativeSeparators(busy) + "\" to \"";
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    // The target name in the middle varies, so only the beginning and the end are checked; the end
    // must give some reason after "failed: ".
    QVERIFY2(QRegularExpression("\" failed: .+$").match(error).hasMatch(), qPrintable(error));
    QVERIFY(QFileInfo(busy + "/sub").isDir());
    QVERIFY(op.filesForDelayedDeletion().isEmpty());
    // The failure is reported only through the return value and the string passed in. The
    // operation's own error, set above, must survive.
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(), QString("own error"));

    // Finding a free temporary name can leave a file behind when the rename then fails. Hidden
    // entries are included so that nothing starting with "busy." is missed.
    const QStringList leftovers = QDir(tempDir).entryList({"busy.*"}, QDir::AllEntries | QDir::Hidden);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(' ')));
}

// An operation that has files registered for later deletion but no core to hand them to must still
// be destroyed without a crash. The explicit delete runs the destructor inside the test.
void tst_UpdateOperation::destructorWithoutCore()
{
    auto *op = new TestOperation(nullptr);
    op->registerForDelayedDeletion({"a", "a"});
    // The list keeps duplicates and their order.
    QCOMPARE(op->filesForDelayedDeletion(), QStringList({"a", "a"}));
    QVERIFY(!op->value("installer").value<PackageManagerCore *>());
    delete op;
}

// Rows are pairs of an argument and its text in the XML, with /opt/app as the target directory.
void tst_UpdateOperation::xmlArguments_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("written");

    QTest::newRow("target itself") << "/opt/app" << placeholder;
    QTest::newRow("target with slash") << "/opt/app/" << placeholder;
    // A path in the target is cleaned before it is written: the double slash and the trailing
    // slash disappear. A path elsewhere is written exactly as given, as the row with "/srv//data/"
    // shows.
    QTest::newRow("below target, cleaned") << "/opt/app//x/" << placeholder + "/x";
    QTest::newRow("deeper") << "/opt/app/bin/tool" << placeholder + "/bin/tool";
    // The comparison has to stop at a path boundary. "/opt/application" starts with the same
    // characters as "/opt/app" but is not inside it.
    QTest::newRow("same prefix, other directory") << "/opt/application/x"
                                                  << "/opt/application/x";
    QTest::newRow("parent of target") << "/opt"
                                      << "/opt";
    QTest::newRow("target further in") << "/srv/opt/app"
                                       << "/srv/opt/app";
    QTest::newRow("elsewhere, left uncleaned") << "/srv//data/"
                                               << "/srv//data/";
    QTest::newRow("not a path") << "keep"
                                << "keep";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("markup") << "<a & \"b\">"
                            << "<a & \"b\">";
}

void tst_UpdateOperation::xmlArguments()
{
    QFETCH(QString, argument);
    QFETCH(QString, written);

    PackageManagerCore core;
    core.setValue("TargetDir", "/opt/app");
    TestOperation op(&core);
    // The second argument shows that order is kept and that only the first one is affected by the
    // row.
    op.setArguments({argument, "second"});

    const QDomDocument doc = op.toXml();
    QCOMPARE(doc.documentElement().tagName(), QString("operation"));
    QCOMPARE(childTexts(doc.documentElement().firstChildElement("arguments"), "argument"),
             QStringList({written, "second"}));

    TestOperation restored(&core);
    QVERIFY(restored.fromXml(doc));
    // Reading does not bring back /opt/app, although the core still has it as TargetDir. The
    // placeholder becomes the directory of the running program, so a moved installation finds its
    // files.
    QCOMPARE(restored.arguments(), QStringList({relocated(written), "second"}));

    // Without an engine there is no target directory and nothing is replaced.
    TestOperation alone;
    alone.setArguments({argument});
    QCOMPARE(childTexts(alone.toXml().documentElement().firstChildElement("arguments"), "argument"),
             QStringList(argument));
}

// For each value the rows give the type attribute, the text written and the value read back.
// Simple kinds are stored as readable text, lists and maps as base64 of their stream.
void tst_UpdateOperation::xmlValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("restored");

    const QString dir = QCoreApplication::applicationDirPath();

    QTest::newRow("string in target")
        << QVariant("/opt/app/bin") << "QString" << placeholder + "/bin" << QVariant(dir + "/bin");
    QTest::newRow("string elsewhere") << QVariant("/opt/application") << "QString"
                                      << "/opt/application" << QVariant("/opt/application");
    QTest::newRow("string with markup") << QVariant("<x a=\"1\"> & y") << "QString"
                                        << "<x a=\"1\"> & y" << QVariant("<x a=\"1\"> & y");
    QTest::newRow("empty string") << QVariant(QString("")) << "QString"
                                  << "" << QVariant(QString(""));
    QTest::newRow("bool true") << QVariant(true) << "bool"
                               << "true" << QVariant(true);
    QTest::newRow("bool false") << QVariant(false) << "bool"
                                << "false" << QVariant(false);
    QTest::newRow("int") << QVariant(42) << "int"
                         << "42" << QVariant(42);
    QTest::newRow("negative int") << QVariant(-7) << "int"
                                  << "-7" << QVariant(-7);
    // Needs more than 32 bits: 1 shifted by 40 is 1099511627776, so a detour through int would be
    // noticed.
    QTest::newRow("64-bit") << QVariant(qlonglong(1) << 40) << "qlonglong"
                            << "1099511627776" << QVariant(qlonglong(1) << 40);
    QTest::newRow("double") << QVariant(0.5) << "double"
                            << "0.5" << QVariant(0.5);

    // In a string list each element is treated like a path of its own before the list is
    // serialized. The first gets the placeholder, the second only shares a prefix with the target,
    // the third is relative.
    const QStringList list {"/opt/app/a.txt", "/opt/application/b", "rel"};
    QTest::newRow("string list") << QVariant(
        list) << "QStringList" << base64Of(QStringList {placeholder + "/a.txt", "/opt/application/b", "rel"})
                                 << QVariant(QStringList {dir + "/a.txt", "/opt/application/b", "rel"});
    QTest::newRow("empty string list")
        << QVariant(QStringList()) << "QStringList" << base64Of(QStringList()) << QVariant(QStringList());
    // Strings inside a variant list or a map keep the target directory literally, both in the
    // document and after reading. Only plain strings and string lists are relocated.
    const QVariantList variants {QVariant("/opt/app/x"), QVariant(3), QVariant(true)};
    QTest::newRow("variant list, elements not replaced")
        << QVariant(variants) << "QVariantList" << base64Of(variants) << QVariant(variants);
    const QVariantMap map {{"LICENSE.txt", "text of /opt/app"}, {"other", 2}};
    QTest::newRow("map, not convertible to text")
        << QVariant(map) << "QVariantMap" << base64Of(map) << QVariant(map);
}

void tst_UpdateOperation::xmlValues()
{
    QFETCH(QVariant, value);
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QVariant, restored);

    PackageManagerCore core;
    core.setValue("TargetDir", "/opt/app");
    TestOperation op(&core);
    op.setValue("value", value);

    const QDomDocument doc = op.toXml();
    const QDomElement element = valueElement(doc, "value");
    QVERIFY(!element.isNull());
    QCOMPARE(element.attribute("type"), type);
    QCOMPARE(element.text(), text);

    TestOperation back(&core);
    QVERIFY(back.fromXml(doc));
    // Comparing variants can convert between types, so a string "42" could pass for the number.
    // The type is therefore checked on its own.
    QCOMPARE(back.value("value").userType(), restored.userType());
    QCOMPARE(back.value("value"), restored);
}

// Fixes the complete layout of the document with literal names and texts, without the helpers that
// compute expectations. Documents stored earlier have to stay readable, so a change that breaks
// this test changes the stored format.
void tst_UpdateOperation::xmlExampleDocument()
{
    PackageManagerCore core;
    core.setValue("TargetDir", "/Applications/Example");
    TestOperation op(&core);
    op.setArguments({"/Applications/Example/bin", "keep"});
    op.setValue("createddir", "/Applications/Example/bin");
    op.setValue("files", QStringList("/Applications/Example/a.txt"));

    const QDomDocument doc = op.toXml();
    const QDomElement root = doc.documentElement();
    QCOMPARE(root.tagName(), QString("operation"));
    // Taken without a tag name, so this also proves that the arguments come first; the values must
    // be the next and last element.
    const QDomElement arguments = root.firstChildElement();
    QCOMPARE(arguments.tagName(), QString("arguments"));
    QCOMPARE(childTexts(arguments, "argument"), QStringList({"@RELOCATABLE_PATH@/bin", "keep"}));
    const QDomElement values = arguments.nextSiblingElement();
    QCOMPARE(values.tagName(), QString("values"));
    QVERIFY(values.nextSiblingElement().isNull());

    const QDomElement createddir = values.firstChildElement();
    QCOMPARE(createddir.tagName(), QString("value"));
    QCOMPARE(createddir.attribute("name"), QString("createddir"));
    QCOMPARE(createddir.attribute("type"), QString("QString"));
    QCOMPARE(createddir.text(), QString("@RELOCATABLE_PATH@/bin"));

    const QDomElement files = createddir.nextSiblingElement();
    QCOMPARE(files.attribute("name"), QString("files"));
    QCOMPARE(files.attribute("type"), QString("QStringList"));
    // Written out on purpose: an expectation computed with base64Of() would change together with
    // the stream format and hide the difference.
    QCOMPARE(files.text(),
             QString("AAAACwAAAAABAAAAMABAAFIARQBMAE8AQwBBAFQAQQBCAEwARQBfAFAAQQBUAEgAQAAvAGEALgB0AHgAdA=="));
    // The core's own value "installer" would sort after "files", so the missing sibling also shows
    // that it was not written.
    QVERIFY(files.nextSiblingElement().isNull());
}

void tst_UpdateOperation::xmlEmptyAndFreshOperation()
{
    PackageManagerCore core;
    TestOperation empty(&core);
    // Removing the core's entry leaves the operation without any values. Only then is the values
    // element omitted altogether; the arguments element is written even when empty.
    empty.clearValue("installer");
    QDomDocument doc = empty.toXml();
    QDomElement root = doc.documentElement();
    QCOMPARE(root.firstChildElement().tagName(), QString("arguments"));
    QVERIFY(!root.firstChildElement("arguments").hasChildNodes());
    QVERIFY(root.firstChildElement("values").isNull());
    QCOMPARE(root.childNodes().count(), 1);

    TestOperation target(&core);
    target.setArguments({"old"});
    target.setValue("old", 1);
    // Reading replaces the whole state and does not merge: old arguments and values vanish
    // although the document mentions neither.
    QVERIFY(target.fromXml(doc));
    QVERIFY(target.arguments().isEmpty());
    QVERIFY(!target.hasValue("old"));
    QVERIFY(!target.hasValue("installer"));

    // A fresh operation holds only the engine, which is never written.
    TestOperation fresh(&core);
    doc = fresh.toXml();
    const QDomElement values = doc.documentElement().firstChildElement("values");
    QVERIFY(!values.isNull());
    // An element without children, unlike the missing one above: the operation did hold a value,
    // but one that is not stored.
    QVERIFY(!values.hasChildNodes());

    TestOperation back(&core);
    QVERIFY(back.hasValue("installer"));
    QVERIFY(back.fromXml(doc));
    QVERIFY(!back.hasValue("installer"));
    QVERIFY(!back.value("installer").isValid());
    // The value "installer" is lost by reading, but packageManager() does not depend on it and
    // still returns the core. Code working on restored operations has to use the accessor.
    QCOMPARE(back.packageManager(), &core);
}

// Values are written sorted by name and not in the order they were set. Sorting goes by character
// code, so the capital B comes before the underscore, and that before the small letters.
void tst_UpdateOperation::xmlValueOrder()
{
    TestOperation op;
    op.setValue("b", 1);
    op.setValue("a", 2);
    op.setValue("B", 3);
    op.setValue("_", 4);
    QStringList names;
    const QDomDocument doc = op.toXml();
    for (QDomElement e = valuesOf(doc).firstChildElement("value"); !e.isNull();
         e = e.nextSiblingElement("value"))
        names.append(e.attribute("name"));
    QCOMPARE(names, QStringList({"B", "_", "a", "b"}));
}

void tst_UpdateOperation::xmlTextRoundTrip()
{
    // Stored operations travel as text with one blank of indentation.
    PackageManagerCore core;
    core.setValue("TargetDir", "/opt/app");
    TestOperation op(&core);
    // Leading and trailing blanks, line breaks, a lone blank and an empty string are easily lost
    // when indented XML is parsed, so each must come back unchanged.
    op.setArguments({"/opt/app/a", "  padded  ", "line\nbreak", " ", ""});
    op.setValue("blank", "   ");
    op.setValue("component", "org.example.core");
    op.setValue("admin", true);
    op.setValue("files", QStringList {"/opt/app/x", "/tmp/y"});
    op.setValue("count", 3);

    const QString text = op.toXml().toString(1);
    // The core's entry holds a pointer, which would mean nothing in another process.
    QVERIFY(!text.contains("installer"));

    TestOperation back(&core);
    QVERIFY(back.fromXml(text));
    const QString dir = QCoreApplication::applicationDirPath();
    QCOMPARE(back.arguments(), QStringList({dir + "/a", "  padded  ", "line\nbreak", " ", ""}));
    QCOMPARE(back.value("blank"), QVariant("   "));
    QCOMPARE(back.value("component"), QVariant("org.example.core"));
    QCOMPARE(back.value("admin"), QVariant(true));
    QCOMPARE(back.value("files"), QVariant(QStringList {dir + "/x", "/tmp/y"}));
    QCOMPARE(back.value("count"), QVariant(3));
    QVERIFY(!back.hasValue("installer"));
}

void tst_UpdateOperation::documentText_data()
{
    // What the data file stores: the toolkit's own text of the document, character for character.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVariantMap>("values");

    QTest::newRow("nothing") << QStringList() << QVariantMap();
    QTest::newRow("empty argument") << QStringList {""} << QVariantMap();
    // The sequence "]]>" may not appear literally in XML text, so ">" is tried after two brackets,
    // after one, at the end of a longer text and alone. The map puts the same characters into an
    // attribute, where quotes matter too.
    QTest::newRow("markup characters")
        << QStringList {"a<b>c&d\"e'f", "]]>", "x]]>y]>", "]]", ">"} << QVariantMap {{"q\"uote<&>", "]]>\"<&'"}};
    // An XML parser turns a literal carriage return into a line feed and white space in attributes
    // into blanks. These texts survive only if they are written as character references where
    // needed; the map key covers the name attribute.
    QTest::newRow("white space")
        << QStringList {"  padded  ", "line\nbreak", "tab\there", "cr\rhere", "crlf\r\n", " "}
        << QVariantMap {{"key\twith\ttabs", "value\r\nwith\nbreaks\t"}, {"blank", "   "}};
    // Includes a character that takes two UTF-16 units in a QString, which must not be split or
    // escaped one by one.
    QTest::newRow("beyond ASCII")
        << QStringList {QString::fromUtf8("/opt/\xc3\xa9t\xc3\xa9/\xe4\xb8\xad\xe6\x96\x87"),
                        QString::fromUtf8("\xf0\x9d\x84\x9e clef")}
        << QVariantMap {{QString::fromUtf8("n\xc3\xa4me"), QString::fromUtf8("\xe2\x82\xac")}};
    QStringList many;
    // Gives a value of 2000 paths, large enough to show trouble with long texts. Entry 40, for
    // example, is "/opt/app/include/dir3/file40.h", since 40 % 37 is 3.
    for (int i = 0; i < 2000; ++i)
        many.append(QStringLiteral("/opt/app/include/dir%1/file%2.h").arg(i % 37).arg(i));
    QTest::newRow("long list") << QStringList {"/opt/app/archive.7z", "/opt/app"}
                               << QVariantMap {{"files", many}, {"count", 2000}, {"admin", true}};
}

void tst_UpdateOperation::documentText()
{
    QFETCH(QStringList, arguments);
    QFETCH(QVariantMap, values);

    PackageManagerCore core;
    // No TargetDir is set on the core, so the /opt/app paths in the rows are not replaced and must
    // come back as they were.
    TestOperation op(&core);
    op.setArguments(arguments);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        op.setValue(it.key(), it.value());
    const QDomDocument document = op.toXml();
    const QString text = RivoUpdater::documentText(document);
    // documentText() has to agree with Qt's own output with an indentation of one, so the two can
    // replace each other.
    QCOMPARE(text, document.toString(1));

    TestOperation back(&core);
    QVERIFY(back.fromXml(text));
    QCOMPARE(back.arguments(), arguments);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        QCOMPARE(back.value(it.key()), it.value());
}

void tst_UpdateOperation::xmlMalformed_data()
{
    QTest::addColumn<QString>("xml");
    QTest::newRow("unclosed") << "<operation><arguments><argument>x</argument></operation>";
    QTest::newRow("text only") << "not xml at all";
    QTest::newRow("empty") << "";
    // Each root is well-formed by itself, but a document may have only one.
    QTest::newRow("two roots") << "<operation/><operation/>";
}

void tst_UpdateOperation::xmlMalformed()
{
    QFETCH(QString, xml);
    PackageManagerCore core;
    TestOperation op(&core);
    op.setArguments({"keep"});
    op.setValue("k", "v");

    // Only the frame of the message is fixed; the parser's text and the position depend on the
    // input. The expression has to be registered before fromXml() is called.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Error parsing xml error= \".+\" line= \\d+ column= \\d+$"));
    QVERIFY(!op.fromXml(xml));
    // A document that does not parse must leave the operation untouched, the core's entry
    // included. Clearing may therefore start only after parsing has succeeded.
    QCOMPARE(op.arguments(), QStringList("keep"));
    QCOMPARE(op.value("k"), QVariant("v"));
    QVERIFY(op.hasValue("installer"));
}

// Shows what reading accepts as long as the XML is well-formed: another root name, values before
// arguments, unknown elements, unknown types and contents that do not fit their type. None of
// these makes fromXml() fail.
void tst_UpdateOperation::xmlReadingTolerance()
{
    const QString xml = "<other>"
                        " <values>"
                        "  <value name=\"n\" type=\"int\">1</value>"
                        "  <note name=\"n\" type=\"int\">5</note>"
                        "  <value name=\"n\" type=\"int\">2</value>"
                        "  <value name=\"unknown\" type=\"NoSuchType\">abc</value>"
                        "  <value name=\"badint\" type=\"int\">abc</value>"
                        "  <value name=\"broken\" type=\"QStringList\">AAAACwAAAAAB</value>"
                        "  <value name=\"after\" type=\"QString\">@RELOCATABLE_PATH@</value>"
                        "  <value name=\"inside\" type=\"QString\">x/@RELOCATABLE_PATH@</value>"
                        " </values>"
                        " <arguments>"
                        "  <argument>a</argument>"
                        "  <comment>not an argument</comment>"
                        "  <argument>@RELOCATABLE_PATH@/b</argument>"
                        "  <argument>@RELOCATABLE_PATHX/c</argument>"
                        " </arguments>"
                        " <arguments><argument>second list</argument></arguments>"
                        " <values><value name=\"ignored\" type=\"int\">1</value></values>"
                        "</other>";

    TestOperation op;
    op.setArguments({"old"});
    op.setValue("old", true);
    QVERIFY(op.fromXml(xml));

    const QString dir = QCoreApplication::applicationDirPath();
    // Only the first arguments element is used, and the comment element in it is skipped. The last
    // entry lacks the closing @ of the placeholder and stays as written.
    QCOMPARE(op.arguments(), QStringList({"a", dir + "/b", "@RELOCATABLE_PATHX/c"}));
    // Of several values with the same name the last one wins.
    QCOMPARE(op.value("n"), QVariant(2));
    // A value that cannot be converted still leaves its name behind. The test deliberately does
    // not say what it contains.
    QVERIFY(op.hasValue("unknown"));
    QVERIFY(op.hasValue("badint"));
    QVERIFY(op.hasValue("broken"));
    // This entry follows the broken ones, so it also shows that reading goes on after them.
    QCOMPARE(op.value("after"), QVariant(dir));
    // The placeholder counts only at the beginning of a text.
    QCOMPARE(op.value("inside"), QVariant("x/@RELOCATABLE_PATH@"));
    QVERIFY(!op.hasValue("ignored"));
    QVERIFY(!op.hasValue("old"));

    TestOperation none;
    none.setArguments({"old"});
    // Without an arguments element the old arguments are dropped as well.
    QVERIFY(none.fromXml(QString("<operation><values/></operation>")));
    QVERIFY(none.arguments().isEmpty());
}

void tst_UpdateOperation::xmlStoredKinds_data()
{
    QTest::addColumn<QVariant>("value");

    QTest::newRow("nothing") << QVariant();
    QTest::newRow("bool") << QVariant(true);
    QTest::newRow("char") << QVariant(QChar(0x263a));
    // Larger than the biggest int, 2147483647, so treating it as signed would change it. The next
    // row does the same for 64 bits, where the limit is 9223372036854775807.
    QTest::newRow("unsigned") << QVariant(4000000000u);
    QTest::newRow("unsigned 64-bit") << QVariant(Q_UINT64_C(18000000000000000000));
    QTest::newRow("null string") << QVariant(QString());
    // The length is given because the zero byte would otherwise end the string after "a".
    QTest::newRow("bytes") << QVariant(QByteArray("a\0b", 3));
    QTest::newRow("null bytes") << QVariant(QByteArray());
    QTest::newRow("byte array list") << QVariant::fromValue(QByteArrayList {"x", QByteArray()});
    QTest::newRow("url") << QVariant(QUrl("https://example.com/a b"));
    QTest::newRow("date") << QVariant(QDate(2026, 12, 27));
    QTest::newRow("time") << QVariant(QTime(13, 14, 15, 16));
    // Local time, UTC and a fixed offset are stored with different trailing data, so each needs
    // its own row. A named time zone is among the refused streams further down.
    QTest::newRow("local date and time") << QVariant(QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::LocalTime));
    QTest::newRow("UTC date and time") << QVariant(QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC));
    QTest::newRow("date and time with offset")
        << QVariant(QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::OffsetFromUTC, 3600));
    QTest::newRow("size") << QVariant(QSize(3, -4));
    QTest::newRow("point") << QVariant(QPoint(-1, 2));
    QTest::newRow("rect") << QVariant(QRect(1, 2, 3, 4));
    QTest::newRow("float") << QVariant(1.25f);
    // QVariant has no constructor of its own for short, char or long; fromValue() keeps the type,
    // where a plain conversion would yield an int.
    QTest::newRow("short") << QVariant::fromValue(short(-3));
    QTest::newRow("byte") << QVariant::fromValue(char('x'));
    QTest::newRow("long") << QVariant::fromValue(long(-5));
    QTest::newRow("real rect") << QVariant(QRectF(0.5, 1, 2, 3));
    QTest::newRow("real line") << QVariant(QLineF(0.5, 1, 2, 3));
    QTest::newRow("uuid") << QVariant(QUuid("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}"));
    QTest::newRow("locale") << QVariant(QLocale(QLocale::German, QLocale::Austria));
    // Lists, maps and hashes inside each other, with empty ones among them, make the reader go
    // down and come back up at the right byte.
    QTest::newRow("nested") << QVariant(QVariantMap {
        {"list", QVariantList {QStringList {"a", ""}, QVariantHash {{"k", 1.5}}}}, {"empty", QVariantList()}});
}

// Settings and operations keep values of these kinds; inside a list each one is read back.
void tst_UpdateOperation::xmlStoredKinds()
{
    QFETCH(QVariant, value);

    TestOperation op;
    // The list forces the binary form even for kinds that are otherwise written as text. The 7
    // after the value detects a wrong length: if too few or too many bytes were counted for the
    // value, the 7 would not be read correctly.
    op.setValue("v", QVariantList {value, 7});
    TestOperation back;
    QVERIFY(back.fromXml(op.toXml().toString(1)));
    QCOMPARE(back.value("v"), QVariant(QVariantList {value, 7}));
}

void tst_UpdateOperation::xmlStoredValueRefused_data()
{
    QTest::addColumn<QByteArray>("stream");

    // Yields the four bytes QDataStream writes for a 32-bit number. The rows join such pieces by
    // hand, since a real stream would not produce these contents.
    const auto number = [](quint32 n) {
        QByteArray bytes;
        QDataStream(&bytes, QIODevice::WriteOnly) << n;
        return bytes;
    };
    // The head of a serialized variant list: the type number and then the null flag, one byte. A
    // row adds the item count and the items.
    const QByteArray listOf = number(QMetaType::QVariantList) + '\0';

    // Found by fuzzing: the toolkit reserved room for the claimed items before reading them.
    QTest::newRow("string list count beyond the data")
        << QByteArray(number(QMetaType::QStringList) + '\0' + number(0x7fffffff));
    QTest::newRow("string list count of all ones")
        << QByteArray(number(QMetaType::QStringList) + '\0' + number(0xffffffff));
    // Claims three items but holds one, an invalid variant made of type 0 and its flag.
    QTest::newRow("list count beyond the data") << QByteArray(listOf + number(3) + number(0) + '\0');
    QTest::newRow("byte array list count beyond the data")
        << QByteArray(number(QMetaType::QByteArrayList) + '\0' + number(0x40000000));
    QTest::newRow("map count beyond the data")
        << QByteArray(number(QMetaType::QVariantMap) + '\0' + number(0x10000000));

    // Claims 8 bytes where 2 follow.
    QTest::newRow("string longer than the data")
        << QByteArray(number(QMetaType::QString) + '\0' + number(8) + "ab");
    // The length of a string counts bytes, and each UTF-16 unit takes two, so 3 is impossible even
    // though three bytes are there.
    QTest::newRow("odd string length")
        << QByteArray(number(QMetaType::QString) + '\0' + number(3) + "abc");
    QTest::newRow("bytes longer than the data")
        << QByteArray(number(QMetaType::QByteArray) + '\0' + number(5) + "ab");
    // A 64-bit number needs eight bytes, but only four follow.
    QTest::newRow("cut short") << QByteArray(number(QMetaType::LongLong) + '\0' + number(1));
    QTest::newRow("no null flag") << number(QMetaType::Int);

    QByteArray deep;
    // Forty lists, each with the next one as its only item. All counts are correct here, so the
    // depth alone is the reason to refuse it.
    for (int i = 0; i < 40; ++i)
        deep += listOf + number(1);
    QTest::newRow("nested too deep") << QByteArray(deep + number(0) + '\0');

    // Under the type number User the stream continues with the name of a type. The 8 includes the
    // terminating zero of "QString".
    QTest::newRow("type by name")
        << QByteArray(number(QMetaType::User) + '\0' + number(8) + QByteArray("QString", 8) + number(0));
    QTest::newRow("picture") << QByteArray(number(QMetaType::QPixmap) + '\0' + number(0));
    QTest::newRow("polygon") << QByteArray(number(QMetaType::QPolygon) + '\0' + number(0x7fffffff));
    // The twelve zero bytes fill the places of the date, eight bytes, and the time, four bytes.
    // The byte after them says that a time zone follows.
    QTest::newRow("date and time in a time zone")
        << QByteArray(number(QMetaType::QDateTime) + '\0' + QByteArray(12, '\0') + char(Qt::TimeZone)
                      + number(0));
}

// A stored value that cannot be walked within its own bytes is not handed to the toolkit's
// reader: it comes back invalid, and the rest of the operation is read.
void tst_UpdateOperation::xmlStoredValueRefused()
{
    QFETCH(QByteArray, stream);

    // The type attribute says QVariantList in each row, whatever the stream holds, so that the
    // text is taken as base64 and not as a plain value. The value after it shows that reading
    // continues.
    const QString xml = "<operation><arguments><argument>a</argument></arguments><values>"
                        "<value name=\"v\" type=\"QVariantList\">"
        + QString::fromLatin1(stream.toBase64())
        + "</value><value name=\"after\" type=\"int\">3</value></values></operation>";
    TestOperation op;
    QVERIFY(op.fromXml(xml));
    // The name is kept with an invalid content, so hasValue() alone does not tell whether a stored
    // value could be read.
    QVERIFY(op.hasValue("v"));
    QVERIFY(!op.value("v").isValid());
    QCOMPARE(op.value("after"), QVariant(3));
    QCOMPARE(op.arguments(), QStringList("a"));
}

// Found by fuzzing: a stored text with a character XML cannot hold made the written operation
// unreadable. Such characters become U+FFFD; everything else reads back.
void tst_UpdateOperation::xmlCharactersXmlCannotHold()
{
    // Mixes control characters, a noncharacter and surrogates without a partner with things that
    // must survive: the pair of 0xd83d and 0xde00, the tab and the line break. The lone 0xdc00
    // stands right before that pair, so pairing must not start one unit too early.
    const QString bad = QString("a") + QChar(0x01) + "b" + QChar(0x1b) + "[0m" + QChar(0xffff) + QChar(0xd800)
        + "c" + QChar(0xdc00) + QChar(0xd83d) + QChar(0xde00) + "\t\r\n";
    const QString kept = QString("a") + QChar::ReplacementCharacter + "b" + QChar::ReplacementCharacter + "[0m"
        + QChar::ReplacementCharacter + QChar::ReplacementCharacter + "c" + QChar::ReplacementCharacter
        + QChar(0xd83d) + QChar(0xde00) + "\t\r\n";

    TestOperation op;
    op.setArguments({bad, "plain"});
    op.setValue("text", bad);
    // The same text as a name, because names go into an attribute and need the same replacement.
    op.setValue(bad, 1);
    op.setValue("list", QStringList {bad});
    op.setValue("number", 2);

    TestOperation back;
    QVERIFY(back.fromXml(op.toXml().toString(1)));
    QCOMPARE(back.arguments(), QStringList({kept, "plain"}));
    QCOMPARE(back.value("text"), QVariant(kept));
    QCOMPARE(back.value(kept), QVariant(1));
    // Inside a list the characters are part of the base64 data, where XML never sees them, so they
    // come back unreplaced.
    QCOMPARE(back.value("list"), QVariant(QStringList {bad}));
    QCOMPARE(back.value("number"), QVariant(2));
}

// programDir is where the helper program is put and relocationDir is the directory the placeholder
// should become, both relative to the temporary directory; empty means that directory itself.
void tst_UpdateOperation::xmlRestoredFromOtherDirectory_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<QString>("relocationDir");

    QTest::newRow("plain directory") << ""
                                     << "";
    // Inside X.app/Contents/MacOS the placeholder stands for the directory that contains X.app and
    // not for the program's own. In the next row this is "deep".
    QTest::newRow("bundle") << "X.app/Contents/MacOS"
                            << "";
    QTest::newRow("bundle further down") << "deep/X.app/Contents/MacOS"
                                         << "deep";
    // The .app suffix alone is not enough. Without a Contents directory this is an ordinary path,
    // and the program's own directory counts.
    QTest::newRow("bundle name without Contents") << "Y.app/MacOS"
                                                  << "Y.app/MacOS";
}

void tst_UpdateOperation::xmlRestoredFromOtherDirectory()
{
    QFETCH(QString, programDir);
    QFETCH(QString, relocationDir);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The helper's own directory can come back with links resolved, so the expected paths have to
    // start from the resolved name as well.
    const QString base = QFileInfo(tmp.path()).canonicalFilePath();
    const QString dir = programDir.isEmpty() ? base : base + '/' + programDir;
    QVERIFY(QDir().mkpath(dir));
    // Makes sure that the row tests what it says and that no Contents directory was created along
    // the way.
    if (programDir == "Y.app/MacOS")
        QVERIFY(!QFileInfo::exists(base + "/Y.app/Contents"));

    const QString helper = dir + "/maintenancetool";
    // The replacement depends on where the running program lies, so the helper is copied into the
    // directory under test and not started from the build tree.
    QVERIFY(QFile::copy(BuildTree::path(QStringLiteral(RELOCATION_HELPER)), helper));
    QVERIFY(QFile::setPermissions(helper, QFile::permissions(helper) | QFile::ExeOwner | QFile::ReadOwner));

    PackageManagerCore core;
    core.setValue("TargetDir", "/opt/app");
    TestOperation op(&core);
    op.setArguments({"/opt/app/bin", "/opt/application/x", "keep"});
    op.setValue("dir", "/opt/app/data");
    op.setValue("files", QStringList {"/opt/app/a.txt", "rel"});

    // The file lies in the base directory and is passed with its full path, so its place has no
    // influence on the result.
    QFile xml(base + "/operation.xml");
    QVERIFY(xml.open(QIODevice::WriteOnly));
    xml.write(op.toXml().toString(1).toUtf8());
    // Closing flushes the data; the helper would otherwise read an incomplete document.
    xml.close();

    QProcess process;
    process.start(helper, {xml.fileName()});
    // Also false if the helper could not be started, in which case the process's error string
    // gives the reason.
    QVERIFY2(process.waitForFinished(), qPrintable(process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The helper returns 2 for a wrong number of arguments, 3 if it cannot open the file and 4 if
    // fromXml() fails.
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    const QString r = relocationDir.isEmpty() ? base : base + '/' + relocationDir;
    // One line per argument, then the two values with their type names, the list joined with "|".
    // For "deep/X.app/Contents/MacOS" the first line is "argument ", the base directory and
    // "/deep/bin".
    const QStringList expected {"argument " + r + "/bin", "argument /opt/application/x", "argument keep",
                                "value dir QString " + r + "/data",
                                "value files QStringList " + r + "/a.txt|rel"};
    // The output ends with a line break, which would otherwise add an empty last line to the list.
    const QStringList lines
        = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines, expected);
}

// Creates a QCoreApplication, which applicationDirPath() needs, but no connection to a display.
QTEST_GUILESS_MAIN(tst_UpdateOperation)
#include "tst_updateoperation.moc"
