// SPDX-License-Identifier: LGPL-2.1-or-later
// Component operations over the program's own data: default operations for archives and files,
// script hooks and script-added operations, the values put on operations, and run requests.

#include "binarycontent.h"
#include "binarydatabuilder.h"
#include "binaryformatenginehandler.h"
#include "component.h"
#include "errors.h"
#include "init.h"
#include "lib7z_create.h"
#include "packagemanagercore.h"
#include "resourcecollectionmanager.h"
#include "scriptengine.h"
#include "update.h"
#include "updateoperation.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "filetestutils.h"

using namespace Ovrin;
using FileTest::writeFile;
using RivoUpdater::UpdateOperation;

namespace {

// Reduces operations to their names in list order, so that a single comparison checks both the
// kinds and their sequence. The pointers are only read and must not be null.
QStringList names(const QList<UpdateOperation *> &operations)
{
    QStringList result;
    for (const UpdateOperation *operation : operations)
        result.append(operation->name());
    return result;
}

// Wraps hand-made package values and a local metadata directory into the update object that
// Component::loadDataFromPackage() takes. Files named in the values, such as licence texts, are
// looked up below that directory under the component's name, as licenseOperation() lays them out.
RivoUpdater::Update package(const QHash<QString, QVariant> &values, const QString &metaDirectory)
{
    RivoUpdater::UpdateInfo info;
    info.data = values;
    return RivoUpdater::Update(PackageSource(QUrl::fromLocalFile(metaDirectory), 1), info);
}

} // namespace

// Two lifetimes meet here: the archives and the registered resources are made once in
// initTestCase() and shared, while init() gives each test function, and each row of a data-driven
// one, an empty target directory. Tests may therefore write into m_target freely but must leave
// m_dir and the registered collections alone.
class tst_ComponentOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void archivesOfData();
    void defaultOperations();
    void performedIntoTarget();
    void checksumFiles_data();
    void checksumFiles();
    void licenseOperation();
    void manualCreation();
    void createdOnce();
    void hooks();
    void failingHook();
    void scriptForms();
    void unknownOperationWithoutGui();
    void createOperationForms();
    void substitutionAtCreation();
    void pathsOutsideTheData_data();
    void pathsOutsideTheData();
    void downloadableArchives();
    void hostileDownloadableArchives();
    void stopProcessRequests();
    void pathsForUninstallation_data();
    void pathsForUninstallation();
    void performedInstallationKeepsOperations();

private:
    Component *toolsComponent(PackageManagerCore *core, const QString &script = QString(),
                              const QHash<QString, QString> &values = {});

    // Holds the sources, the archives and installer.dat for the whole run; it is removed with its
    // content when the test object is destroyed.
    QTemporaryDir m_dir;
    // Path of the current m_targetDir. Both are renewed together in init(), so a path kept from an
    // earlier test no longer exists.
    QString m_target;
    std::unique_ptr<QTemporaryDir> m_targetDir;
};

void tst_ComponentOperations::initTestCase()
{
    // The library's log format would hide messages from the test's own handler.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    // init() runs between saving the test's message handler and putting it back.
    // QTest::ignoreMessage() works through that handler, and many tests below depend on it to
    // expect a warning.
    Ovrin::init();
    qInstallMessageHandler(testHandler);
    QVERIFY(m_dir.isValid());

    // The component "tools": two archives, a checksum beside one, a lone checksum and a file.
    const QString sources = m_dir.filePath(QStringLiteral("sources"));
    QVERIFY(QDir().mkpath(sources + QLatin1String("/a")));
    QVERIFY(QDir().mkpath(sources + QLatin1String("/b/sub")));
    QVERIFY(writeFile(sources + QLatin1String("/a/a.txt"), "from A"));
    QVERIFY(writeFile(sources + QLatin1String("/b/sub/b.txt"), "from b"));
    const QString a = m_dir.filePath(QStringLiteral("A.7z"));
    const QString b = m_dir.filePath(QStringLiteral("b.7z"));
    // A.7z is made from a single file and b.7z from a directory, so unpacking them gives a.txt at
    // the top and sub/b.txt one level down. performedIntoTarget() checks exactly these two paths.
    Lib7z::createArchive(a, { sources + QLatin1String("/a/a.txt") }, Lib7z::QTmpFile::No, Lib7z::Compression::Normal);
    Lib7z::createArchive(b, { sources + QLatin1String("/b/sub") }, Lib7z::QTmpFile::No, Lib7z::Compression::Normal);
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("b.7z.sha1")), "0123"));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("notes.sha1")), "notes"));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("readme.txt")), "read me"));

    BinaryDataBuilder builder;
    // The files are added out of order on purpose of the check in archivesOfData(), which expects
    // them sorted by name.
    for (const char *name : { "b.7z", "readme.txt", "A.7z", "notes.sha1", "b.7z.sha1" })
        builder.addResource("tools", m_dir.filePath(QString::fromLatin1(name)));
    // The name "tools2" begins with "tools", so a check that compares only the start of a path
    // without the closing slash would take this resource for one of the component "tools". It is
    // stored as fine.txt, not under its file name.
    builder.addResource("tools2", m_dir.filePath(QStringLiteral("readme.txt")), "fine.txt");
    const QString data = m_dir.filePath(QStringLiteral("installer.dat"));
    builder.writeDataFile(data, AppendedDataCookie);

    QFile file(data);
    QVERIFY(file.open(QIODevice::ReadOnly));
    ResourceCollectionManager manager;
    BinaryContent::readBinaryContent(&file, nullptr, &manager, nullptr, AppendedDataCookie);
    BinaryFormatEngineHandler::instance().registerResources(manager.collections());
}

