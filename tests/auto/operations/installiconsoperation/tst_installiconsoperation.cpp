// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"
#include "permissionsenforced.h"
#include "environmentguard.h"

#include "installiconsoperation.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using FileTest::readFile;
using FileTest::writeFile;
using Ovrin::InstallIconsOperation;
using Ovrin::PackageManagerCore;
using RivoUpdater::UpdateOperation;

namespace {

// Every file below root with its content, by relative path.
QMap<QString, QByteArray> treeOf(const QString &root)
{
    QMap<QString, QByteArray> tree;
    // Lists files only, so empty directories stay unnoticed here; the tests check those with
    // directoriesOf(). Hidden files must be asked for explicitly.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return tree;
}

// Relative paths of all directories below root, without root itself. They are sorted because the
// iterator promises no order.
QStringList directoriesOf(const QString &root)
{
    QStringList directories;
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        directories.append(QDir(root).relativeFilePath(it.next()));
    directories.sort();
    return directories;
}

// Stops at the first file that cannot be written, leaving the earlier ones. Parent directories are
// left to writeFile().
bool makeTree(const QString &root, const QMap<QString, QByteArray> &tree)
{
    for (auto it = tree.constBegin(); it != tree.constEnd(); ++it) {
        const QString path = QDir(root).filePath(it.key());
        if (!writeFile(path, it.value()))
            return false;
    }
    return true;
}

} // namespace

// Moves icon trees from a source directory into the system icon directory and back. init() gives
// each test and data row its own directory, environment and core, so nothing carries over. Most
// tests build trees with makeTree(), perform the operation, and compare both sides through
// treeOf() and directoriesOf(), then undo and compare again. The operation's recorded lists,
// "files", "backupfiles" and "createddirectories", are checked as well, since undo depends on
// them.
class tst_InstallIconsOperation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void moveAndUndo_data();
    void moveAndUndo();
    void replaceExisting();
    void cancelReverts_data();
    void cancelReverts();
    void copyFailureReverts();
    void missingSource();
    void restoredOperationUndoes();
    void undoReportsProblems();
    void damagedLists();
    void directoryChoice();
    void badArguments_data();
    void badArguments();

private:
    // init() does not create this directory; it exists once a test has put files into it.
    QString source() const { return m_dir->filePath("source"); }
    // Where the operation is expected to install in the environment set by init(). moveAndUndo()
    // compares it with the directory the operation recorded.
    QString icons() const { return m_dir->filePath("system/icons"); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<XdgEnvironment> m_environment;
    std::unique_ptr<PackageManagerCore> m_core;
};

void tst_InstallIconsOperation::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Needs the path of the new directory, and must be in place before an operation looks for its
    // target directory.
    m_environment.reset(new XdgEnvironment(m_dir->path()));
    m_core.reset(new PackageManagerCore);
    // performOperation() gives up when the status is Canceled or Failure, so the tests start from
    // Running.
    Ovrin::PackageManagerCorePrivate::get(m_core.get())->setStatus(PackageManagerCore::Running);
}

void tst_InstallIconsOperation::cleanup()
{
    // Takes things down in the reverse order of init(), so the directory outlives the environment
    // and core that were set up after it.
    m_core.reset();
    m_environment.reset();
    m_dir.reset();
}

void tst_InstallIconsOperation::moveAndUndo_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QStringList>("destinations");

    const QString apps = QStringLiteral("hicolor/48x48/apps/");
    // An empty prefix means that moveAndUndo() leaves the second argument out altogether.
    QTest::newRow("no prefix, names kept")
        << QString() << QStringList {apps + "myapp-editor.png", ".hidden.png"}
        << QStringList {apps + "myapp-editor.png", ".hidden.png"};
    // "myapp-editor" becomes "acme-editor". "myapp" has no dash, so the whole name before the dot
    // is replaced and gives "acme.png".
    QTest::newRow("prefix replaces up to the first dash")
        << "acme" << QStringList {apps + "myapp-editor.png", apps + "myapp.png"}
        << QStringList {apps + "acme-editor.png", apps + "acme.png"};
    // The name ends at the first dot, so "icon" is replaced and "tar.png" stays complete.
    QTest::newRow("complete suffix kept")
        << "acme" << QStringList {"icon.tar.png"} << QStringList {"acme.tar.png"};
    // The part before the dash is replaced as usual, and the dot is added even though no suffix
    // follows.
    QTest::newRow("no dot: a lone dot")
        << "acme" << QStringList {"scalable/my-icon"} << QStringList {"scalable/acme-icon."};
    // The first character is the dot, so the name before it is empty and the prefix is simply put
    // in front. The file is no longer hidden afterwards.
    QTest::newRow("hidden file renamed too")
        << "acme" << QStringList {".hidden.png"} << QStringList {"acme.hidden.png"};
}

