// SPDX-License-Identifier: LGPL-2.1-or-later
// The file operations' failure texts are translated in the context of each operation's class.
#include "contexttranslator.h"
#include "filetestutils.h"
#include "permissionsenforced.h"

#include "appendfileoperation.h"
#include "copyoperation.h"
#include "linereplaceoperation.h"
#include "moveoperation.h"
#include "prependfileoperation.h"
#include "replaceoperation.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using FileTest::readFile;
using FileTest::writeFile;
using RivoUpdater::UpdateOperation;

namespace {

// Runs file operations into failures and checks that each error text begins with the class context
// its translation was looked up under. The table in failureTexts_data() names an operation, its
// arguments, whether the file "lib" is made read-only, and the start of the expected text. For
// each row, failureTexts() builds a fresh directory, obtains the operation from create(), calls
// backup() and performOperation() in that order, and compares errorString(). An @ in the table
// stands for the directory, which is known only at run time. create() returns null for a name it
// does not know.
std::unique_ptr<UpdateOperation> create(const QString &name)
{
    if (name == "Copy")
        return std::make_unique<RivoUpdater::CopyOperation>();
    if (name == "Move")
        return std::make_unique<RivoUpdater::MoveOperation>();
    if (name == "AppendFile")
        return std::make_unique<RivoUpdater::AppendFileOperation>();
    if (name == "PrependFile")
        return std::make_unique<RivoUpdater::PrependFileOperation>();
    if (name == "Replace")
        return std::make_unique<Ovrin::ReplaceOperation>();
    if (name == "LineReplace")
        return std::make_unique<Ovrin::LineReplaceOperation>();
    return nullptr;
}

} // namespace

class tst_TranslationContexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failureTexts_data();
    void failureTexts();
};

void tst_TranslationContexts::failureTexts_data()
{
    // Paths start with @, the test's directory, which holds the file "lib" (a=1) and the
    // directory "dst/lib".
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("text");

    // The destination is the directory "dst", so the copy would land in dst/lib, and that is the
    // path the error names. The Move row gives dst/lib itself as its destination.
    QTest::newRow("Copy, directory in the way") << "Copy" << QStringList {"@/lib", "@/dst"} << false
                                                << "[CopyOperation] Cannot backup file \"@/dst/lib\".";
    QTest::newRow("Copy, no directory to copy into")
        << "Copy" << QStringList {"@/lib", "@/missing/lib"} << false
        << "[CopyOperation] Cannot copy file \"@/lib\" to \"@/missing/lib\": ";
    QTest::newRow("Move, directory in the way") << "Move" << QStringList {"@/lib", "@/dst/lib"} << false
                                                << "[MoveOperation] Cannot backup file \"@/dst/lib\".";
    QTest::newRow("Move, no directory to copy into")
        << "Move" << QStringList {"@/lib", "@/missing/lib"} << false
        << "[MoveOperation] Cannot copy file \"@/lib\" to \"@/missing/lib\": ";
    // The contexts differ in form: Copy and Move use the bare class name, the other four include
    // the namespace. Translations are found by this exact string, so moving a class to another
    // namespace would lose them.
    QTest::newRow("AppendFile, read-only file")
        << "AppendFile" << QStringList {"@/lib", "b=2"} << true
        << "[RivoUpdater::AppendFileOperation] Cannot open file \"@/lib\" for writing: ";
    QTest::newRow("PrependFile, missing file")
        << "PrependFile" << QStringList {"@/missing", "b=2"} << false
        << "[RivoUpdater::PrependFileOperation] Cannot open file \"@/missing\" for reading: ";
    QTest::newRow("PrependFile, read-only file")
        << "PrependFile" << QStringList {"@/lib", "b=2"} << true
        << "[RivoUpdater::PrependFileOperation] Cannot open file \"@/lib\" for writing: ";
    QTest::newRow("Replace, missing file")
        << "Replace" << QStringList {"@/missing", "1", "2"} << false
        << "[Ovrin::ReplaceOperation] Cannot open file \"@/missing\" for reading: ";
    QTest::newRow("Replace, read-only file")
        << "Replace" << QStringList {"@/lib", "1", "2"} << true
        << "[Ovrin::ReplaceOperation] Cannot open file \"@/lib\" for writing: ";
    QTest::newRow("LineReplace, missing file")
        << "LineReplace" << QStringList {"@/missing", "a=", "a=2"} << false
        << "[Ovrin::LineReplaceOperation] Cannot open file \"@/missing\" for reading: ";
    QTest::newRow("LineReplace, read-only file")
        << "LineReplace" << QStringList {"@/lib", "a=", "a=2"} << true
        << "[Ovrin::LineReplaceOperation] Cannot open file \"@/lib\" for writing: ";
}

void tst_TranslationContexts::failureTexts()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, arguments);
    QFETCH(bool, readOnly);
    QFETCH(QString, text);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Messages show paths with native separators, while the arguments are passed with the
    // directory's path as Qt gives it.
    const QString root = QDir::toNativeSeparators(dir.path());
    QVERIFY(writeFile(dir.filePath("lib"), "a=1\n"));
    QVERIFY(QDir().mkpath(dir.filePath("dst/lib")));
    // A file inside keeps dst/lib from being removed as an empty directory, so it stays in the way
    // of a backup.
    QVERIFY(writeFile(dir.filePath("dst/lib/keep"), "keep"));
    for (QString &argument : arguments)
        argument.replace(QLatin1Char('@'), dir.path());

    const ContextTranslator translator;
    // Set only for the read-only rows. Being declared after dir, it is destroyed before the
    // directory is removed.
    std::unique_ptr<PermissionsChanged> locked;
    if (readOnly)
        locked.reset(new PermissionsChanged(dir.filePath("lib"), QFile::ReadOwner));
    const PermissionsEnforced enforced;

    const std::unique_ptr<UpdateOperation> op = create(operation);
    QVERIFY(op);
    op->setArguments(arguments);
    // backup() returns nothing, so a failure in it can show only through performOperation() and
    // the error text read afterwards.
    op->backup();
    QVERIFY(!op->performOperation());
    const QString expected = text.replace(QLatin1Char('@'), root);
    // Only the beginning is compared, because the texts ending in a colon are followed by a reason
    // that is not fixed here.
    QVERIFY2(op->errorString().startsWith(expected), qPrintable(op->errorString()));
    // A failed operation must leave the source as it was; this matters above all for Move, which
    // would otherwise lose the file.
    QCOMPARE(readFile(dir.filePath("lib")), QByteArray("a=1\n"));
}

QTEST_GUILESS_MAIN(tst_TranslationContexts)

#include "tst_translationcontexts.moc"