void tst_ComponentOperations::cleanupTestCase()
{
    // The handler is a single instance that outlives the test object, so the collections are
    // dropped here, before m_dir removes the data file they were read from.
    BinaryFormatEngineHandler::instance().clear();
}

void tst_ComponentOperations::init()
{
    // The new directory is created before reset() destroys the old one, so the two paths differ
    // and nothing from the previous test or data row can be found in the new target.
    m_targetDir.reset(new QTemporaryDir);
    QVERIFY(m_targetDir->isValid());
    m_target = m_targetDir->path();
}

// Builds the component most tests start from. TargetDir is set before any operation is made,
// because placeholders are replaced at creation; the name selects the registered data. The given
// values are in place before the script is loaded. The component is handed to the core, and the
// tests do not delete it. An empty script name means no script.
Component *tst_ComponentOperations::toolsComponent(PackageManagerCore *core, const QString &script,
                                                   const QHash<QString, QString> &values)
{
    core->setValue(QStringLiteral("TargetDir"), m_target);
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), QStringLiteral("tools"));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        component->setValue(it.key(), it.value());
    core->appendRootComponent(component);
    if (!script.isEmpty())
        component->loadComponentScript(QFINDTESTDATA(QStringLiteral("data/") + script));
    return component;
}

void tst_ComponentOperations::archivesOfData()
{
    PackageManagerCore core;
    Component *tools = toolsComponent(&core);
    QCOMPARE(tools->archives(),
             QStringList({ QStringLiteral("installer://tools/A.7z"), QStringLiteral("installer://tools/b.7z"),
                           QStringLiteral("installer://tools/b.7z.sha1"),
                           QStringLiteral("installer://tools/notes.sha1"),
                           QStringLiteral("installer://tools/readme.txt") }));
    // The Qt property has to give the same list as the getter, since scripts read the component
    // through its properties.
    QCOMPARE(tools->property("archives").toStringList(), tools->archives());

    // A component without any registered data has no archives but still gets one operation,
    // MinimumProgress, when its operations are created.
    Component nothing(&core);
    nothing.setValue(QStringLiteral("Name"), QStringLiteral("absent"));
    QVERIFY(nothing.archives().isEmpty());
    QCOMPARE(names(nothing.operations()), QStringList(QStringLiteral("MinimumProgress")));
}