void tst_InstallIconsOperation::moveAndUndo()
{
    QFETCH(QString, prefix);
    QFETCH(QStringList, sources);
    QFETCH(QStringList, destinations);

    QMap<QString, QByteArray> tree;
    // Each file contains its own original name, so the content shows after a renaming which source
    // it came from.
    for (const QString &name : qAsConst(sources))
        tree.insert(name, name.toUtf8());
    QVERIFY(makeTree(source(), tree));
    // Has to be read now, because performing removes the source directory.
    const QStringList sourceDirectories = directoriesOf(source());

    InstallIconsOperation op(m_core.get());
    QStringList arguments {source()};
    if (!prefix.isEmpty())
        arguments.append(prefix);
    op.setArguments(arguments);
    QSignalSpy progress(&op, &InstallIconsOperation::outputTextChanged);
    QVERIFY(progress.isValid());

    op.backup();
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    QCOMPARE(op.value("directory").toString(), icons());
    for (int i = 0; i < sources.size(); ++i)
        QCOMPARE(readFile(QDir(icons()).filePath(destinations.at(i))), sources.at(i).toUtf8());
    // Nothing beyond the expected files may appear, for example a copy under the old name.
    QCOMPARE(treeOf(icons()).size(), sources.size());
    QVERIFY(!QFileInfo::exists(source()));
    // The list is flat: each moved file adds its source path and then its destination path.
    QCOMPARE(op.value("files").toStringList().size(), 2 * sources.size());

    // One text per entry, with the name before the renaming; directories come first.
    QStringList texts;
    for (const QList<QVariant> &arguments : qAsConst(progress))
        texts.append(QDir(icons()).relativeFilePath(arguments.first().toString()));
    // In the first row these are the directories hicolor, hicolor/48x48 and hicolor/48x48/apps
    // plus two files, so five texts.
    QCOMPARE(texts.size(), sourceDirectories.size() + sources.size());
    for (const QString &name : qAsConst(sources)) {
        QVERIFY2(texts.contains(name), qPrintable(texts.join(", ")));
        const QString parent = QFileInfo(name).path();
        // Files directly in the source have "." as their parent, for which no text is sent.
        if (parent != ".")
            QVERIFY(texts.indexOf(parent) < texts.indexOf(name));
    }

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(treeOf(source()), tree);
    // Undo clears out the files and the directories made for them, but the icon directory itself
    // stays.
    QVERIFY(treeOf(icons()).isEmpty());
    QVERIFY(directoriesOf(icons()).isEmpty());
    QVERIFY(QFileInfo(icons()).isDir());
}

// One file meets an existing one and the other needs a new directory, so a single run fills both
// the backup list and the list of created directories.
void tst_InstallIconsOperation::replaceExisting()
{
    QVERIFY(makeTree(icons(), {{"hicolor/apps/app.png", "old"}}));
    QVERIFY(makeTree(source(), {{"hicolor/apps/app.png", "new"}, {"hicolor/new/other.png", "other"}}));

    InstallIconsOperation op(m_core.get());
    op.setArguments({source()});
    QVERIFY2(op.performOperation(), qPrintable(op.errorString()));
    const QString destination = QDir(icons()).filePath("hicolor/apps/app.png");
    QCOMPARE(readFile(destination), QByteArray("new"));
    // Again a flat list of pairs: the replaced path first, then the place where its old content is
    // kept.
    const QStringList backups = op.value("backupfiles").toStringList();
    QCOMPARE(backups.size(), 2);
    QCOMPARE(backups.first(), destination);
    QCOMPARE(readFile(backups.last()), QByteArray("old"));
    // Only the directory that did not exist is recorded.
    QCOMPARE(op.value("createddirectories").toStringList(),
             QStringList {QDir(icons()).filePath("hicolor/new")});

    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QCOMPARE(treeOf(icons()), (QMap<QString, QByteArray> {{"hicolor/apps/app.png", "old"}}));
    // "hicolor/new" is gone, while the two directories that existed before remain.
    QCOMPARE(directoriesOf(icons()), (QStringList {"hicolor", "hicolor/apps"}));
    QCOMPARE(treeOf(source()).value("hicolor/apps/app.png"), QByteArray("new"));
}

void tst_InstallIconsOperation::cancelReverts_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("canceled") << int(PackageManagerCore::Canceled);
    QTest::newRow("failed") << int(PackageManagerCore::Failure);
}

