// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"
#include "repositorytestutils.h"

#include "component.h"
#include "scriptengine.h"
#include "componentmodel.h"
#include "constants.h"
#include "localpackagehub.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packagemanagerproxyfactory.h"
#include "repository.h"
#include "settings.h"
#include "testhttpserver.h"
#include "update.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Ovrin::Component;
using Ovrin::MessageBoxHandler;
using Ovrin::PackageManagerCore;
using Ovrin::PackageManagerCorePrivate;
using Ovrin::PackageSource;
using RivoUpdater::LocalPackage;

namespace {

using Fields = QList<QPair<QByteArray, QByteArray>>;

// Builds component trees with PackageManagerCore in its installer, package manager and updater
// modes and compares parents, check states, versions, signals and errors with what a small
// described repository should give. Tests list packages as data, writeRepository turns them into
// an Updates.xml directory, and an Engine takes these directories as its package sources.
// Engine::build then fetches the packages and hands them, with a hash of installed ones, to
// fetchPackagesTree. The message box hook and the log handler are process-wide, so their recorders
// must live around the build they observe. Everything on disk lies in a temporary directory that
// init() makes anew before each test.
struct Package
{
    QByteArray name;
    QByteArray version;
    // Names and values go into the XML as they stand, so markup characters must already be
    // escaped, as in "auto2-&gt;=1.0".
    Fields fields;
};

// One repository directory: its Updates.xml, and the scripts of its packages.
QString writeRepository(const QString &directory, const QList<Package> &packages,
                        const QHash<QString, QByteArray> &scripts = {})
{
    QByteArray xml = "<Updates>\n<ApplicationName>MyApp</ApplicationName>\n<ApplicationVersion>1.0</ApplicationVersion>\n";
    for (const Package &package : packages) {
        xml += "<PackageUpdate><Name>" + package.name + "</Name><Version>" + package.version + "</Version>";
        // A package without its own ReleaseDate gets 2024-01-01, the same day installed() uses by
        // default. So a test that gives no dates never has a release later than the installed
        // package's last update.
        bool hasDate = false;
        for (const auto &field : package.fields) {
            xml += '<' + field.first + '>' + field.second + "</" + field.first + '>';
            hasDate = hasDate || field.first == "ReleaseDate";
        }
        if (!hasDate)
            xml += "<ReleaseDate>2024-01-01</ReleaseDate>";
        xml += "</PackageUpdate>\n";
    }
    xml += "</Updates>\n";
    FileTest::writeFile(directory + QLatin1String("/Updates.xml"), xml);
    // The hash key is the package name and becomes a subdirectory, so the script of "a.b.c" lands
    // in a.b.c/script.qs. The tests also give such a package a Script field with that file name.
    for (auto it = scripts.cbegin(); it != scripts.cend(); ++it)
        FileTest::writeFile(directory + QLatin1Char('/') + it.key() + QLatin1String("/script.qs"), it.value());
    return directory;
}

// Makes the record of an installed package, with title equal to name and one date for both
// installation and last update. The last update date matters in the update tests, where it is
// weighed against the ReleaseDate of the offered package.
LocalPackage installed(const QString &name, const QString &version, const QDate &lastUpdate = QDate(2024, 1, 1))
{
    LocalPackage package;
    package.name = name;
    package.title = name;
    package.version = version;
    package.lastUpdateDate = lastUpdate;
    package.installDate = lastUpdate;
    package.checkable = true;
    return package;
}

// Keeps the order of the list, so a comparison with a literal list also fixes the order of the
// components. Where the order is of no interest the caller sorts first, as updaterList does.
QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

// An engine of the mode whose package sources are the given repository directories.
struct Engine
{
    // The marker selects the mode of the core. Nothing is fetched here, so a test can still attach
    // signal spies between construction and build().
    explicit Engine(qint64 marker, const QStringList &repositories) : core(marker)
    {
        d = PackageManagerCorePrivate::get(&core);
        // The same name as the ApplicationName that writeRepository puts into each Updates.xml;
        // keep the two in step.
        d->m_localPackageHub->setApplicationName(QStringLiteral("MyApp"));
        for (const QString &repository : repositories)
            d->m_remotePackageSources.insert(PackageSource(QUrl::fromLocalFile(repository), 1));
    }

    // False means either that no package was fetched, in which case fetchPackagesTree is not
    // called at all, or that the tree could not be built. Tests that expect false therefore look
    // at status() too. The packages are asked for again on each call, so one engine can build
    // repeatedly.
    bool build(const PackageManagerCore::LocalPackagesHash &locals = {})
    {
        const QList<RivoUpdater::Update *> packages = d->remotePackages();
        return !packages.isEmpty() && core.fetchPackagesTree(packages, locals);
    }