void tst_ComponentOperations::defaultOperations()
{
    PackageManagerCore core;
    Component *tools = toolsComponent(&core);
    const QList<UpdateOperation *> operations = tools->operations();
    // Five files give four operations: each .7z becomes an Extract into the target directory, and
    // the other files become a Copy to the target under their own name. b.7z.sha1 lies beside b.7z
    // and gets none, while notes.sha1 has no such neighbour and is copied like any file.
    // MinimumProgress closes the list.
    QCOMPARE(names(operations), QStringList({ QStringLiteral("Extract"), QStringLiteral("Extract"),
                                              QStringLiteral("Copy"), QStringLiteral("Copy"),
                                              QStringLiteral("MinimumProgress") }));
    QCOMPARE(operations.at(0)->arguments(), QStringList({ QStringLiteral("installer://tools/A.7z"), m_target }));
    QCOMPARE(operations.at(1)->arguments(), QStringList({ QStringLiteral("installer://tools/b.7z"), m_target }));
    QCOMPARE(operations.at(2)->arguments(), QStringList({ QStringLiteral("installer://tools/notes.sha1"),
                                                          m_target + QLatin1String("/notes.sha1") }));
    QCOMPARE(operations.at(3)->arguments(), QStringList({ QStringLiteral("installer://tools/readme.txt"),
                                                          m_target + QLatin1String("/readme.txt") }));
    for (const UpdateOperation *operation : operations) {
        QCOMPARE(operation->value(QStringLiteral("component")).toString(), QStringLiteral("tools"));
        // For operations that are not elevated the value "admin" is absent, not set to false, so
        // code that asks hasValue() sees the difference.
        QVERIFY(!operation->hasValue(QStringLiteral("admin")));
    }
    QVERIFY(operations.last()->arguments().isEmpty());
    QVERIFY(tools->operationsCreatedSuccessfully());
}

void tst_ComponentOperations::performedIntoTarget()
{
    PackageManagerCore core;
    Component *tools = toolsComponent(&core);
    const QList<UpdateOperation *> operations = tools->operations();
    for (UpdateOperation *operation : operations) {
        // backup() comes before performOperation() for each operation, so that it can record the
        // state it is about to change.
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
    }
    QVERIFY(QFileInfo(m_target + QLatin1String("/a.txt")).isFile());
    QVERIFY(QFileInfo(m_target + QLatin1String("/sub/b.txt")).isFile());
    QFile readme(m_target + QLatin1String("/readme.txt"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    QCOMPARE(readme.readAll(), QByteArray("read me"));
    // The checksum beside its archive got no operation, so it must not turn up in the target
    // either.
    QVERIFY(!QFileInfo::exists(m_target + QLatin1String("/b.7z.sha1")));
}

void tst_ComponentOperations::checksumFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("skipped");

    QTest::newRow("beside its archive") << QStringLiteral("data.7z.sha1") << true;
    QTest::newRow("alone") << QStringLiteral("alone.sha1") << false;
    // The suffix is compared with its case: "data.7z.SHA1" is an ordinary file here, although
    // data.7z exists beside it.
    QTest::newRow("upper-case suffix") << QStringLiteral("data.7z.SHA1") << false;
    // Taking off ".sha1" leaves "dir", which exists but is a directory. Only a file counts as the
    // archive that a checksum belongs to.
    QTest::newRow("sibling is a directory") << QStringLiteral("dir.sha1") << false;
}

// The two creation functions report nothing back here, so the warning tells the cases apart: QTest
// fails the test when a message announced with ignoreMessage() does not arrive. Each announcement
// covers one message, hence one before each call.
void tst_ComponentOperations::checksumFiles()
{
    QFETCH(QString, file);
    QFETCH(bool, skipped);

    // Local files: a path that the rule does not skip reaches the path step, which refuses it.
    const QString directory = m_targetDir->filePath(QStringLiteral("files"));
    QVERIFY(QDir().mkpath(directory + QLatin1String("/dir")));
    QVERIFY(writeFile(directory + QLatin1String("/data.7z"), "x"));
    QVERIFY(writeFile(directory + QLatin1Char('/') + file, "sum"));

    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("sums"));
    if (!skipped)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not creating operations for")));
    // The file is no archive, so this entry point passes it on to the same handling as
    // createOperationsForPath(), and both calls must come to the same decision.
    component.createOperationsForArchive(directory + QLatin1Char('/') + file);
    if (!skipped)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not creating operations for")));
    component.createOperationsForPath(directory + QLatin1Char('/') + file);
}