void tst_InstallIconsOperation::cancelReverts()
{
    QFETCH(int, status);
    // Two directories and three files make five entries, so a stop at the third text falls in the
    // middle of the work.
    const QMap<QString, QByteArray> tree {{"a/1.png", "1"}, {"a/2.png", "2"}, {"b/3.png", "3"}};
    QVERIFY(makeTree(source(), tree));
    QVERIFY(makeTree(icons(), {{"a/1.png", "theirs"}}));

    InstallIconsOperation op(m_core.get());
    op.setArguments({source()});
    int seen = 0;
    // The slot runs inside performOperation(), directly when the signal is sent, so the status
    // changes while the operation is still working.
    connect(&op, &InstallIconsOperation::outputTextChanged, this, [&] {
        if (++seen == 3)
            Ovrin::PackageManagerCorePrivate::get(m_core.get())->setStatus(status);
    });

    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(), QString("Installing the icons of \"%1\" was interrupted.").arg(source()));
    // No further entry was started after the status changed.
    QCOMPARE(seen, 3);
    QCOMPARE(treeOf(source()), tree);
    // The file that was there before must return with its own content, whether or not it had been
    // replaced by then.
    QCOMPARE(treeOf(icons()), (QMap<QString, QByteArray> {{"a/1.png", "theirs"}}));

    // The rollback that follows finds nothing left to do.
    QVERIFY(op.undoOperation());
    QCOMPARE(treeOf(source()), tree);
}

void tst_InstallIconsOperation::copyFailureReverts()
{
    QVERIFY(QDir().mkpath(QDir(icons()).filePath("closed")));
    // One file can be copied and the other cannot. The result must be the same whichever is tried
    // first, since a copy already made has to be taken back.
    const QMap<QString, QByteArray> tree {{"a/1.png", "1"}, {"closed/2.png", "2"}};
    QVERIFY(makeTree(source(), tree));

    InstallIconsOperation op(m_core.get());
    op.setArguments({source()});
    {
        // Without write permission no file can be created in "closed". The guards live only in
        // this block, so the checks below run after both are gone.
        PermissionsChanged closed(QDir(icons()).filePath("closed"), QFile::ReadOwner | QFile::ExeOwner);
        PermissionsEnforced enforced;
        QVERIFY(!op.performOperation());
    }
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    // Compares just the start, because the reason after the colon comes from the system.
    QVERIFY2(op.errorString().startsWith(
                 QString("Failed to copy file \"%1\": ")
                     .arg(QDir::toNativeSeparators(QDir(icons()).filePath("closed/2.png")))),
             qPrintable(op.errorString()));
    QCOMPARE(treeOf(source()), tree);
    QVERIFY(treeOf(icons()).isEmpty());
    // A directory made for "a" must be gone again, while "closed" was there before and stays.
    QCOMPARE(directoriesOf(icons()), QStringList {"closed"});
}

// A source that does not exist is no error. The target directory is still chosen and recorded, but
// the other three lists are not set at all.
void tst_InstallIconsOperation::missingSource()
{
    InstallIconsOperation op(m_core.get());
    op.setArguments({m_dir->filePath("nothing")});
    QVERIFY(op.performOperation());
    const QStringList keys = QStringList {"directory", "files", "backupfiles", "createddirectories"};
    for (const QString &key : keys)
        QCOMPARE(op.hasValue(key), key == "directory");
    QVERIFY(QDir(icons()).isEmpty());
}

void tst_InstallIconsOperation::restoredOperationUndoes()
{
    const QMap<QString, QByteArray> tree {{"hicolor/scalable/apps/app.svg", "<svg/>"}};
    QVERIFY(makeTree(source(), tree));
    QVERIFY(makeTree(icons(), {{"hicolor/scalable/apps/app.svg", "old"}}));
    QString xml;
    {
        // The first operation ends with this block, so the undo below has nothing to go on but the
        // XML text.
        InstallIconsOperation op(m_core.get());
        op.setArguments({source()});
        QVERIFY(op.performOperation());
        xml = op.toXml().toString();
    }

    InstallIconsOperation restored(m_core.get());
    QVERIFY(restored.fromXml(xml));
    QVERIFY2(restored.undoOperation(), qPrintable(restored.errorString()));
    QCOMPARE(treeOf(source()), tree);
    QCOMPARE(treeOf(icons()), (QMap<QString, QByteArray> {{"hicolor/scalable/apps/app.svg", "old"}}));
}