    PackageManagerCore core;
    // Obtained from core and not owned here. It gives the tests access to internals such as
    // componentsToReplace() and the updater lists.
    PackageManagerCorePrivate *d;
};

// Boxes answer through the hook; their identifiers and titles are kept.
struct BoxRecorder
{
    BoxRecorder()
    {
        // The hook captures this, so the recorder must stay where it is while the hook is set.
        // Each box is answered with Ok, and its entry reads like "Error/Unresolved dependencies":
        // identifier, slash, window title.
        MessageBoxHandler::setShowHook([this](QMessageBox *box, const QString &identifier) {
            boxes.append(identifier + QLatin1Char('/') + box->windowTitle());
            return QMessageBox::Ok;
        });
    }
    // Takes the hook away before boxes is destroyed; a later message box would otherwise call into
    // a dead object.
    ~BoxRecorder() { MessageBoxHandler::setShowHook({}); }
    QStringList boxes;
};

// Collects the warnings of the component checker while it lives, with the checker switched on.
class CheckerWarnings
{
public:
    // The state lives in statics because a Qt message handler is a plain function without a user
    // pointer. Only one instance may live at a time: a second one would store handle() itself as
    // the previous handler, and forwarding would then recurse without end.
    CheckerWarnings()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("kvn.componentChecker.warning=true"));
        previous() = qInstallMessageHandler(&CheckerWarnings::handle);
    }
    // Restores the handler that was active before and drops the filter rules. The recorded lines
    // are cleared as well, so a test must read or copy them while the object lives.
    ~CheckerWarnings()
    {
        qInstallMessageHandler(previous());
        QLoggingCategory::setFilterRules(QString());
        lines().clear();
    }
    static QStringList &lines()
    {
        static QStringList recorded;
        return recorded;
    }

private:
    // Keeps only warnings of the checker's category and passes the rest to the previous handler,
    // so other messages still reach the normal test output. The category is compared by content,
    // since it is a C string.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && qstrcmp(context.category, "kvn.componentChecker") == 0)
            lines().append(message);
        else if (previous())
            previous()(type, context, message);
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};

} // namespace