void tst_ComponentOperations::licenseOperation()
{
    const QString meta = m_targetDir->filePath(QStringLiteral("meta"));
    QVERIFY(QDir().mkpath(meta + QLatin1String("/tools")));
    // The two bytes are one letter in UTF-8. Read in a one-byte encoding they would become two
    // characters, and the comparison with QString::fromUtf8() below would fail.
    QVERIFY(writeFile(meta + QLatin1String("/tools/license.txt"), "Licence text \xc3\xa9"));
    QVERIFY(writeFile(meta + QLatin1String("/tools/other.txt"), "Other"));

    PackageManagerCore core;
    core.setValue(QStringLiteral("TargetDir"), m_target);
    auto *tools = new Component(&core);
    // "Licenses" maps a licence's title to its file name. The operation made from it is keyed the
    // other way: its "licenses" value maps the file name to the text that was read, so "Main"
    // leads to "license.txt" and that to the text.
    tools->loadDataFromPackage(package(
        { { QStringLiteral("Name"), QStringLiteral("tools") },
          { QStringLiteral("Licenses"), QHash<QString, QVariant>({ { QStringLiteral("Main"), QStringLiteral("license.txt") },
                                                                    { QStringLiteral("More"), QStringLiteral("other.txt") } }) } },
        meta));
    core.appendRootComponent(tools);

    const QList<UpdateOperation *> operations = tools->operations();
    // Two Extract, two Copy and MinimumProgress from the data make five; the License operation
    // comes after them as the sixth.
    QCOMPARE(operations.count(), 6);
    UpdateOperation *license = operations.last();
    QCOMPARE(license->name(), QStringLiteral("License"));
    QCOMPARE(operations.at(4)->name(), QStringLiteral("MinimumProgress"));
    QCOMPARE(license->value(QStringLiteral("component")).toString(), QStringLiteral("tools"));
    // The texts travel in the value "licenses", not in the arguments, so the operation can write
    // them without the metadata directory.
    QVERIFY(license->arguments().isEmpty());
    const QVariantMap texts = license->value(QStringLiteral("licenses")).toMap();
    QCOMPARE(texts.value(QStringLiteral("license.txt")).toString(), QString::fromUtf8("Licence text \xc3\xa9"));
    QCOMPARE(texts.value(QStringLiteral("other.txt")).toString(), QStringLiteral("Other"));
    QCOMPARE(texts.count(), 2);

    QVERIFY(license->performOperation());
    QVERIFY(QFileInfo(m_target + QLatin1String("/Licenses/license.txt")).isFile());
}

void tst_ComponentOperations::manualCreation()
{
    PackageManagerCore core;
    Component *tools = toolsComponent(&core, QStringLiteral("forms.qs"), { { QStringLiteral("Manual"), QStringLiteral("yes") } });
    QVERIFY(!tools->autoCreateOperations());
    QVERIFY(!tools->property("autoCreateOperations").toBool());
    // With automatic creation off the list stays empty; not even MinimumProgress is added.
    QVERIFY(tools->operations().isEmpty());

    tools->addOperation(QStringLiteral("Mkdir"), { QStringLiteral("@TargetDir@/own") });
    QCOMPARE(names(tools->operations()), QStringList(QStringLiteral("Mkdir")));

    tools->setProperty("autoCreateOperations", true);
    // Asking for the operations while automatic creation was off did not count as creating them.
    // Once it is on, the next request adds the five built-in ones to the Mkdir already there: 1 +
    // 5 = 6.
    QCOMPARE(names(tools->operations()).count(), 6);
}

void tst_ComponentOperations::createdOnce()
{
    PackageManagerCore core;
    Component *tools = toolsComponent(&core, QStringLiteral("hooks.qs"));
    const QList<UpdateOperation *> first = tools->operations();
    // This compares pointers: the second request must return the very same objects, not new ones
    // with equal content.
    QCOMPARE(tools->operations(), first);

    tools->addOperation(QStringLiteral("Mkdir"), { QStringLiteral("@TargetDir@/late") });
    const QList<UpdateOperation *> second = tools->operations();
    // An operation added after creation goes to the end, behind MinimumProgress, and does not
    // start the creation again.
    QCOMPARE(second.count(), first.count() + 1);
    QCOMPARE(second.mid(0, first.count()), first);
    QCOMPARE(second.last()->arguments(), QStringList(m_target + QLatin1String("/late")));

    // A later explicit call adds the built-in operations again, but no second MinimumProgress.
    tools->createOperations();
    QCOMPARE(names(tools->operations()).count(QStringLiteral("MinimumProgress")), 1);
}