void tst_InstallIconsOperation::undoReportsProblems()
{
    QVERIFY(makeTree(source(), {{"new/app.png", "icon"}}));
    InstallIconsOperation op(m_core.get());
    op.setArguments({source()});
    QVERIFY(op.performOperation());
    const QString created = QDir(icons()).filePath("new");
    // A file the operation did not install keeps the created directory from being empty, so undo
    // must not remove it.
    QVERIFY(writeFile(created + "/foreign.png", "someone else's"));

    // Both expectations must be set before the undo. Qt Test fails the test if an announced
    // message does not arrive.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Undo of operation \"InstallIcons\" with arguments .* had "
                                            "some problems\\.$"));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QString("Cannot remove directory \"%1\".").arg(created)));
    QVERIFY(!op.undoOperation());
    QCOMPARE(op.error(), int(UpdateOperation::OperationFailed));
    QCOMPARE(op.errorString(), QString("Cannot remove directory \"%1\".").arg(created));
    // The icon is moved back although the directory could not be removed: one problem does not
    // stop the rest of the undo.
    QCOMPARE(readFile(source() + "/new/app.png"), QByteArray("icon"));
    QCOMPARE(readFile(created + "/foreign.png"), QByteArray("someone else's"));

    // Once the foreign file is gone, a retry finishes what was left.
    QVERIFY(QFile::remove(created + "/foreign.png"));
    // The icon is already back in the source, and the second run must not count that as a problem.
    QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
    QVERIFY(!QFileInfo::exists(created));
    QCOMPARE(readFile(source() + "/new/app.png"), QByteArray("icon"));
}

// The lists are set by hand, without performing. In "files" the third entry has no partner, and
// "backupfiles" holds just half a pair; undo passes over both and still moves the complete pair
// back.
void tst_InstallIconsOperation::damagedLists()
{
    QVERIFY(makeTree(icons(), {{"a.png", "a"}}));
    InstallIconsOperation op(m_core.get());
    op.setArguments({source()});
    op.setValue("files", QStringList {source() + "/a.png", QDir(icons()).filePath("a.png"), "dangling"});
    op.setValue("backupfiles", QStringList {"alone"});
    QVERIFY(op.undoOperation());
    QCOMPARE(readFile(source() + "/a.png"), QByteArray("a"));
}

void tst_InstallIconsOperation::directoryChoice()
{
    // A plain file where a directory is needed: "plain/share" cannot be created, so the first
    // entry of the search path is unusable and the second is taken.
    QVERIFY(writeFile(m_dir->filePath("plain"), "x"));
    m_environment->set("XDG_DATA_DIRS", m_dir->filePath("plain/share") + ":" + m_dir->filePath("second"));
    InstallIconsOperation op(m_core.get());
    QCOMPARE(op.targetDirectory(), m_dir->filePath("second/icons"));
    QVERIFY(QDir(m_dir->filePath("second/icons")).isEmpty());

    // Once chosen, the directory stays, whatever the environment says later.
    m_environment->set("XDG_DATA_DIRS", m_dir->filePath("third"));
    QCOMPARE(op.targetDirectory(), m_dir->filePath("second/icons"));
    // The new path must not even be tried, since trying would create the directory.
    QVERIFY(!QFileInfo::exists(m_dir->filePath("third")));
}

void tst_InstallIconsOperation::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("text");

    QTest::newRow("none")
        << QStringList()
        << "Invalid arguments in InstallIcons: 0 arguments given, 1 or 2 arguments expected in "
           "the form: <source path> [vendor prefix].";
    QTest::newRow("three")
        << QStringList {"a", "b", "c"}
        << "Invalid arguments in InstallIcons: 3 arguments given, 1 or 2 arguments expected in "
           "the form: <source path> [vendor prefix].";
    QTest::newRow("empty source") << QStringList {""}
                                  << "Invalid Argument: source directory must not be empty.";
    // A slash in the prefix could lead the renamed file out of the icon directory. "@SOURCE@"
    // stands in for the source path, because Qt Test calls the data function before init() has
    // made the directory.
    QTest::newRow("prefix with a slash")
        << QStringList {"@SOURCE@", "../../bin/x"}
        << "Invalid Argument: vendor prefix \"../../bin/x\" is no file name.";
}

void tst_InstallIconsOperation::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, text);
    // The source exists in every row, so a missing directory cannot be the cause of the error.
    QVERIFY(makeTree(source(), {{"app.png", "icon"}}));
    arguments.replaceInStrings("@SOURCE@", source());

    InstallIconsOperation op(m_core.get());
    op.setArguments(arguments);
    QVERIFY(!op.performOperation());
    QCOMPARE(op.error(), int(UpdateOperation::InvalidArguments));
    QCOMPARE(op.errorString(), text);
    // The arguments are checked before anything is moved, so the file is still in the source.
    QCOMPARE(treeOf(source()).size(), 1);
}

QTEST_GUILESS_MAIN(tst_InstallIconsOperation)

#include "tst_installiconsoperation.moc"