// Qt Test runs the private slots as test functions on one object. A slot ending in _data supplies
// the rows for the slot of the same name, and init() runs before each function and each row.
class tst_PackageTree : public QObject
{
    Q_OBJECT

private:
    // Each call writes to a new numbered directory, repo1, repo2 and so on, so several
    // repositories can exist in one test. It needs m_dir, which is null until init() has run.
    QString repository(const QList<Package> &packages, const QHash<QString, QByteArray> &scripts = {})
    {
        return writeRepository(m_dir->path() + QLatin1String("/repo") + QString::number(++m_repositories), packages,
                               scripts);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Not reset by init(), so the numbers go on rising from test to test. That is harmless, as
    // only uniqueness within one directory counts.
    int m_repositories = 0;

private Q_SLOTS:
    void init()
    {
        // The assignment destroys the directory of the previous test, which removes its files from
        // disk.
        m_dir = std::make_unique<QTemporaryDir>();
        // A failure here makes Qt Test skip the test function, so the tests can use m_dir without
        // checking it.
        QVERIFY(m_dir->isValid());
    }

    // Parents from dotted names, roots, a script, default states and display versions.
    void installerTree()
    {
        // There is no package "a.b", so "a.b.c" has to attach to the nearest ancestor that exists,
        // "a". In the same way "x.y" has no "x" above it and becomes a root. The two scripts cover
        // a value set in the constructor and a default state computed by isDefault.
        const QString repo = repository(
            { { "a", "1.0", {} },
              { "a.b.c", "1.1", { { "Script", "script.qs" } } },
              { "x.y", "2.0", { { "Default", "true" } } },
              { "z", "3.0", { { "Default", "script" }, { "Script", "script.qs" } } } },
            { { QStringLiteral("a.b.c"), "function Component() { component.setValue('FromScript', 'yes'); }" },
              { QStringLiteral("z"), "function Component() {}\nComponent.prototype.isDefault = function() { return true; }" } });
        Engine engine(Ovrin::InstallerMarker, { repo });
        // The spies are created before build() because a spy only records signals emitted after
        // its construction.
        QSignalSpy start(&engine.core, &PackageManagerCore::startAllComponentsReset);
        QSignalSpy finish(&engine.core, &PackageManagerCore::finishAllComponentsReset);
        QSignalSpy added(&engine.core, &PackageManagerCore::componentAdded);

        QVERIFY2(engine.build(), qPrintable(engine.core.error()));
        QCOMPARE(engine.core.status(), PackageManagerCore::Success);
        QCOMPARE(start.count(), 1);
        QCOMPARE(finish.count(), 1);
        // Four packages but three signals, the same number as there are roots; "a.b.c" sits below
        // "a".
        QCOMPARE(added.count(), 3);
        // The first argument of the finishing signal carries the root components. Comparing it
        // unsorted also fixes their order.
        const QList<Component *> roots = finish.at(0).at(0).value<QList<Component *>>();
        QCOMPARE(names(roots), QStringList({ QStringLiteral("a"), QStringLiteral("x.y"), QStringLiteral("z") }));

        Component *abc = engine.core.componentByName(QStringLiteral("a.b.c"));
        QVERIFY(abc);
        QCOMPARE(abc->parentComponent(), engine.core.componentByName(QStringLiteral("a")));
        QCOMPARE(abc->value(QStringLiteral("FromScript")), QStringLiteral("yes"));
        // No Default field leaves a component unchecked. "x.y" is checked through the literal
        // true, and "z" through the answer of its script.
        QCOMPARE(abc->checkState(), Qt::Unchecked);
        QCOMPARE(engine.core.componentByName(QStringLiteral("x.y"))->checkState(), Qt::Checked);
        QCOMPARE(engine.core.componentByName(QStringLiteral("z"))->checkState(), Qt::Checked);
        QCOMPARE(abc->value(QStringLiteral("RemoteDisplayVersion")), QStringLiteral("1.1"));

        // The default model follows the engine's reset.
        QCOMPARE(engine.core.defaultComponentModel()->rowCount(), 0);
        QVERIFY(engine.build());
        QCOMPARE(engine.core.defaultComponentModel()->rowCount(), 3);
    }

    // Package manager: an installed package no repository offers stays, installed and checked;
    // a replacement takes over the installed version of what it replaces.
    void packageManagerTree()
    {
        // "b" replaces the installed "old" and "c" is merely offered. "kept" appears only among
        // the installed packages below, so its component has to be made from the local record.
        const QString repo = repository({ { "b", "2.0", { { "Replaces", "old" } } }, { "c", "1.0", {} } });
        Engine engine(Ovrin::PackageManagerMarker, { repo });
        // The keys must equal the names inside the records, since packages are looked up by name.
        const PackageManagerCore::LocalPackagesHash locals = {
            { QStringLiteral("old"), installed(QStringLiteral("old"), QStringLiteral("0.9")) },
            { QStringLiteral("kept"), installed(QStringLiteral("kept"), QStringLiteral("0.5")) },
        };
        QVERIFY2(engine.build(locals), qPrintable(engine.core.error()));
        QCOMPARE(engine.core.status(), PackageManagerCore::Success);

        Component *b = engine.core.componentByName(QStringLiteral("b"));
        // "b" itself is not in the installed hash. It counts as installed because "old" is, and it
        // reports 0.9, the version of "old", rather than the 2.0 on offer.
        QVERIFY(b->isInstalled());
        QCOMPARE(b->value(QStringLiteral("InstalledVersion")), QStringLiteral("0.9"));
        Component *kept = engine.core.componentByName(QStringLiteral("kept"));
        QVERIFY(kept && kept->isInstalled());
        QCOMPARE(kept->checkState(), Qt::Checked);
        QCOMPARE(kept->value(QStringLiteral("DisplayVersion")), QStringLiteral("0.5"));
        QVERIFY(!names(engine.core.components(PackageManagerCore::RootComponents)).contains(QStringLiteral("old")));
        // The map goes from the replaced name to a pair whose first member is the replacing
        // component, so "old" leads to "b".
        QVERIFY(engine.d->componentsToReplace().contains(QStringLiteral("old")));
        QCOMPARE(engine.d->componentsToReplace().value(QStringLiteral("old")).first, b);
        QCOMPARE(engine.core.componentByName(QStringLiteral("c"))->checkState(), Qt::Unchecked);
    }

    void pendingEssentialUpdate_data()
    {
        // The column names and types have to match the QFETCH lines of the test, as Qt Test looks
        // them up by name at run time.
        QTest::addColumn<QByteArray>("installedVersion");
        QTest::addColumn<QByteArray>("releaseDate");
        QTest::addColumn<bool>("forced");

        QTest::newRow("not installed") << QByteArray() << QByteArray("2024-02-01") << true;
        // The offered "e2" is always version 1.1, and installed() dates the local package
        // 2024-01-01. Version 1.0 with a release on 2024-02-01 forces the update.
        QTest::newRow("newer, released later") << QByteArray("1.0") << QByteArray("2024-02-01") << true;
        // Version 1.1 is newer than 1.0, but a release on 2024-01-01 is not later than the last
        // update on that day, so nothing is forced.
        QTest::newRow("newer, released the same day") << QByteArray("1.0") << QByteArray("2024-01-01") << false;
        QTest::newRow("up to date") << QByteArray("1.1") << QByteArray("2024-02-01") << false;
    }

    // Every essential package counts, not only the first one met.
    void pendingEssentialUpdate()
    {
        QFETCH(QByteArray, installedVersion);
        QFETCH(QByteArray, releaseDate);
        QFETCH(bool, forced);

        // "e1" is installed in the offered version and so never forces anything. Whether an update
        // is pending depends on "e2" alone, which comes second in the repository.
        const QString repo = repository({ { "e1", "1.0", { { "Essential", "true" } } },
                                          { "e2", "1.1", { { "Essential", "true" }, { "ReleaseDate", releaseDate } } } });
        Engine engine(Ovrin::PackageManagerMarker, { repo });
        PackageManagerCore::LocalPackagesHash locals = { { QStringLiteral("e1"),
                                                            installed(QStringLiteral("e1"), QStringLiteral("1.0")) } };
        // An empty version stands for "not installed": "e2" is then left out of the hash
        // altogether.
        if (!installedVersion.isEmpty()) {
            locals.insert(QStringLiteral("e2"),
                          installed(QStringLiteral("e2"), QString::fromLatin1(installedVersion)));
        }
        // A forced update also makes the build return false. Only the status tells it apart from a
        // real failure.
        QCOMPARE(engine.build(locals), !forced);
        QCOMPARE(engine.core.status(), forced ? PackageManagerCore::ForceUpdate : PackageManagerCore::Success);
    }

    // The whole tree is checked against its dependencies; a failure says why.
    void unresolvedDependencies()
    {
        // No package is called "missing", so the dependency of "a" cannot be met. "b" has no
        // dependencies and is there as an unaffected second root.
        const QString repo = repository({ { "a", "1.0", { { "Dependencies", "missing" } } }, { "b", "1.0", {} } });
        Engine engine(Ovrin::InstallerMarker, { repo });
        // Must exist before the build, because the failure is reported through a message box that
        // needs an answer.
        BoxRecorder boxes;
        QSignalSpy finish(&engine.core, &PackageManagerCore::finishAllComponentsReset);
        QVERIFY(!engine.build());
        QCOMPARE(engine.core.status(), PackageManagerCore::Failure);
        QVERIFY2(engine.core.error().contains(QLatin1String("missing")), qPrintable(engine.core.error()));
        QCOMPARE(boxes.boxes, QStringList({ QStringLiteral("Error/Unresolved dependencies") }));
        // The build stops before the finishing signal. A script error is different: there the
        // signal is emitted once, with an empty list.
        QCOMPARE(finish.count(), 0);
        // Neither package has a Default field, so the checked state does not come from the
        // repository. It is left by the check, which takes all components as selected.
        for (Component *component : engine.core.components(PackageManagerCore::RootComponents))
            QCOMPARE(component->checkState(), Qt::Checked);
    }

    // A failing script ends the build with the "Error" box and an empty tree.
    void scriptError()
    {
        // The script throws in its constructor, so loading the component already fails. The thrown
        // text has to turn up in the core's error().
        const QString repo = repository({ { "a", "1.0", { { "Script", "script.qs" } } } },
                                        { { QStringLiteral("a"), "function Component() { throw new Error('broken'); }" } });
        Engine engine(Ovrin::InstallerMarker, { repo });
        BoxRecorder boxes;
        QSignalSpy finish(&engine.core, &PackageManagerCore::finishAllComponentsReset);
        QVERIFY(!engine.build());
        QCOMPARE(engine.core.status(), PackageManagerCore::Failure);
        QVERIFY(engine.core.error().contains(QLatin1String("broken")));
        QCOMPARE(boxes.boxes, QStringList({ QStringLiteral("Error/Error") }));
        // The signal still comes, so that listeners can drop what they showed before; its list of
        // roots is empty, and the core holds no components of either kind.
        QCOMPARE(finish.count(), 1);
        QVERIFY(finish.at(0).at(0).value<QList<Component *>>().isEmpty());
        QVERIFY(engine.core.components(PackageManagerCore::AllComponentKinds).isEmpty());
    }

    void displayVersions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        // The chain runs from c to b to a, following inheritVersionFrom by name. Starting at c or
        // at b, it must resolve to 1.0.
        QTest::newRow("chain end") << QStringLiteral("c") << QStringLiteral("1.0");
        QTest::newRow("chain middle") << QStringLiteral("b") << QStringLiteral("1.0");
        // x and y point at each other. The search has to notice the repetition and give up with an
        // empty result instead of running forever.
        QTest::newRow("cycle") << QStringLiteral("x") << QString();
        // m exists but refers to "gone", which is not in the hash. In the "unknown" row it is the
        // starting name itself that is not there.
        QTest::newRow("missing link") << QStringLiteral("m") << QString();
        QTest::newRow("unknown") << QStringLiteral("nothing") << QString();
    }