void tst_ComponentOperations::hooks()
{
    PackageManagerCore core;
    Component *tools = toolsComponent(&core, QStringLiteral("hooks.qs"));

    tools->beginInstallation();
    QCOMPARE(tools->value(QStringLiteral("Began")), QStringLiteral("yes"));

    const QList<UpdateOperation *> operations = tools->operations();
    // Against the default list, the script adds a Mkdir at the front and replaces the Extract of
    // b.7z by another Mkdir in the same place. A.7z and the two copied files still take the
    // built-in way, so overriding the hook for one archive leaves the others alone.
    QCOMPARE(names(operations), QStringList({ QStringLiteral("Mkdir"), QStringLiteral("Extract"),
                                              QStringLiteral("Mkdir"), QStringLiteral("Copy"),
                                              QStringLiteral("Copy"), QStringLiteral("MinimumProgress") }));
    QCOMPARE(operations.at(0)->arguments(), QStringList(m_target + QLatin1String("/early")));
    QCOMPARE(operations.at(1)->arguments().first(), QStringLiteral("installer://tools/A.7z"));
    QCOMPARE(operations.at(2)->arguments(), QStringList(m_target + QLatin1String("/instead-of-b")));

    // A script call of the hook outside its own function runs the script's function.
    tools->createOperationsForArchive(QStringLiteral("installer://tools/b.7z"));
    QCOMPARE(tools->operations().last()->arguments(), QStringList(m_target + QLatin1String("/instead-of-b")));

    // The page validator.
    QVERIFY(tools->validatePage());
    tools->setValidatorCallbackName(QStringLiteral("validate"));
    QVERIFY(!tools->validatePage());
    tools->setValue(QStringLiteral("Valid"), QStringLiteral("yes"));
    QVERIFY(tools->validatePage());
    tools->setValidatorCallbackName(QStringLiteral("returnsNothing"));
    QVERIFY(!tools->validatePage());
    tools->setValidatorCallbackName(QStringLiteral("noSuchFunction"));
    QVERIFY(!tools->validatePage());

    // What the script sees of the component.
    const QJSValue seen = core.componentScriptEngine()->callScriptMethod(tools->scriptContext(),
                                                                         QStringLiteral("scriptInterface"));
    QCOMPARE(seen.toString(), QStringLiteral("true|false|5|false|false||d|false|true"));
    QVERIFY(!tools->isEnabled());

    QCOMPARE(core.componentScriptEngine()->callScriptMethod(tools->scriptContext(), QStringLiteral("autoDepends"))
                 .toString(),
             QStringLiteral("true|false"));
}

void tst_ComponentOperations::failingHook()
{
    PackageManagerCore core;
    Component *tools = toolsComponent(&core, QStringLiteral("forms.qs"), { { QStringLiteral("FailHook"), QStringLiteral("yes") } });
    try {
        // An error thrown by a script's hook must come out of operations() as an Error that
        // carries the script's message, not as an empty list.
        tools->operations();
        QFAIL("no error");
    } catch (const Error &error) {
        QVERIFY2(error.message().contains(QStringLiteral("hook failed")), qPrintable(error.message()));
    }

    // Without the failure the script's createOperations hands over to the built-in work.
    tools->setValue(QStringLiteral("FailHook"), QStringLiteral("no"));
    // Exactly five shows that the failed attempt neither left operations behind nor counted as
    // done, so a later request can still create them.
    QCOMPARE(tools->operations().count(), 5);
}

