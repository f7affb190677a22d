// SPDX-License-Identifier: LGPL-2.1-or-later
#include "inifiletestutils.h"
#include "operationtestutils.h"

#include "init.h"
#include "settingsoperation.h"
#include "updateoperationfactory.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using Ovrin::SettingsOperation;

namespace {

// Runs settings operations on real INI files and checks the file content after performing, undoing
// and failing. Operations are built without a core from "name=value" arguments, and results are
// read back through valueIn(), as raw bytes or, where Python is installed, with a second INI
// parser. Some undo checks use an operation rebuilt from its XML form, which shows that the saved
// values are enough to undo the change. The value and array additions are taken back by undo,
// while the removals are expected to stay.
std::unique_ptr<SettingsOperation> settingsOperation(const QStringList &arguments)
{
    std::unique_ptr<SettingsOperation> op(new SettingsOperation(nullptr));
    op->setArguments(arguments);
    return op;
}

// Reads one key from a fresh copy of the file, since QSettings objects for the same path share
// their data within a process. An absent key gives an invalid variant, but a missing file gives
// the valid text "<no file>", so a check for an invalid value cannot pass just because the file is
// gone.
QVariant valueIn(const QString &path, const QString &key)
{
    // Read from disk, not from the settings cache of this process.
    const QString copy = path + ".copy";
    // QFile::copy() does not overwrite, so a stale copy would make it fail.
    QFile::remove(copy);
    if (!QFile::copy(path, copy))
        return QVariant(QStringLiteral("<no file>"));
    const QVariant value = QSettings(copy, QSettings::IniFormat).value(key);
    QFile::remove(copy);
    return value;
}

} // namespace

class tst_SettingsOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void setInNewDirectory();
    void setOverExistingValue();
    void setBesideOtherKeys();
    void arrayValues();
    void removeOnlyArrayElement();
    void removeKey();
    void argumentErrors_data();
    void argumentErrors();
    void repeatedKey();
    void writeFailures();
    void shortWrite();

private:
    // Shared by the tests and removed with the test object. Tests that write here use file names
    // of their own, so none depends on what another left behind.
    QTemporaryDir m_dir;
};

// Also checks that, once init() has run, the factory can create the operation under the name
// "Settings".
void tst_SettingsOperation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The library's log handler would hide messages from the test's checks.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    Ovrin::init();
    // Puts the test's handler back; ignoreMessage() in repeatedKey() needs it to see the warning.
    qInstallMessageHandler(testHandler);
    std::unique_ptr<RivoUpdater::UpdateOperation> op(
        RivoUpdater::UpdateOperationFactory::instance().createProduct("Settings", nullptr));
    QVERIFY(op);
    QCOMPARE(op->name(), QString("Settings"));
}

void tst_SettingsOperation::setInNewDirectory()
{
    // The first pass undoes with the same object, the second with one restored from XML.
    for (const bool fromXml : {false, true}) {
        const QString top = m_dir.filePath(fromXml ? "restored" : "direct");
        const QString path = top + "/sub/a.ini";
        auto op = settingsOperation({"path=" + path, "method=set", "key=G/k", "value=1"});
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        // Both the top directory and "sub" are missing at first. The topmost one created is
        // recorded, here "direct" or "restored", so that undo can remove the whole chain.
        QCOMPARE(op->value("createddir").toString(), top);
        QCOMPARE(valueIn(path, "G/k").toString(), QString("1"));
        if (IniTest::hasPython())
            QCOMPARE(IniTest::readWithConfigParser(path), QString("{\"G\": {\"k\": \"1\"}}"));

        // In the direct pass op is moved from and must not be used afterwards.
        std::unique_ptr<SettingsOperation> undo
            = fromXml ? OperationTest::restored<SettingsOperation>(*op) : std::move(op);
        QVERIFY(undo);
        QVERIFY(undo->undoOperation());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(top));
        // Undo must stop at the directories it created and leave their existing parent.
        QVERIFY(QFileInfo::exists(m_dir.path()));
    }
}