    void displayVersions()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);

        PackageManagerCore core(Ovrin::InstallerMarker);
        QHash<QString, Component *> components;
        // Owns the components, while the hash holds plain pointers to them. Being declared after
        // core, the vector is destroyed first, so no component outlives the core it was made with.
        std::vector<std::unique_ptr<Component>> owned;
        // Each pair is a component name and the name it inherits its version from.
        const QList<QPair<const char *, const char *>> table = {
            { "a", "" }, { "b", "a" }, { "c", "b" }, { "x", "y" }, { "y", "x" }, { "m", "gone" } };
        for (const auto &entry : table) {
            owned.emplace_back(new Component(&core));
            owned.back()->setValue(QStringLiteral("Name"), QLatin1String(entry.first));
            owned.back()->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
            owned.back()->setValue(QStringLiteral("inheritVersionFrom"), QLatin1String(entry.second));
            components.insert(QLatin1String(entry.first), owned.back().get());
        }
        // Passed by reference and filled during the search, so each search starts with an empty
        // hash.
        QHash<QString, bool> visited;
        QCOMPARE(PackageManagerCore::findDisplayVersion(name, components, QStringLiteral("Version"), visited), expected);
    }

    void updaterList()
    {
        const QString repo = repository({
            { "a", "1.1", { { "ReleaseDate", "2024-03-01" } } },           // update of a 1.0
            { "b", "1.1", { { "ReleaseDate", "2023-12-01" } } },           // released before b's update
            { "c", "1.0", {} },                                             // not installed
            { "e", "1.0", { { "Essential", "Maybe" } } },                   // offered, no essential handling
            { "n", "2.0", { { "Replaces", "gone" } } },                     // replaces installed gone
        });
        Engine engine(Ovrin::UpdaterMarker, { repo });
        // The release date of "a" equals its last update, 2024-03-01, and it is still offered. "b"
        // was released on 2023-12-01, before its last update on 2024-01-01, and is held back
        // although 1.1 is newer than 1.0. An essential update in package manager mode is stricter
        // and needs a later day.
        const PackageManagerCore::LocalPackagesHash locals = {
            { QStringLiteral("a"), installed(QStringLiteral("a"), QStringLiteral("1.0"), QDate(2024, 3, 1)) },
            { QStringLiteral("b"), installed(QStringLiteral("b"), QStringLiteral("1.0"), QDate(2024, 1, 1)) },
            { QStringLiteral("gone"), installed(QStringLiteral("gone"), QStringLiteral("0.1")) },
        };
        QSignalSpy finish(&engine.core, &PackageManagerCore::finishUpdaterComponentsReset);
        QVERIFY2(engine.build(locals), qPrintable(engine.core.error()));
        QCOMPARE(finish.count(), 1);
        // Sorted because the test fixes which updates are offered, not their order.
        QStringList updates = names(finish.at(0).at(0).value<QList<Component *>>());
        updates.sort();
        // Neither "c" nor "e" is installed, but "e" has an Essential field and is offered while
        // "c" is not. "n" is offered because it replaces the installed "gone".
        QCOMPARE(updates, QStringList({ QStringLiteral("a"), QStringLiteral("e"), QStringLiteral("n") }));
        // Updates form a flat list without parents, each one selected and open to change.
        for (Component *component : engine.d->m_updaterComponents) {
            QCOMPARE(component->checkState(), Qt::Checked);
            QVERIFY(component->isEnabled());
            QVERIFY(!component->parentComponent());
        }
        QVERIFY(engine.d->m_updaterComponentsToReplace.contains(QStringLiteral("gone")));
        // Packages that are not offered as updates are not dropped; "b" and "c" are kept in a
        // separate list.
        QVERIFY(names(engine.d->m_updaterDependencyComponents).contains(QStringLiteral("b")));
        QVERIFY(names(engine.d->m_updaterDependencyComponents).contains(QStringLiteral("c")));
        // As in installerTree, the model is first requested after the reset and is therefore still
        // empty.
        QCOMPARE(engine.core.updaterComponentModel()->rowCount(), 0);
    }

    // One essential update among several: the essential one alone stays checked and enabled.
    void essentialUpdater()
    {
        // Both packages are real updates: newer versions, released on 2024-03-01 against a last
        // update on 2024-01-01. The upper-case "TRUE" has to count as true.
        const QString repo = repository({ { "a", "1.1", { { "ReleaseDate", "2024-03-01" } } },
                                          { "e", "2.0", { { "Essential", "TRUE" }, { "ReleaseDate", "2024-03-01" } } } });
        Engine engine(Ovrin::UpdaterMarker, { repo });
        const PackageManagerCore::LocalPackagesHash locals = {
            { QStringLiteral("a"), installed(QStringLiteral("a"), QStringLiteral("1.0")) },
            { QStringLiteral("e"), installed(QStringLiteral("e"), QStringLiteral("1.0")) },
        };
        // In updater mode a pending essential update does not fail the build, unlike in package
        // manager mode, where it ends with ForceUpdate.
        QVERIFY2(engine.build(locals), qPrintable(engine.core.error()));
        Component *a = engine.core.componentByName(QStringLiteral("a"));
        Component *e = engine.core.componentByName(QStringLiteral("e"));
        QVERIFY(a && e);
        QCOMPARE(a->checkState(), Qt::Unchecked);
        QVERIFY(!a->isEnabled());
        QCOMPARE(e->checkState(), Qt::Checked);
        QVERIFY(e->isEnabled());
        // Neither component can be toggled, although both local records say checkable, so the
        // selection stays as the build made it.
        QVERIFY(!e->isCheckable());
        QVERIFY(!a->isCheckable());
    }

    void noUpdates()
    {
        // The offered version equals the installed one, so no update is left. The repository must
        // still contain a package, since build() returns false for an empty fetch.
        const QString repo = repository({ { "a", "1.0", {} } });
        Engine engine(Ovrin::UpdaterMarker, { repo });
        QSignalSpy finish(&engine.core, &PackageManagerCore::finishUpdaterComponentsReset);
        QVERIFY(engine.build({ { QStringLiteral("a"), installed(QStringLiteral("a"), QStringLiteral("1.0")) } }));
        // Having nothing to update is a success: the signal comes once and the status is Success,
        // with no components in the core.
        QCOMPARE(finish.count(), 1);
        QVERIFY(engine.core.components(PackageManagerCore::AllComponentKinds).isEmpty());
        QCOMPARE(engine.core.status(), PackageManagerCore::Success);
    }

    // From the test server through the metadata job and the update finder: replacements,
    // scripts, default states and the dependency check.
    void remoteTree()
    {
        const QString served = m_dir->path() + QLatin1String("/served");
        // "org.a.b" replaces "org.old", which is offered beside it but not installed, and depends
        // on "org.c". The script of "org.a" reads a value with a fallback.
        RepositoryTest::writeServedRepository(served + QLatin1String("/repo"),
                              { { "org.a", "1.0", {} },
                                { "org.a.b", "1.0", { { "Replaces", "org.old" }, { "Default", "true" },
                                                      { "Dependencies", "org.c" } } },
                                { "org.old", "0.5", {} },
                                { "org.c", "2.0", {} } },
                              { { QStringLiteral("org.a"),
                                  "function Component() { component.setValue('Seen', installer.value('TargetDir', 'x')); }\n" } });
        // Declared before the core, so it is destroyed after it and can answer for as long as the
        // core exists.
        TestHttpServer server;
        QVERIFY2(server.start(served), qPrintable(server.errorString()));

        PackageManagerCore core(Ovrin::InstallerMarker);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
        // This test does not use Engine, as the packages come through the metadata job, which
        // needs to know its core before the fetch.
        d->m_metadataJob.setCore(&core);
        // Requests to the local test server must not be sent through a proxy configured on the
        // machine.
        core.settings().setProxyType(Ovrin::Settings::ProxyNone);
        core.setProxyFactory(new Ovrin::PackageManagerProxyFactory(&core));
        Ovrin::Repository repository(QUrl(server.url(QStringLiteral("/repo"))), true);
        repository.setUsername(QStringLiteral("reader"));
        repository.setPassword(QStringLiteral("hidden-password"));
        core.settings().setDefaultRepositories({ repository });

        BoxRecorder boxes;
        QSignalSpy finish(&core, &PackageManagerCore::finishAllComponentsReset);
        QSignalSpy values(&core, &PackageManagerCore::valueChanged);
        QVERIFY2(core.fetchRemotePackagesTree(), qPrintable(core.error()));
        QCOMPARE(core.status(), PackageManagerCore::Success);
        QCOMPARE(finish.count(), 1);
        QVERIFY(core.testChecksum());
        // "org.a.b" sits below "org.a", and "org.old" is missing because it is replaced, which
        // leaves two roots.
        QCOMPARE(names(core.components(PackageManagerCore::RootComponents)),
                 QStringList({ QStringLiteral("org.a"), QStringLiteral("org.c") }));

        Component *a = core.componentByName(QStringLiteral("org.a"));
        Component *ab = core.componentByName(QStringLiteral("org.a.b"));
        QVERIFY(a && ab);
        QCOMPARE(ab->parentComponent(), a);
        // TargetDir has no value in this core, so the script receives its own fallback "x".
        QCOMPARE(a->value(QStringLiteral("Seen")), QStringLiteral("x"));
        QCOMPARE(ab->checkState(), Qt::Checked);
        // "org.a.b" is checked and depends on "org.c", yet "org.c" stays unchecked: fetching
        // applies default states only and does not tick dependencies.
        QCOMPARE(core.componentByName(QStringLiteral("org.c"))->checkState(), Qt::Unchecked);
        QVERIFY(d->componentsToReplace().contains(QStringLiteral("org.old")));
        QVERIFY(!ab->repositoryUrl().isEmpty());

        // The credentials reach the archive download only.
        QCOMPARE(ab->repositoryUsername(), QStringLiteral("reader"));
        QCOMPARE(ab->repositoryPassword(), QStringLiteral("hidden-password"));
        // The accessors above return the credentials, but the general value lookup, which scripts
        // can reach, must not.
        QVERIFY(ab->value(QStringLiteral("password")).isEmpty());
        QVERIFY(ab->value(QStringLiteral("username")).isEmpty());
        // Serialises the component as a script sees it, so a password in any readable property
        // would show up in the text.
        const QJSValue seen = core.componentScriptEngine()->evaluate(
            QStringLiteral("JSON.stringify(installer.componentByName('org.a.b'))"));
        QVERIFY(!seen.toString().contains(QLatin1String("hidden-password")));
        // The second argument of valueChanged is the new value. Going through all recorded changes
        // covers the whole fetch, including values set only for a moment.
        for (const QList<QVariant> &change : values)
            QVERIFY(!change.at(1).toString().contains(QLatin1String("hidden-password")));

        // A second fetch downloads nothing again and builds the same tree.
        QVERIFY2(core.fetchRemotePackagesTree(), qPrintable(core.error()));
        // The spy keeps counting, so two stands for one signal per fetch.
        QCOMPARE(finish.count(), 2);
        QCOMPARE(names(core.components(PackageManagerCore::RootComponents)),
                 QStringList({ QStringLiteral("org.a"), QStringLiteral("org.c") }));

        // A repository that is gone: the fetch fails with a reason.
        PackageManagerCore other(Ovrin::InstallerMarker);
        PackageManagerCorePrivate::get(&other)->m_metadataJob.setCore(&other);
        other.settings().setProxyType(Ovrin::Settings::ProxyNone);
        // Nothing was written under /none in the served directory, so the server has no repository
        // to deliver there.
        other.settings().setDefaultRepositories({ Ovrin::Repository(QUrl(server.url(QStringLiteral("/none"))), true) });
        BoxRecorder otherBoxes;
        QVERIFY(!other.fetchRemotePackagesTree());
        QCOMPARE(other.status(), PackageManagerCore::Failure);
        QVERIFY(!other.error().isEmpty());
    }

    // The checks of a built tree name what depends on parents and automatic dependencies; the
    // components' dependees are looked up in one index for the whole tree.
    void checkerWarnings()
    {
        // "p" is a parent that "user" depends on. "auto1" names "user" both as dependency and as
        // automatic dependency, and "auto2" depends automatically on the parent "p". "fan" makes
        // both of them dependees. "quiet" must cause no warning: nothing depends on it, and "user"
        // has no children.
        QList<Package> packages = { { "p", "1.0", {} },
                                    { "p.kid", "1.0", {} },
                                    { "user", "1.0", { { "Dependencies", "p" } } },
                                    { "auto1", "1.0", { { "Dependencies", "user" }, { "AutoDependOn", "user" } } },
                                    { "auto2", "1.0", { { "AutoDependOn", "p" } } },
                                    { "fan", "1.0", { { "Dependencies", "auto1, auto2-&gt;=1.0" } } },
                                    { "quiet", "1.0", { { "AutoDependOn", "user" } } } };
        // The order of these entries matters, since the end of the test picks them by index: 1 and
        // 2 belong to "auto1", 3 and 4 to "auto2".
        QStringList expected = {
            "Other components depend on component p which has child components. This will not work properly.",
            "Other components depend on auto dependent component auto1. This may not work properly.",
            "Component auto1 specifies both dependency and auto dependency on component user. The dependency "
            "might be superfluous.",
            "Other components depend on auto dependent component auto2. This may not work properly.",
            "Component auto2 auto depends on component p which has children components. This will not work "
            "properly.",
        };
        // More parents and automatic dependencies with dependees, each checked on its own.
        for (int i = 0; i < 8; ++i) {
            const QByteArray number = QByteArray::number(i);
            packages.append({ "q" + number, "1.0", {} });
            packages.append({ "q" + number + ".kid", "1.0", {} });
            packages.append({ "more" + number, "1.0", { { "AutoDependOn", "user" } } });
            packages.append({ "on" + number, "1.0", { { "Dependencies", "q" + number + ", more" + number } } });
            expected.append(QStringLiteral("Other components depend on component q%1 which has child components. "
                                           "This will not work properly.").arg(i));
            expected.append(QStringLiteral("Other components depend on auto dependent component more%1. This may "
                                           "not work properly.").arg(i));
        }
        Engine engine(Ovrin::InstallerMarker, { repository(packages) });

        CheckerWarnings warnings;
        // Taken before the build so that only the difference counts. It must be exactly one,
        // however many components ask for their dependees.
        const quint64 builds = engine.d->dependeeIndexBuilds();
        QVERIFY2(engine.build(), qPrintable(engine.core.error()));
        QCOMPARE(engine.d->dependeeIndexBuilds() - builds, quint64(1));

        // In the order of the checked components; each component's warnings in their own order.
        QStringList lines = CheckerWarnings::lines();
        // The equal size together with one hit for each expected line rules out both duplicates
        // and unexpected warnings.
        QCOMPARE(lines.size(), expected.size());
        for (const QString &line : qAsConst(expected))
            QCOMPARE(lines.count(line), 1);
        // Only the two warnings of one component must be adjacent and in order; the order between
        // components is left open.
        const int auto1 = lines.indexOf(expected.at(1));
        QCOMPARE(lines.indexOf(expected.at(2)), auto1 + 1);
        const int auto2 = lines.indexOf(expected.at(3));
        QCOMPARE(lines.indexOf(expected.at(4)), auto2 + 1);
    }

    // The package manager's tree from components.xml alone.
    void localTree()
    {
        const QString file = m_dir->path() + QLatin1String("/components.xml");
        {
            // The scope ends the writing hub before another hub reads the same file.
            RivoUpdater::LocalPackageHub hub;
            hub.setFileName(file);
            hub.setApplicationName(QStringLiteral("MyApp"));
            hub.setApplicationVersion(QStringLiteral("1.0"));
            for (const char *name : { "p", "p.q", "r" }) {
                hub.addPackage(QLatin1String(name), QStringLiteral("1.2"), QLatin1String(name), QString(), {}, {},
                               false, false, 0, QString(), true);
            }
            QVERIFY(hub.writeToDisk());
        }
        PackageManagerCore installer(Ovrin::InstallerMarker);
        // Fetching from local packages is refused outright in installer mode, with a fixed error
        // text.
        QVERIFY(!installer.fetchLocalPackagesTree());
        QCOMPARE(installer.error(), QStringLiteral("Application not running in Package Manager mode."));

        PackageManagerCore core(Ovrin::PackageManagerMarker);
        // The file name has to be set before the fetch, as the installed packages are the only
        // source of this tree; no repository is configured.
        PackageManagerCorePrivate::get(&core)->m_localPackageHub->setFileName(file);
        QSignalSpy finish(&core, &PackageManagerCore::finishAllComponentsReset);
        QVERIFY2(core.fetchLocalPackagesTree(), qPrintable(core.error()));
        QCOMPARE(core.status(), PackageManagerCore::Success);
        QCOMPARE(finish.count(), 1);
        // "p.q" is placed under "p" by its dotted name, exactly as for packages from a repository.
        QCOMPARE(names(core.components(PackageManagerCore::RootComponents)),
                 QStringList({ QStringLiteral("p"), QStringLiteral("r") }));
        Component *pq = core.componentByName(QStringLiteral("p.q"));
        QVERIFY(pq && pq->isInstalled());
        QCOMPARE(pq->checkState(), Qt::Checked);
        QCOMPARE(pq->value(QStringLiteral("DisplayVersion")), QStringLiteral("1.2"));

        PackageManagerCore empty(Ovrin::PackageManagerMarker);
        // The file does not exist, so no installed packages are found, and the fetch has to report
        // a failure rather than an empty tree.
        PackageManagerCorePrivate::get(&empty)->m_localPackageHub->setFileName(m_dir->path() + QLatin1String("/none.xml"));
        QVERIFY(!empty.fetchLocalPackagesTree());
        QCOMPARE(empty.status(), PackageManagerCore::Failure);
    }
};

// Message boxes need a full application object, which this macro creates when widgets are in use.
// The .moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_PackageTree)

#include "tst_packagetree.moc"