void tst_ComponentOperations::scriptForms()
{
    PackageManagerCore core;
    Component *tools = toolsComponent(&core, QStringLiteral("forms.qs"), { { QStringLiteral("Manual"), QStringLiteral("yes") } });
    // The message has to be announced before the script runs, because the script's call with the
    // unknown name prints it at once.
    QTest::ignoreMessage(QtWarningMsg, "Error: Operation NoSuchOperation does not exist.");
    const QJSValue result = core.componentScriptEngine()->callScriptMethod(tools->scriptContext(), QStringLiteral("addForms"));
    QVERIFY(result.toBool());

    const QList<UpdateOperation *> operations = tools->operations();
    // The list holds only what the script added, in call order. The MinimumProgress in fourth
    // place is the script's own, since automatic creation is off. The unknown operation leaves no
    // entry.
    QCOMPARE(names(operations), QStringList({ QStringLiteral("Copy"), QStringLiteral("Copy"),
                                              QStringLiteral("Execute"), QStringLiteral("MinimumProgress"),
                                              QStringLiteral("Mkdir") }));
    QCOMPARE(operations.at(0)->arguments(), QStringList({ QStringLiteral("one"), QStringLiteral("two") }));
    QCOMPARE(operations.at(1)->arguments(), operations.at(0)->arguments());
    // A comma inside an argument does not split it: "y,z" arrives as one argument between "x" and
    // "w".
    QCOMPARE(operations.at(2)->arguments(),
             QStringList({ QStringLiteral("x"), QStringLiteral("y,z"), QStringLiteral("w") }));
    QVERIFY(operations.at(3)->arguments().isEmpty());
    QCOMPARE(operations.at(4)->arguments(), QStringList(m_target + QLatin1String("/elevated")));
    QCOMPARE(operations.at(4)->value(QStringLiteral("admin")).toBool(), true);
    for (int i = 0; i < 4; ++i)
        QVERIFY(!operations.at(i)->hasValue(QStringLiteral("admin")));
    // Without anybody to ask, the unknown name fails the creation.
    QVERIFY(!tools->operationsCreatedSuccessfully());
}

void tst_ComponentOperations::unknownOperationWithoutGui()
{
    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("c"));
    QTest::ignoreMessage(QtWarningMsg, "Error: Operation Missing does not exist.");
    QVERIFY(!component.addOperation(QStringLiteral("Missing"), { QStringLiteral("a") }));
    QVERIFY(!component.operationsCreatedSuccessfully());
    // The failed call added nothing. The one operation is the MinimumProgress that this request
    // creates.
    QCOMPARE(component.operations().count(), 1);
    // The empty name sits between the two spaces of the message, so both of them are needed for
    // the text to match.
    QTest::ignoreMessage(QtWarningMsg, "Error: Operation  does not exist.");
    QVERIFY(!component.createOperation(QString()));
}

void tst_ComponentOperations::createOperationForms()
{
    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("c"));

    // The form with separate strings takes up to a fixed number of arguments. Of the two blanks in
    // the middle, a null string and an empty one, a single blank is passed on, so four strings
    // become three arguments. The caller owns the result.
    std::unique_ptr<UpdateOperation> separate(component.createOperation(
        QStringLiteral("Execute"), QStringLiteral("a"), QString(), QStringLiteral(""), QStringLiteral("d")));
    QVERIFY(separate);
    QCOMPARE(separate->arguments(), QStringList({ QStringLiteral("a"), QString(), QStringLiteral("d") }));
    QCOMPARE(separate->value(QStringLiteral("component")).toString(), QStringLiteral("c"));

    std::unique_ptr<UpdateOperation> deletion(component.createOperation(QStringLiteral("Delete"), { QStringLiteral("/x") }));
    QVERIFY(deletion);
    // A Delete is marked at creation so that it is not undone. The Execute above has no
    // "performUndo" value at all, which is different from having it set to true.
    QCOMPARE(deletion->value(QStringLiteral("performUndo")), QVariant(false));
    QVERIFY(!separate->hasValue(QStringLiteral("performUndo")));

    // Created operations are not added to the list.
    QCOMPARE(component.operations().count(), 1);

    QVERIFY(component.addElevatedOperation(QStringLiteral("Mkdir"), { QStringLiteral("/y") }));
    // The request for operations() above already added MinimumProgress, so the elevated Mkdir is
    // the last entry and not the first.
    QCOMPARE(component.operations().last()->value(QStringLiteral("admin")).toBool(), true);
}

void tst_ComponentOperations::substitutionAtCreation()
{
    PackageManagerCore core;
    core.setValue(QStringLiteral("Where"), QStringLiteral("first"));
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("c"));
    // The placeholder is replaced when the operation is added. "Where" is "first" at that moment,
    // so the argument is fixed as "/tmp/first", and the later change to "second" has no effect on
    // it.
    QVERIFY(component.addOperation(QStringLiteral("Mkdir"), { QStringLiteral("/tmp/@Where@") }));
    core.setValue(QStringLiteral("Where"), QStringLiteral("second"));
    QCOMPARE(component.operations().first()->arguments(), QStringList(QStringLiteral("/tmp/first")));
}