void tst_SettingsOperation::setOverExistingValue()
{
    const QString path = m_dir.filePath("existing.ini");
    {
        // The block ends the life of this object, which writes the file, before its bytes are
        // read.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("G/k", "old");
        settings.setValue("G/list", QStringList {"a", "b"});
        settings.setValue("top", "x");
    }
    const QByteArray before = OperationTest::readFile(path);
    // Without Python both parsed texts are empty and compare equal, so no separate check for it is
    // needed.
    const QString parsedBefore = IniTest::readWithConfigParser(path);

    // The second key starts from the file that the first undo restored. "G/list" holds a list that
    // is replaced by a single string, and undo must bring back the list, not a joined text.
    for (const QString &key : QStringList {"G/k", "G/list"}) {
        auto op = settingsOperation({"path=" + path, "method=set", "key=" + key, "value=new"});
        QVERIFY(op->performOperation());
        // The value "/" stands for no directory created, as the file's directory was already
        // there.
        QCOMPARE(op->value("createddir").toString(), QString("/"));
        QCOMPARE(valueIn(path, key).toString(), QString("new"));
        // Undone by the maintenance tool: the old value comes back.
        auto restored = OperationTest::restored<SettingsOperation>(*op);
        QVERIFY(restored);
        QVERIFY(restored->undoOperation());
        QCOMPARE(OperationTest::readFile(path), before);
        QCOMPARE(IniTest::readWithConfigParser(path), parsedBefore);
    }
}

void tst_SettingsOperation::setBesideOtherKeys()
{
    const QString path = m_dir.filePath("others/b.ini");
    QVERIFY(QDir().mkpath(m_dir.filePath("others")));
    // The temporary object writes the file when it is destroyed at the end of this statement.
    QSettings(path, QSettings::IniFormat).setValue("other", "stays");
    auto op = settingsOperation({"path=" + path, "method=set", "key=k", "value=v"});
    QVERIFY(op->performOperation());
    QVERIFY(op->undoOperation());
    // Directory and file existed before and another key remains, so undo may take out only its own
    // key.
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(valueIn(path, "other").toString(), QString("stays"));
    QVERIFY(!valueIn(path, "k").isValid());
}

// Builds a list by two additions and takes it apart again by undoing them in reverse order.
void tst_SettingsOperation::arrayValues()
{
    const QString path = m_dir.filePath("arrays/c.ini");
    auto first = settingsOperation({"path=" + path, "method=add_array_value", "key=G/list", "value=a"});
    QVERIFY(first->performOperation());
    // A single element reads back as a plain string, not as a list of one.
    QCOMPARE(valueIn(path, "G/list"), QVariant("a"));
    // The space belongs to the value: "b c" must stay one element beside "a".
    auto second = settingsOperation({"path=" + path, "method=add_array_value", "key=G/list", "value=b c"});
    QVERIFY(second->performOperation());
    QCOMPARE(valueIn(path, "G/list").toStringList(), QStringList({"a", "b c"}));
    if (IniTest::hasPython())
        QCOMPARE(IniTest::readWithConfigParser(path), QString("{\"G\": {\"list\": \"a, b c\"}}"));

    QVERIFY(second->undoOperation());
    QCOMPARE(valueIn(path, "G/list").toStringList(), QStringList {"a"});
    QVERIFY(first->undoOperation());
    // The first addition created the file and its directory, so undoing it leaves neither.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(m_dir.filePath("arrays")));
}

void tst_SettingsOperation::removeOnlyArrayElement()
{
    const QString path = m_dir.filePath("single.ini");
    QSettings(path, QSettings::IniFormat).setValue("list", QStringList {"only"});
    auto op = settingsOperation({"path=" + path, "method=remove_array_value", "key=list", "value=only"});
    QVERIFY(op->performOperation());
    // Removing the last element empties the list but keeps the key, either as a valid value or at
    // least as a "list=" line.
    QVERIFY(valueIn(path, "list").isValid() || OperationTest::readFile(path).contains("list="));
    QVERIFY(valueIn(path, "list").toStringList().isEmpty());
    const QByteArray after = OperationTest::readFile(path);
    QVERIFY(op->undoOperation());
    // Undo of a removal reports success and changes nothing: the file keeps the bytes it had after
    // the removal.
    QCOMPARE(OperationTest::readFile(path), after);

    // Absent key: removed, which changes nothing.
    auto absent = settingsOperation({"path=" + path, "method=remove_array_value", "key=none", "value=x"});
    QVERIFY(absent->performOperation());
    QCOMPARE(OperationTest::readFile(path), after);
}

void tst_SettingsOperation::removeKey()
{
    const QString path = m_dir.filePath("remove.ini");
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("G/a", "1");
        settings.setValue("G/sub/b", "2");
        settings.setValue("keep", "3");
    }
    // "G" names a group here, so the removal takes everything below it, "G/a" and the nested
    // "G/sub/b", but not "keep" outside it.
    auto op = settingsOperation({"path=" + path, "method=remove", "key=G"});
    QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
    QVERIFY(!valueIn(path, "G/a").isValid());
    QVERIFY(!valueIn(path, "G/sub/b").isValid());
    QCOMPARE(valueIn(path, "keep").toString(), QString("3"));
    const QByteArray after = OperationTest::readFile(path);
    QVERIFY(op->undoOperation());
    // As with array elements, undo succeeds without bringing the removed keys back.
    QCOMPARE(OperationTest::readFile(path), after);
}

// The path "/tmp/x.ini" in these rows is replaced by argumentErrors(), in the arguments and in the
// expected text alike.
void tst_SettingsOperation::argumentErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("errorString");
    QTest::newRow("nothing")
        << QStringList {}
        << "Missing argument(s) \"path; method; key; value\" calling Settings with arguments \"\".";
    QTest::newRow("value for set") << QStringList {"path=/tmp/x.ini", "method=set", "key=k"}
                                   << "Missing argument(s) \"value\" calling Settings with arguments "
                                      "\"path=/tmp/x.ini; method=set; key=k\".";
    // An argument with an empty value counts as missing. Only the key is reported, which shows
    // that "remove" does not need a value.
    QTest::newRow("empty key") << QStringList {"path=/tmp/x.ini", "method=remove", "key="}
                               << "Missing argument(s) \"key\" calling Settings with arguments "
                                  "\"path=/tmp/x.ini; method=remove; key=\".";
    // Only the exact spelling "remove" is excused from having a value, so "Remove" is first
    // reported for the missing value and not as an unknown method.
    QTest::newRow("missing value wins over unknown method")
        << QStringList {"path=/tmp/x.ini", "method=Remove", "key=k"}
        << "Missing argument(s) \"value\" calling Settings with arguments \"path=/tmp/x.ini; method=Remove; "
           "key=k\".";
    // All four arguments are present, so the check reaches the method name, which is
    // case-sensitive.
    QTest::newRow("capitalised method")
        << QStringList {"path=/tmp/x.ini", "method=Set", "key=k", "value=1"}
        << "Current method argument calling \"Settings\" with arguments \"path=/tmp/x.ini; method=Set; "
           "key=k; "
           "value=1\" is not supported. Please use set, remove, add_array_value or remove_array_value.";
}

void tst_SettingsOperation::argumentErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, errorString);
    // A file of this test's own, so that no other file at the shared path can fool the check.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("x.ini");
    arguments.replaceInStrings("/tmp/x.ini", file);
    errorString.replace("/tmp/x.ini", file);
    auto op = settingsOperation(arguments);
    QVERIFY(!op->performOperation());
    // Missing arguments and an unsupported method share this error code.
    QCOMPARE(op->error(), 1);
    QCOMPARE(op->errorString(), errorString);
    // A separate object that never performed anything: undo has to check the arguments itself, and
    // the text cannot be left over from the call above.
    auto undo = settingsOperation(arguments);
    QVERIFY(!undo->undoOperation());
    QCOMPARE(undo->errorString(), errorString);
    QVERIFY(!QFileInfo::exists(file));
}