void tst_ComponentOperations::pathsOutsideTheData_data()
{
    QTest::addColumn<QString>("path");

    // The file exists and can be read, but it is not part of the component's registered data.
    // initTestCase() has already run when the rows are built, so m_dir holds it.
    QTest::newRow("local file") << m_dir.filePath(QStringLiteral("readme.txt"));
    QTest::newRow("other component") << QStringLiteral("installer://tools2/fine.txt");
    QTest::newRow("longer name") << QStringLiteral("installer://toolsX/readme.txt");
    QTest::newRow("up and out") << QStringLiteral("installer://tools/../tools2/fine.txt");
    // The path would still end inside the component's own data, yet it is refused: a dot segment
    // is not accepted even where it is harmless.
    QTest::newRow("dot segment") << QStringLiteral("installer://tools/./readme.txt");
}

void tst_ComponentOperations::pathsOutsideTheData()
{
    QFETCH(QString, path);
    PackageManagerCore core;
    Component *tools = toolsComponent(&core);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not creating operations for")));
    tools->createOperationsForPath(path);
    // Automatic creation is switched off before the list is read. Otherwise the five built-in
    // operations would fill it and hide whether the path above had added one.
    tools->setAutoCreateOperations(false);
    QVERIFY(tools->operations().isEmpty());
}

void tst_ComponentOperations::downloadableArchives()
{
    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("c"));
    component.setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
    QTest::ignoreMessage(QtDebugMsg, "addDownloadable \"data.7z\"");
    component.addDownloadableArchive(QStringLiteral("data.7z"));
    QTest::ignoreMessage(QtDebugMsg, "addDownloadable \"data.7z\"");
    component.addDownloadableArchive(QStringLiteral("data.7z"));
    // The version is put directly before the name without a separator, and adding the same archive
    // twice keeps both entries. The debug message shows the name without the prefix.
    QCOMPARE(component.downloadableArchives(), QStringList({ QStringLiteral("1.0data.7z"), QStringLiteral("1.0data.7z") }));
    // Removal takes the same version prefix.
    component.removeDownloadableArchive(QStringLiteral("1.0data.7z"));
    // The prefix is added to the given name again, making "1.01.0data.7z", which matches nothing,
    // so both entries stay.
    QCOMPARE(component.downloadableArchives().count(), 2);
    component.removeDownloadableArchive(QStringLiteral("data.7z"));
    // One removal takes out every equal entry, here both of them.
    QVERIFY(component.downloadableArchives().isEmpty());
}

void tst_ComponentOperations::hostileDownloadableArchives()
{
    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("c"));
    // The version becomes part of the stored name, so the check has to cover it as well: here the
    // joined text would be "1.0/..data.7z", though the archive name alone is fine.
    component.setValue(QStringLiteral("Version"), QStringLiteral("1.0/.."));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not adding the downloadable archive")));
    component.addDownloadableArchive(QStringLiteral("data.7z"));
    // An empty version removes the prefix, so each refusal below is due to the archive name
    // itself.
    component.setValue(QStringLiteral("Version"), QString());
    for (const QString &name : { QStringLiteral("../data.7z"), QStringLiteral(".."), QStringLiteral("/abs.7z") }) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not adding the downloadable archive")));
        component.addDownloadableArchive(name);
    }
    QVERIFY(component.downloadableArchives().isEmpty());
}

void tst_ComponentOperations::stopProcessRequests()
{
    PackageManagerCore core;
    Component *tools = toolsComponent(&core, QStringLiteral("forms.qs"));
    // One of the paths the script registers lies outside the target. It is refused with this
    // warning, and only the "cache" directory remains in the list below.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not registering.*outside")));
    QVERIFY(core.componentScriptEngine()->callScriptMethod(tools->scriptContext(), QStringLiteral("requests")).toBool());
    QCOMPARE(tools->stopProcessForUpdateRequests(), QStringList({ QStringLiteral("tool"), QStringLiteral("other") }));
    QCOMPARE(tools->pathsForUninstallation(), (QList<QPair<QString, bool>>({ { m_target + QLatin1String("/cache"), false } })));
    // No version is set on this component, so the name is stored without a prefix.
    QCOMPARE(tools->downloadableArchives(), QStringList(QStringLiteral("data.7z")));

    tools->addStopProcessForUpdateRequest(QStringLiteral("tool"));
    // "tool" is already listed when it is added again, and a single call with false must still
    // leave no trace of it.
    tools->setStopProcessForUpdateRequest(QStringLiteral("tool"), false);
    QCOMPARE(tools->stopProcessForUpdateRequests(), QStringList(QStringLiteral("other")));
    tools->removeStopProcessForUpdateRequest(QStringLiteral("other"));
    QVERIFY(tools->stopProcessForUpdateRequests().isEmpty());
}