// When an argument is given twice the first one counts, and a warning is printed.
void tst_SettingsOperation::repeatedKey()
{
    const QString first = m_dir.filePath("first.ini");
    const QString second = m_dir.filePath("second.ini");
    auto op = settingsOperation({"path=" + first, "path=" + second, "method=set", "key=k", "value=v"});
    // Has to be set up before the call; the test also fails if the expected warning never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^There are multiple keys in the arguments calling"));
    QVERIFY(op->performOperation());
    QVERIFY(QFileInfo::exists(first));
    QVERIFY(!QFileInfo::exists(second));
}

void tst_SettingsOperation::writeFailures()
{
    // Directories cannot be created in /proc, not even by root, so this fails for every user.
    auto noDirectory = settingsOperation({"path=/proc/ovrin/x.ini", "method=set", "key=k", "value=v"});
    QVERIFY(!noDirectory->performOperation());
    QCOMPARE(noDirectory->error(), 128);
    QVERIFY2(noDirectory->errorString().startsWith("Cannot create directory \"/proc/ovrin\""),
             qPrintable(noDirectory->errorString()));

    const QString path = m_dir.filePath("immutable.ini");
    QSettings(path, QSettings::IniFormat).setValue("k", "old");
    const QByteArray before = OperationTest::readFile(path);
    {
        // The flag is lifted at the end of this block, so that the operation after it can write
        // the same file.
        IniTest::ImmutableFile immutable(path);
        if (!immutable.isSet())
            QSKIP("Cannot make a file immutable here");
        auto op = settingsOperation({"path=" + path, "method=set", "key=k", "value=new"});
        QVERIFY(!op->performOperation());
        QCOMPARE(op->error(), 128);
        QCOMPARE(op->errorString(), QString("Cannot write settings file \"%1\".").arg(path));
        QCOMPARE(OperationTest::readFile(path), before);
    }

    // Written, then the undo cannot write: reported, and the file keeps the written value.
    auto op = settingsOperation({"path=" + path, "method=set", "key=k", "value=new"});
    QVERIFY(op->performOperation());
    // Set only after the operation has written its value. It is cleared when the function returns,
    // which lets the temporary directory be removed.
    IniTest::ImmutableFile immutable(path);
    QVERIFY(!op->undoOperation());
    QCOMPARE(op->error(), 128);
    QCOMPARE(op->errorString(), QString("Cannot write settings file \"%1\".").arg(path));
    QCOMPARE(valueIn(path, "k").toString(), QString("new"));
}

void tst_SettingsOperation::shortWrite()
{
    // The file system takes only part of the new file: the old one stays whole.
    const QString path = m_dir.filePath("short-write.ini");
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue("G/other", "stays");
        settings.setValue("list", QStringList {"a", "b"});
    }
    const QByteArray before = OperationTest::readFile(path);
    auto op = settingsOperation({"path=" + path, "method=set", "key=G/k", "value=" + QString(4096, 'v')});
    {
        // Leaves room for the old content and 64 bytes more, so the 4096-character value cannot
        // fit. The block ends before the checks, so the copy made by valueIn() is not affected by
        // the limit.
        FileTest::FileSizeLimit limit(before.size() + 64);
        QVERIFY(limit.isValid());
        QVERIFY(!op->performOperation());
    }
    QCOMPARE(op->error(), 128);
    QCOMPARE(op->errorString(), QString("Cannot write settings file \"%1\".").arg(path));
    QCOMPARE(OperationTest::readFile(path), before);
    QCOMPARE(valueIn(path, "G/other").toString(), QString("stays"));
}

QTEST_GUILESS_MAIN(tst_SettingsOperation)
#include "tst_settingsoperation.moc"