void tst_ComponentOperations::pathsForUninstallation_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("inside") << QStringLiteral("@TargetDir@/cache") << true;
    QTest::newRow("the target itself") << QStringLiteral("@TargetDir@") << true;
    // The directory "a" does not exist; the path is reduced to "@TargetDir@/b", which is inside.
    QTest::newRow("inside after up") << QStringLiteral("@TargetDir@/a/../b") << true;
    QTest::newRow("up and out") << QStringLiteral("@TargetDir@/../elsewhere") << false;
    // With a target of "/t" this gives "/t-other/x". It begins with the same characters but is a
    // different directory, so the comparison needs the slash after the target.
    QTest::newRow("sibling with the same prefix") << QStringLiteral("@TargetDir@-other/x") << false;
    // Read as text the path is inside the target, but "link" points to the directory beside it.
    // The decision has to follow links.
    QTest::newRow("through a link") << QStringLiteral("@TargetDir@/link/file") << false;
    // Shortened as text this would be "@TargetDir@/x" and look acceptable. The file system follows
    // "deep" to outside/one/two first, so ".." is outside/one and the path means outside/one/x.
    // Links must be resolved before ".." is taken off.
    QTest::newRow("up through a link") << QStringLiteral("@TargetDir@/deep/../x") << false;
    QTest::newRow("relative") << QStringLiteral("cache") << false;
    QTest::newRow("root") << QStringLiteral("/") << false;
}

void tst_ComponentOperations::pathsForUninstallation()
{
    QFETCH(QString, path);
    QFETCH(bool, accepted);

    const QString outside = m_targetDir->filePath(QStringLiteral("outside"));
    // The target is a subdirectory here, so that "outside" can stand beside it and both are
    // removed together after the test.
    const QString target = m_targetDir->filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(outside + QLatin1String("/one/two")));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(QFile::link(outside, target + QLatin1String("/link")));
    // "deep" leads to outside/one/two, so its parent is outside the target.
    QVERIFY(QFile::link(outside + QLatin1String("/one/two"), target + QLatin1String("/deep")));

    PackageManagerCore core;
    core.setValue(QStringLiteral("TargetDir"), target);
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("c"));
    if (!accepted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not registering")));
    component.registerPathForUninstallation(path, true);
    QCOMPARE(component.pathsForUninstallation().count(), accepted ? 1 : 0);
    if (accepted) {
        const QString stored = component.pathsForUninstallation().first().first;
        // The stored path has its placeholder replaced. The added slash keeps a sibling with the
        // same beginning from passing this check.
        QVERIFY2(stored == target || stored.startsWith(target + QLatin1Char('/')), qPrintable(stored));
        QVERIFY(component.pathsForUninstallation().first().second);
    }

    // Without a target directory nothing is accepted.
    PackageManagerCore bare;
    // No TargetDir is set on this core, so there is nothing a path could be inside of, and even an
    // absolute path is refused.
    Component other(&bare);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not registering")));
    other.registerPathForUninstallation(target + QLatin1String("/x"));
    QVERIFY(other.pathsForUninstallation().isEmpty());
}

void tst_ComponentOperations::performedInstallationKeepsOperations()
{
    PackageManagerCore core;
    QList<UpdateOperation *> operations;
    {
        Component component(&core);
        component.setValue(QStringLiteral("Name"), QStringLiteral("c"));
        operations = component.operations();
        QCOMPARE(operations.count(), 1);
        // This must happen before the scope ends: the component's destructor runs at the closing
        // brace, and the call makes it leave the operations alone.
        component.markAsPerformedInstallation();
    }
    // The component no longer owns them: they are still usable.
    QCOMPARE(operations.first()->name(), QStringLiteral("MinimumProgress"));
    // With ownership given up by the component, the test has to delete the operations itself.
    qDeleteAll(operations);
}

// The main function creates an application object without a GUI, which is why an unknown operation
// cannot be put to a user and simply fails. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ComponentOperations)

#include "tst_componentoperations.moc"
