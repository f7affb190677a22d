// SPDX-License-Identifier: LGPL-2.1-or-later
// Components: item data, metadata from both kinds of package, mirroring, tree order and sizes.

#include "component.h"
#include "constants.h"
#include "errors.h"
#include "fileutils.h"
#include "localpackagehub.h"
#include "packagemanagercore.h"
#include "scriptengine.h"
#include "update.h"

#include <QFont>
#include <QSignalSpy>
#include <QtTest>

#include <thread>

using namespace Ovrin;

namespace {

// Wraps plain key and value pairs in the update type that loadDataFromPackage accepts. The source
// URL matters as well as the values: the component derives its local temp path from it, so
// "/tmp/meta" is what localTempPath() reports when a test passes no source.
RivoUpdater::Update package(const QHash<QString, QVariant> &values,
                            const QUrl &source = QUrl::fromLocalFile(QStringLiteral("/tmp/meta")))
{
    RivoUpdater::UpdateInfo info;
    info.data = values;
    return RivoUpdater::Update(PackageSource(source, 1), info);
}

// Name and DisplayName are set first, so an entry for either key in values overrides the default.
// The extra values come out of a QHash in no fixed order, so a test must not rely on which of them
// is stored first. The component is created with new and belongs to no parent component until a
// test appends it.
Component *named(PackageManagerCore *core, const QString &name, const QHash<QString, QString> &values = {})
{
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    component->setValue(QStringLiteral("DisplayName"), name);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        component->setValue(it.key(), it.value());
    return component;
}

// Turns a list of components into their names, so that an order can be compared with a literal
// list and a failed comparison prints readable names instead of pointers.
QStringList names(const QList<Component *> &components)
{
    QStringList result;
    for (const Component *component : components)
        result.append(component->name());
    return result;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls a slot ending in
// _data first to fill the table of the test with the same base name. Each test builds its own
// PackageManagerCore, so what tests can pass on to one another is the static state of that class.
class tst_Component : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void freshItemData();
    void itemDataOfManyRoles();
    void itemFlags();
    void installActionValues();
    void fromRepositoryPackage();
    void forcedInstallation_data();
    void forcedInstallation();
    void checkable_data();
    void checkable();
    void fromInstalledEntry();
    void setValueRules();
    void defaultValue_data();
    void defaultValue();
    void treeOrder();
    void virtualChildren();
    void virtualStateChange();
    void sizeSum();
    void toolTips();
    void modelDataFromOtherThreads();
    void updaterMode();
    void componentScript();
    void scriptDefaultFails();
    void installState_data();
    void installState();
    void requests_data();
    void requests();
    void dependencyLists_data();
    void dependencyLists();
    void addDependency();
    void autoDependencies();
    void repositoryUrl();
    void debugStream();
    void noFormsWithoutWidgets();
};

// Qt Test calls this after every test function and every data row, also when one has failed. Both
// switches are static, so without the reset a test that turns one on would change the child counts
// or the forced state seen by the tests after it.
void tst_Component::cleanup()
{
    PackageManagerCore::setVirtualComponentsVisible(false);
    PackageManagerCore::setNoForceInstallation(false);
}

// Pins down what a component reports before anything has been stored in it. Later tests measure
// their changes against these defaults.
void tst_Component::freshItemData()
{
    PackageManagerCore core;
    Component component(&core);
    QCOMPARE(component.checkState(), Qt::Unchecked);
    // 49 is the sum of Qt's item flags selectable (1), user checkable (16) and enabled (32). The
    // tristate flag (64) is missing until a visible child or a direct call adds it.
    QCOMPARE(int(component.flags()), 49);
    QVERIFY(component.isEnabled());
    QVERIFY(component.isSelectable());
    QVERIFY(component.isCheckable());
    QVERIFY(!component.isTristate());
    // The getter falls back to Install although the role itself holds nothing, as the next check
    // shows. Code that must tell "not set" from "Install" has to read the role.
    QCOMPARE(component.installAction(), ComponentModelHelper::Install);
    QVERIFY(!component.data(ComponentModelHelper::InstallActionRole).isValid());
    QVERIFY(!component.data(Qt::UserRole).isValid());
    QCOMPARE(component.childCount(), 0);
    // An index outside the children gives a null pointer, here with no children at all.
    QVERIFY(!component.childAt(0));
    QVERIFY(component.variables().isEmpty());

    // The edit role and the display role share one stored value, so a write through one is seen
    // through both.
    component.setData(QStringLiteral("edited"), Qt::EditRole);
    QCOMPARE(component.data(Qt::DisplayRole).toString(), QStringLiteral("edited"));
    QCOMPARE(component.data(Qt::EditRole).toString(), QStringLiteral("edited"));
}

// Fills the item data well past its usual size to show that lookup, overwriting and the fallbacks
// still work when many roles are present.
void tst_Component::itemDataOfManyRoles()
{
    PackageManagerCore core;
    Component component(&core);
    // More roles than a component usually holds, each stored twice: the second value wins.
    QList<int> roles { Qt::DisplayRole, Qt::ToolTipRole, Qt::FontRole, Qt::DecorationRole };
    // Adds 14 roles, from UserRole + 10 to UserRole + 23, to the four standard ones. They start
    // above UserRole to keep clear of the component's own roles, so the check state and flags
    // tested at the end stay untouched.
    for (int role = Qt::UserRole + 10; role < Qt::UserRole + 24; ++role)
        roles.append(role);
    for (int round = 0; round < 2; ++round) {
        // The text names both the role and the round, so a value filed under the wrong role or
        // left over from the first round is noticed. Role 266, for example, holds "266-0" after
        // the first round and "266-1" after the second.
        for (int role : qAsConst(roles))
            component.setData(QStringLiteral("%1-%2").arg(role).arg(round), role);
    }
    // Written after both rounds, so it must replace the display text while the other 17 roles keep
    // their second value.
    component.setData(QStringLiteral("edited"), Qt::EditRole);
    for (int role : qAsConst(roles)) {
        const QString expected = role == Qt::DisplayRole ? QStringLiteral("edited") : QStringLiteral("%1-1").arg(role);
        QCOMPARE(component.data(role).toString(), expected);
    }
    // A role that was not written gives an invalid variant, even with many neighbours stored.
    QVERIFY(!component.data(Qt::UserRole + 30).isValid());
    QCOMPARE(component.checkState(), Qt::Unchecked);
    QCOMPARE(int(component.flags()), 49);
}

// Follows the flag bits through each setter. The sums use selectable 1, checkable 16, enabled 32
// and tristate 64, and each new component starts from 49.
void tst_Component::itemFlags()
{
    PackageManagerCore core;
    Component component(&core);
    component.setEnabled(false);
    // The repeated call shows that the setter clears the bit and does not toggle it: a toggle
    // would bring the flags back to 49.
    component.setEnabled(false);
    // 49 without the enabled bit, 32, leaves 17.
    QCOMPARE(int(component.flags()), 17);

    Component tristate(&core);
    tristate.setTristate(true);
    // 49 plus the tristate bit, 64, gives 113; the other three flags stay set.
    QCOMPARE(int(tristate.flags()), 113);
    QVERIFY(tristate.isTristate());

    Component checked(&core);
    checked.setCheckState(Qt::Checked);
    // Taking the flag away must not lose the check state. Forced components depend on this, as
    // they are checked and not checkable at the same time.
    checked.setCheckable(false);
    QCOMPARE(checked.checkState(), Qt::Checked);
    // 49 without the checkable bit, 16, leaves 33.
    QCOMPARE(int(checked.flags()), 33);
    checked.setCheckable(true);
    QCOMPARE(checked.checkState(), Qt::Checked);

    // Turning the flag on gives an item without a check state the unchecked state.
    Component bare(&core);
    bare.setCheckable(false);
    // An invalid variant clears the role, which leaves the item without any check state. The flag
    // is turned off beforehand so that the next call really turns it on.
    bare.setData(QVariant(), Qt::CheckStateRole);
    bare.setCheckable(true);
    QCOMPARE(bare.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

    // Clearing the flags role brings back the default of 49 rather than 0, so an item without
    // stored flags is still enabled and selectable.
    bare.setData(QVariant(), ComponentModelHelper::ItemFlagsRole);
    QCOMPARE(int(bare.flags()), 49);
    // Starts from the default although no flags are stored: 49 without the selectable bit, 1,
    // gives 48.
    bare.setSelectable(false);
    QCOMPARE(int(bare.flags()), 48);
    // Check states are read as numbers. Text that is no number converts to 0, which is Unchecked,
    // while the "2" below converts to Checked.
    bare.setData(QStringLiteral("nonsense"), Qt::CheckStateRole);
    QCOMPARE(bare.checkState(), Qt::Unchecked);
    bare.setData(QStringLiteral("2"), Qt::CheckStateRole);
    QCOMPARE(bare.checkState(), Qt::Checked);
}

// The install action can reach its role through the typed setter or through setData with a plain
// value, and the getter has to cope with both.
void tst_Component::installActionValues()
{
    PackageManagerCore core;
    Component component(&core);
    component.setInstallAction(ComponentModelHelper::KeepUninstalled);
    QCOMPARE(component.installAction(), ComponentModelHelper::KeepUninstalled);
    const QVariant stored = component.data(ComponentModelHelper::InstallActionRole);
    // The setter stores the enum under its own meta type, not as a bare int. The check compares
    // the full name with its namespace, so the enum has to stay registered under that name.
    QCOMPARE(QMetaType::typeName(stored.userType()), "Ovrin::ComponentModelHelper::InstallAction");

    // A plain number is accepted too: 2 reads back as KeepInstalled.
    component.setData(2, ComponentModelHelper::InstallActionRole);
    QCOMPARE(component.installAction(), ComponentModelHelper::KeepInstalled);
    // A value that cannot be converted reads as Install, the same as an unset role.
    component.setData(QStringLiteral("x"), ComponentModelHelper::InstallActionRole);
    QCOMPARE(component.installAction(), ComponentModelHelper::Install);
}

// Loads a package as a repository describes it and follows the values into the variables, the
// change signals and the item data. A second, smaller load then shows that loading replaces the
// old values instead of merging with them.
void tst_Component::fromRepositoryPackage()
{
    PackageManagerCore core;
    // Must be set before the load, because "@TargetDir@" in the description is replaced at the
    // moment the value is stored.
    core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/first"));
    Component component(&core);
    // Created before the load so that it records every change in the order it happens.
    QSignalSpy changes(&component, &Component::valueChanged);
    QVERIFY(changes.isValid());
    component.loadDataFromPackage(package({
        { QStringLiteral("Name"), QStringLiteral("org.app") },
        { QStringLiteral("DisplayName"), QStringLiteral("The App") },
        { QStringLiteral("Description"), QStringLiteral("Installs into @TargetDir@") },
        { QStringLiteral("Version"), QStringLiteral("1.2.3") },
        { QStringLiteral("ReleaseDate"), QStringLiteral("2024-01-02") },
        { QStringLiteral("UncompressedSize"), QStringLiteral("2048") },
        { QStringLiteral("Dependencies"), QStringLiteral("a, b") },
        { QStringLiteral("Script"), QStringLiteral("install.qs") },
        { QStringLiteral("SortingPriority"), 5 },
        { QStringLiteral("Unlisted"), QStringLiteral("ignored") },
    }));

    QCOMPARE(component.name(), QStringLiteral("org.app"));
    QCOMPARE(component.displayName(), QStringLiteral("The App"));
    QCOMPARE(component.value(QStringLiteral("Version")), QStringLiteral("1.2.3"));
    // The package supplies the number 5; a component keeps its values as text.
    QCOMPARE(component.value(QStringLiteral("SortingPriority")), QStringLiteral("5"));
    QCOMPARE(component.value(QStringLiteral("Dependencies")), QStringLiteral("a, b"));
    QCOMPARE(component.value(QStringLiteral("Description")), QStringLiteral("Installs into /opt/first"));
    // The package says nothing about forced installation, yet the load stores an explicit "false".
    // Virtual and Checkable are treated differently: when the package lacks them, they stay absent
    // from the variables, as checked below.
    QCOMPARE(component.value(QStringLiteral("ForcedInstallation")), QStringLiteral("false"));
    QCOMPARE(component.localTempPath(), QStringLiteral("/tmp/meta"));

    const QHash<QString, QString> variables = component.variables();
    QVERIFY(!variables.contains(QStringLiteral("Unlisted")));
    QVERIFY(!variables.contains(QStringLiteral("Virtual")));
    QVERIFY(!variables.contains(QStringLiteral("Checkable")));
    // Nine of the ten values in the package are stored, since "Unlisted" is not a known key, and
    // the added ForcedInstallation makes ten.
    QCOMPARE(variables.count(), 10);
    // Stored in one fixed order of keys, whatever the order of the package's values.
    QStringList changedKeys;
    // Argument 0 of valueChanged is the key and argument 1 the new value.
    for (const QList<QVariant> &change : qAsConst(changes))
        changedKeys.append(change.at(0).toString());
    QCOMPARE(changedKeys, QStringList({ QStringLiteral("Name"), QStringLiteral("DisplayName"),
                                        QStringLiteral("Description"), QStringLiteral("UncompressedSize"),
                                        QStringLiteral("Version"), QStringLiteral("Dependencies"),
                                        QStringLiteral("SortingPriority"), QStringLiteral("Script"),
                                        QStringLiteral("ReleaseDate"), QStringLiteral("ForcedInstallation") }));

    // Mirrored into the item data.
    QCOMPARE(component.data(Qt::DisplayRole).toString(), QStringLiteral("The App"));
    QCOMPARE(component.data(ComponentModelHelper::ReleaseDateRole).toString(), QStringLiteral("2024-01-02"));
    QCOMPARE(component.data(Qt::ToolTipRole).toString(),
             QStringLiteral("<html><body>Installs into /opt/first</body></html>"));
    // The role shows the computed sum of sizes, not the package's own 2048. No sum has been
    // calculated yet, so the text is that of size 0.
    QCOMPARE(component.data(ComponentModelHelper::UncompressedSizeRole).toString(), humanReadableSize(0, 2));
    QVERIFY(component.isCheckable());

    // Substituted once, when stored.
    core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/second"));
    QCOMPARE(component.value(QStringLiteral("Description")), QStringLiteral("Installs into /opt/first"));

    // Loaded again from a package with fewer values: what it lacks is emptied.
    changes.clear();
    component.loadDataFromPackage(package({ { QStringLiteral("Name"), QStringLiteral("org.app") },
                                            { QStringLiteral("Version"), QStringLiteral("2.0") } }));
    QCOMPARE(component.value(QStringLiteral("Version")), QStringLiteral("2.0"));
    QCOMPARE(component.displayName(), QString());
    QCOMPARE(component.value(QStringLiteral("Script")), QString());
    QCOMPARE(component.data(Qt::DisplayRole).toString(), QString());
    // Version changes, and seven values are emptied: DisplayName, Description, UncompressedSize,
    // Dependencies, SortingPriority, Script and ReleaseDate. Name and ForcedInstallation keep
    // their text and send no signal, which leaves 8.
    QCOMPARE(changes.count(), 8);

    Component remote(&core);
    remote.loadDataFromPackage(package({ { QStringLiteral("Name"), QStringLiteral("r") } },
                                       QUrl(QStringLiteral("resource://metadata/"))));
    // For a resource URL the temp path is the URL without its scheme name. The leading colon is
    // what makes Qt read the path from its resource system.
    QCOMPARE(remote.localTempPath(), QStringLiteral("://metadata/"));
}

// The column "locked" stands for a component that is checked and cannot be unchecked by the user.
void tst_Component::forcedInstallation_data()
{
    QTest::addColumn<QVariant>("forced");
    QTest::addColumn<bool>("noForce");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("locked");

    QTest::newRow("capitals") << QVariant(QStringLiteral("TRUE")) << false << "true" << true;
    // No-force mode rewrites the value itself to "false", so later readers of the variable see an
    // ordinary component.
    QTest::newRow("capitals, no-force mode") << QVariant(QStringLiteral("TRUE")) << true << "false" << false;
    QTest::newRow("false") << QVariant(QStringLiteral("False")) << false << "false" << false;
    QTest::newRow("absent") << QVariant() << false << "false" << false;
    // A word other than true or false is stored as it is and does not force anything.
    QTest::newRow("other word") << QVariant(QStringLiteral("yes")) << false << "yes" << false;
}

// Loads one package per row and compares the stored text with its effect on the item.
void tst_Component::forcedInstallation()
{
    QFETCH(QVariant, forced);
    QFETCH(bool, noForce);
    QFETCH(QString, stored);
    QFETCH(bool, locked);

    // The switch is static and has to be set before the load, which is when the value is adjusted.
    // cleanup() turns it off after each row.
    PackageManagerCore::setNoForceInstallation(noForce);
    PackageManagerCore core;
    Component component(&core);
    QHash<QString, QVariant> values { { QStringLiteral("Name"), QStringLiteral("f") } };
    // For the "absent" row the key is left out of the package altogether instead of being passed
    // with an empty value.
    if (forced.isValid())
        values.insert(QStringLiteral("ForcedInstallation"), forced);
    component.loadDataFromPackage(package(values));
    QCOMPARE(component.value(QStringLiteral("ForcedInstallation")), stored);
    // The lock has two halves: the item loses its checkable flag and gets the state Checked. An
    // unlocked component keeps the defaults, checkable and unchecked.
    QCOMPARE(component.isCheckable(), !locked);
    QCOMPARE(component.checkState(), locked ? Qt::Checked : Qt::Unchecked);
}

// A package without the key leaves the component checkable. Once the key is there, only "true" in
// any case keeps it so, and a word such as "yes" counts as false.
void tst_Component::checkable_data()
{
    QTest::addColumn<QVariant>("checkable");
    QTest::addColumn<bool>("expected");

    QTest::newRow("absent") << QVariant() << true;
    QTest::newRow("true") << QVariant(QStringLiteral("true")) << true;
    QTest::newRow("True") << QVariant(QStringLiteral("True")) << true;
    QTest::newRow("false") << QVariant(QStringLiteral("false")) << false;
    QTest::newRow("yes") << QVariant(QStringLiteral("yes")) << false;
}

void tst_Component::checkable()
{
    QFETCH(QVariant, checkable);
    QFETCH(bool, expected);

    PackageManagerCore core;
    Component component(&core);
    QHash<QString, QVariant> values { { QStringLiteral("Name"), QStringLiteral("c") } };
    // Leaves the key out for the "absent" row, so that the default of a fresh component is what
    // gets tested.
    if (checkable.isValid())
        values.insert(QStringLiteral("Checkable"), checkable);
    component.loadDataFromPackage(package(values));
    QCOMPARE(component.isCheckable(), expected);
}

// Loads a component from the record of an installed package instead of a repository. This overload
// works from typed fields and turns them into the same text values, with some differences from the
// repository case.
void tst_Component::fromInstalledEntry()
{
    PackageManagerCore core;
    RivoUpdater::LocalPackage entry;
    entry.name = QStringLiteral("org.installed");
    entry.title = QStringLiteral("Installed");
    entry.description = QStringLiteral("Already here");
    entry.version = QStringLiteral("2.0");
    entry.inheritVersionFrom = QStringLiteral("org.base");
    entry.lastUpdateDate = QDate(2024, 3, 4);
    entry.uncompressedSize = 123456;
    entry.dependencies = QStringList { QStringLiteral("a"), QStringLiteral("b") };
    entry.autoDependencies = QStringList { QStringLiteral("c") };
    entry.forcedInstallation = true;
    entry.virtualComponent = false;
    entry.checkable = true;

    Component component(&core);
    component.loadDataFromPackage(entry);
    QCOMPARE(component.name(), QStringLiteral("org.installed"));
    QCOMPARE(component.displayName(), QStringLiteral("Installed"));
    QCOMPARE(component.value(QStringLiteral("Version")), QStringLiteral("2.0"));
    // The one version in the entry fills both keys: Version describes the package and
    // InstalledVersion what is on the disk.
    QCOMPARE(component.value(QStringLiteral("InstalledVersion")), QStringLiteral("2.0"));
    QCOMPARE(component.value(QStringLiteral("inheritVersionFrom")), QStringLiteral("org.base"));
    QCOMPARE(component.value(QStringLiteral("LastUpdateDate")), QDate(2024, 3, 4).toString(Qt::TextDate));
    // The entry is given no install date, so the key has to be missing from the variables, not
    // present with empty text.
    QVERIFY(!component.variables().contains(QStringLiteral("InstallDate")));
    QCOMPARE(component.value(QStringLiteral("UncompressedSize")), QStringLiteral("123456"));
    // The list is joined with a bare comma. A repository package keeps its text as written, for
    // example "a, b", so code reading the value must accept both forms.
    QCOMPARE(component.value(QStringLiteral("Dependencies")), QStringLiteral("a,b"));
    QCOMPARE(component.value(QStringLiteral("AutoDependOn")), QStringLiteral("c"));
    QCOMPARE(component.value(QStringLiteral("ForcedInstallation")), QStringLiteral("true"));
    QCOMPARE(component.value(QStringLiteral("Virtual")), QStringLiteral("false"));
    QCOMPARE(component.value(QStringLiteral("CurrentState")), QStringLiteral("Installed"));
    QCOMPARE(component.value(QStringLiteral("Checkable")), QStringLiteral("true"));
    // An installed entry has no metadata directory, and so no place from which a package script
    // could be loaded.
    QVERIFY(component.localTempPath().isEmpty());
    // "Checkable" comes last and makes the forced item checkable again.
    QVERIFY(component.isCheckable());
    // The check state set by the forced installation stays when the checkable flag comes back.
    QCOMPARE(component.checkState(), Qt::Checked);

    // The same entry in no-force mode. Unlike a repository package, it keeps "true" in the
    // variable, and the mode shows in the check state alone.
    PackageManagerCore::setNoForceInstallation(true);
    entry.checkable = false;
    Component unforced(&core);
    unforced.loadDataFromPackage(entry);
    QCOMPARE(unforced.value(QStringLiteral("ForcedInstallation")), QStringLiteral("true"));
    QCOMPARE(unforced.checkState(), Qt::Unchecked);
}

// Covers the rules every stored value passes through: variables are substituted first, the result
// is compared with the old value, and a signal follows only if they differ.
void tst_Component::setValueRules()
{
    PackageManagerCore core;
    core.setValue(QStringLiteral("Home"), QStringLiteral("/home/u"));
    Component component(&core);
    QSignalSpy changes(&component, &Component::valueChanged);
    QVERIFY(changes.isValid());

    // An absent key already reads as empty, so storing an empty value is no change: no signal is
    // sent and no entry is made.
    component.setValue(QStringLiteral("Absent"), QString());
    QCOMPARE(changes.count(), 0);
    QVERIFY(!component.variables().contains(QStringLiteral("Absent")));

    component.setValue(QStringLiteral("Path"), QStringLiteral("@Home@/bin"));
    QCOMPARE(changes.count(), 1);
    // The signal carries the substituted text, not the "@Home@/bin" that was passed in.
    QCOMPARE(changes.at(0).at(1).toString(), QStringLiteral("/home/u/bin"));
    // Equal to the stored text after substitution, so the count stays at 1.
    component.setValue(QStringLiteral("Path"), QStringLiteral("/home/u/bin"));
    QCOMPARE(changes.count(), 1);
    // Keys are case-sensitive. "path" makes a second entry and leaves "Path" as it was.
    component.setValue(QStringLiteral("path"), QStringLiteral("other"));
    QCOMPARE(changes.count(), 2);
    QCOMPARE(component.value(QStringLiteral("Path")), QStringLiteral("/home/u/bin"));
    // The second argument of value() is returned when the key is missing.
    QCOMPARE(component.value(QStringLiteral("Missing"), QStringLiteral("fallback")), QStringLiteral("fallback"));

    component.setValue(QStringLiteral("Name"), QStringLiteral("n"));
    QCOMPARE(component.name(), QStringLiteral("n"));
    QCOMPARE(component.property("name").toString(), QStringLiteral("n"));
}

// The value of "Default" is worked out when it is read, so what comes back can differ from what
// was stored.
void tst_Component::defaultValue_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("isVirtual");
    QTest::addColumn<QString>("expected");

    QTest::newRow("true") << "true" << "false" << "true";
    // The comparison ignores case and the answer comes back in lower case: "TRUE" is read as
    // "true".
    QTest::newRow("capitals") << "TRUE" << "false" << "true";
    QTest::newRow("false") << "false" << "false" << "false";
    QTest::newRow("other word") << "yes" << "false" << "false";
    QTest::newRow("absent") << "" << "false" << "false";
    // A virtual component is not selected by default, even if its package asks for it.
    QTest::newRow("virtual") << "true" << "true" << "false";
    // "Script" leaves the decision to the component's script. None is loaded here, so the answer
    // is "false".
    QTest::newRow("script without script") << "Script" << "false" << "false";
}

// Stores the raw text and reads it back both through value() and through isDefault(), which have
// to agree.
void tst_Component::defaultValue()
{
    QFETCH(QString, stored);
    QFETCH(QString, isVirtual);
    QFETCH(QString, expected);

    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("Default"), stored);
    component.setValue(QStringLiteral("Virtual"), isVirtual);
    // Stored last, under a key that differs in case alone. The special reading of "Default" must
    // neither pick up this text nor apply to it.
    component.setValue(QStringLiteral("default"), QStringLiteral("lower-case key"));
    QCOMPARE(component.value(QStringLiteral("Default")), expected);
    QCOMPARE(component.isDefault(), expected == QLatin1String("true"));
    QCOMPARE(component.value(QStringLiteral("default")), QStringLiteral("lower-case key"));
}

// Children are sorted as they are appended: the higher priority comes first, then the name
// decides. The test also follows what happens to parent links when components are moved, removed
// or deleted.
void tst_Component::treeOrder()
{
    PackageManagerCore core;
    Component root(&core);
    auto *low = named(&core, QStringLiteral("low"), { { QStringLiteral("SortingPriority"), QStringLiteral("-1") } });
    auto *none = named(&core, QStringLiteral("none"));
    auto *high = named(&core, QStringLiteral("high"), { { QStringLiteral("SortingPriority"), QStringLiteral("10") } });
    auto *upper = named(&core, QStringLiteral("Zed"));
    root.appendComponent(low);
    root.appendComponent(none);
    root.appendComponent(high);
    root.appendComponent(upper);
    // Without a priority a component sorts as 0, between 10 and -1. "Zed" comes before "none"
    // although it was appended later, because names are compared by character code and capitals
    // precede small letters.
    QCOMPARE(names(root.childItems()), QStringList({ "high", "Zed", "none", "low" }));
    // Having visible children switches on the tristate flag, so that the parent can show a partly
    // checked state.
    QVERIFY(root.isTristate());
    QCOMPARE(high->parentComponent(), &root);

    // Appending to another parent moves the component.
    Component other(&core);
    other.appendComponent(none);
    QCOMPARE(names(root.childItems()), QStringList({ "high", "Zed", "low" }));
    QCOMPARE(names(other.childItems()), QStringList({ "none" }));
    // Moves the component back to root; the repeated call must not list it twice.
    root.appendComponent(none);
    root.appendComponent(none);
    QCOMPARE(names(root.descendantComponents()), QStringList({ "high", "Zed", "none", "low" }));
    QVERIFY(other.childItems().isEmpty());

    root.removeComponent(upper);
    QVERIFY(!upper->parentComponent());
    // other is not the parent of high, so the call has to leave the link to root alone.
    other.removeComponent(high);
    QCOMPARE(high->parentComponent(), &root);
    // Removing a component from its parent does not delete it. With no parent left to take care of
    // it, the test deletes it itself.
    delete upper;

    // A child removes itself from its parent when deleted.
    delete low;
    QCOMPARE(names(root.childItems()), QStringList({ "high", "none" }));
}

// Virtual components are kept apart from the visible children. Lists and counts leave them out
// until the static switch makes them visible.
void tst_Component::virtualChildren()
{
    PackageManagerCore core;
    Component root(&core);
    auto *hidden = named(&core, QStringLiteral("hidden"), { { QStringLiteral("Virtual"), QStringLiteral("true") } });
    root.appendComponent(hidden);
    // A parent whose only child is hidden behaves like one without children: no tristate flag, a
    // count of 0 and no child at index 0.
    QVERIFY(!root.isTristate());
    QCOMPARE(root.childCount(), 0);
    QVERIFY(!root.childAt(0));
    QVERIFY(root.childItems().isEmpty());

    auto *shown = named(&core, QStringLiteral("shown"));
    auto *grandchild = named(&core, QStringLiteral("grandchild"));
    shown->appendComponent(grandchild);
    root.appendComponent(shown);
    QVERIFY(root.isTristate());
    // childItems() reaches below the direct children, so the grandchild is listed too.
    QCOMPARE(names(root.childItems()), QStringList({ "shown", "grandchild" }));

    PackageManagerCore::setVirtualComponentsVisible(true);
    QCOMPARE(root.childCount(), 2);
    // The hidden component comes last although it was appended first and its name sorts before
    // "shown": virtual children follow all the others.
    QCOMPARE(root.childAt(1), hidden);
    QVERIFY(!root.childAt(-1));
    // With two children the valid indexes are 0 and 1, and both neighbours of that range give
    // null.
    QVERIFY(!root.childAt(2));
    // The two lists differ in order. childItems() goes down each branch first, so the grandchild
    // follows "shown" directly; descendantComponents() lists all direct children before it goes
    // one level deeper.
    QCOMPARE(names(root.childItems()), QStringList({ "shown", "grandchild", "hidden" }));
    QCOMPARE(names(root.descendantComponents()), QStringList({ "shown", "hidden", "grandchild" }));
}

// Changes "Virtual" on a component that is already in a tree. It has to switch between its
// parent's two groups of children without losing its parent.
void tst_Component::virtualStateChange()
{
    PackageManagerCore core;
    QFont font;
    font.setItalic(true);
    // Set before any component turns virtual, since that is when the font goes into the item data.
    PackageManagerCore::setVirtualComponentsFont(font);

    Component root(&core);
    auto *a = named(&core, QStringLiteral("a"));
    auto *b = named(&core, QStringLiteral("b"));
    auto *c = named(&core, QStringLiteral("c"));
    root.appendComponent(a);
    root.appendComponent(b);
    root.appendComponent(c);

    QSignalSpy virtualChanged(a, &Component::virtualStateChanged);
    QVERIFY(virtualChanged.isValid());
    a->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
    QCOMPARE(virtualChanged.count(), 1);
    QCOMPARE(a->parentComponent(), &root);
    // The component leaves the list at once, while its parent link stays intact.
    QCOMPARE(names(root.childItems()), QStringList({ "b", "c" }));
    PackageManagerCore::setVirtualComponentsVisible(true);
    // Now visible, but sorted behind the normal children although "a" would come first by name.
    QCOMPARE(names(root.childItems()), QStringList({ "b", "c", "a" }));
    QVERIFY(a->data(Qt::FontRole).value<QFont>().italic());

    // The stored text is unchanged, so neither the signal nor another move follows.
    a->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
    QCOMPARE(virtualChanged.count(), 1);

    a->setValue(QStringLiteral("Virtual"), QStringLiteral("false"));
    QCOMPARE(virtualChanged.count(), 2);
    // Back in the normal group, the component returns to its sorted place instead of being added
    // at the end.
    QCOMPARE(names(root.childItems()), QStringList({ "a", "b", "c" }));
    // The special font is taken back as well, which leaves the default font.
    QCOMPARE(a->data(Qt::FontRole).value<QFont>(), QFont());

    Component orphan(&core);
    QSignalSpy orphanChanged(&orphan, &Component::virtualStateChanged);
    // A component without a parent has no group to switch, but it still sends the signal. The
    // value is recognised in any case.
    orphan.setValue(QStringLiteral("Virtual"), QStringLiteral("TRUE"));
    QCOMPARE(orphanChanged.count(), 1);
    QVERIFY(orphan.isVirtual());
}

// The size of a branch adds up the components that will be on the disk, those with the action
// Install or KeepInstalled. The tree holds one component for each way of counting or not counting.
void tst_Component::sizeSum()
{
    PackageManagerCore core;
    Component root(&core);
    root.setValue(QStringLiteral("UncompressedSize"), QStringLiteral("100"));
    // Keeps the root's own 100 out of the sum; its children are still added.
    root.setInstallAction(ComponentModelHelper::Uninstall);
    auto *kept = named(&core, QStringLiteral("kept"), { { QStringLiteral("UncompressedSize"), QStringLiteral("10") } });
    kept->setInstallAction(ComponentModelHelper::KeepInstalled);
    // Has no install action of its own and therefore counts as Install.
    auto *grandchild =
        named(&core, QStringLiteral("grand"), { { QStringLiteral("UncompressedSize"), QStringLiteral("5") } });
    kept->appendComponent(grandchild);
    auto *removed =
        named(&core, QStringLiteral("removed"), { { QStringLiteral("UncompressedSize"), QStringLiteral("1000") } });
    removed->setInstallAction(ComponentModelHelper::KeepUninstalled);
    auto *hidden = named(&core, QStringLiteral("hidden"), { { QStringLiteral("UncompressedSize"), QStringLiteral("7") },
                                                          { QStringLiteral("Virtual"), QStringLiteral("true") } });
    // A size that is no number adds 0 and does not spoil the rest of the sum.
    auto *broken =
        named(&core, QStringLiteral("broken"), { { QStringLiteral("UncompressedSize"), QStringLiteral("many") } });
    root.appendComponent(kept);
    root.appendComponent(removed);
    root.appendComponent(hidden);
    root.appendComponent(broken);

    // 10 for kept, 5 for its child and 7 for the hidden one give 22. The root's 100 and the 1000
    // of removed are left out, and being virtual makes no difference to a size.
    QCOMPARE(root.updateUncompressedSize(), quint64(22));
    // The call also stores the partial sum in every component it passes: 22 here, 10 + 5 = 15 in
    // kept and 0 in removed.
    QCOMPARE(root.value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("22"));
    QCOMPARE(kept->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("15"));
    QCOMPARE(removed->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("0"));
    QCOMPARE(root.data(ComponentModelHelper::UncompressedSizeRole).toString(), humanReadableSize(22, 2));

    // A new own size refreshes the role from the stored sum, not from the new value.
    kept->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("4096"));
    QCOMPARE(kept->data(ComponentModelHelper::UncompressedSizeRole).toString(), humanReadableSize(15, 2));
    root.setInstallAction(ComponentModelHelper::Install);
    // The root now counts itself, and the new size of kept is picked up: 4208 in all. A changed
    // size or action takes effect in the sums with this call, not before.
    QCOMPARE(root.updateUncompressedSize(), quint64(100 + 4096 + 5 + 7));
    // The recalculation refreshes the role as well: 4096 + 5 = 4101.
    QCOMPARE(kept->data(ComponentModelHelper::UncompressedSizeRole).toString(), humanReadableSize(4101, 2));
}

// Outside updater mode the tool tip is made from the description alone, wrapped in an HTML body.
void tst_Component::toolTips()
{
    PackageManagerCore core;
    Component component(&core);
    // Stored but not shown, since update texts belong to the tool tip of updater mode.
    component.setValue(QStringLiteral("UpdateText"), QStringLiteral("fixes"));
    component.setValue(QStringLiteral("Description"), QStringLiteral("desc"));
    QCOMPARE(component.data(Qt::ToolTipRole).toString(), QStringLiteral("<html><body>desc</body></html>"));

    // Every value stored puts back the tool tip made from the description, whoever stored one.
    component.setData(QStringLiteral("other"), Qt::ToolTipRole);
    // Has nothing to do with the description, and still replaces the "other" set directly on the
    // role. Text written straight to the tool tip role lasts until the next stored value that
    // differs from the old one.
    component.setValue(QStringLiteral("Version"), QStringLiteral("2.0"));
    QCOMPARE(component.data(Qt::ToolTipRole).toString(), QStringLiteral("<html><body>desc</body></html>"));
    component.setValue(QStringLiteral("Description"), QStringLiteral("new"));
    QCOMPARE(component.data(Qt::ToolTipRole).toString(), QStringLiteral("<html><body>new</body></html>"));
}

// Values may be stored from a worker thread. The variable and the signal are immediate, but the
// item data is changed on the component's own thread, because views read it there.
void tst_Component::modelDataFromOtherThreads()
{
    PackageManagerCore core;
    Component component(&core);
    QSignalSpy changed(&component, &Component::valueChanged);
    QVERIFY(changed.isValid());
    // From another thread the model data follows on the component's own thread, once it
    // processes its events, and the value is there at once.
    std::thread([&component] { component.setValue(QStringLiteral("DisplayName"), QStringLiteral("far")); }).join();
    QCOMPARE(component.value(QStringLiteral("DisplayName")), QStringLiteral("far"));
    QCOMPARE(changed.count(), 1);
    // No events have been processed since the write, so the display text must still be empty.
    QVERIFY(component.data(Qt::DisplayRole).toString().isEmpty());
    // QTRY_COMPARE runs the event loop while it waits, which lets the queued update arrive.
    QTRY_COMPARE(component.data(Qt::DisplayRole).toString(), QStringLiteral("far"));
    // On the component's own thread the item data follows at once, without the event loop.
    component.setValue(QStringLiteral("DisplayName"), QStringLiteral("near"));
    QCOMPARE(component.data(Qt::DisplayRole).toString(), QStringLiteral("near"));
}

// In updater mode the tool tip includes the update text and the components form a flat list.
void tst_Component::updaterMode()
{
    PackageManagerCore core(UpdaterMarker);
    Component component(&core);
    component.setValue(QStringLiteral("Description"), QStringLiteral("desc"));
    // As long as there is no update text, the tool tip looks the same as in the other modes.
    QCOMPARE(component.data(Qt::ToolTipRole).toString(), QStringLiteral("<html><body>desc</body></html>"));
    component.setValue(QStringLiteral("UpdateText"), QStringLiteral("fixes"));
    // With an update text the form changes: both texts are joined by line breaks, and the HTML
    // body is left off.
    QCOMPARE(component.data(Qt::ToolTipRole).toString(), QStringLiteral("desc<br><br>Update Info: fixes"));

    Component child(&core);
    try {
        component.appendComponent(&child);
        // Reached only if appendComponent() returns normally. QFAIL records the failure and leaves
        // the function without throwing, so the handler below does not swallow it.
        QFAIL("no error");
    } catch (const Error &error) {
        QCOMPARE(error.message(), QStringLiteral("Components cannot have children in updater mode."));
    }
    // The refusal comes before anything is linked, so parent and child are as they were.
    QVERIFY(!child.parentComponent());
    QVERIFY(component.descendantComponents().isEmpty());
}

// Loads scripts in the two possible ways, from a given path and from the package, and lets a
// script decide whether the component is selected by default.
void tst_Component::componentScript()
{
    PackageManagerCore core;
    auto *component = new Component(&core);
    // The name contains a quote and a throw statement. Pasted unescaped into script source, it
    // would end the string and raise an exception, so the script must get it as plain data.
    // "seenName" shows that it arrives unchanged.
    const QString hostile = QStringLiteral("x'); throw 'injected'; ('");
    component->loadDataFromPackage(package(
        { { QStringLiteral("Name"), hostile }, { QStringLiteral("Default"), QStringLiteral("SCRIPT") } }));
    // The component is registered with the core before its script is loaded, and fromPackage below
    // follows the same order.
    core.appendRootComponent(component);

    QSignalSpy loaded(component, &Component::loaded);
    QVERIFY(loaded.isValid());
    component->loadComponentScript(QFINDTESTDATA("data/pkg/default.qs"));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(component->scriptContext().property(QStringLiteral("seenName")).toString(), hostile);
    // This value is not stored by the test, so it comes from the script during the load.
    QCOMPARE(component->value(QStringLiteral("Retranslated")), QStringLiteral("yes"));

    // The script is asked again on each read and the answer is not kept: it is no before the
    // description changes and yes afterwards. Reading "Default" gives that answer as "true", not
    // the stored word "SCRIPT".
    QVERIFY(!component->isDefault());
    component->setValue(QStringLiteral("Description"), QStringLiteral("pick me"));
    QVERIFY(component->isDefault());
    QCOMPARE(component->value(QStringLiteral("Default")), QStringLiteral("true"));

    // No temp path: the package script is not looked for.
    Component installed(&core);
    installed.setValue(QStringLiteral("Script"), QStringLiteral("default.qs"));
    QSignalSpy installedLoaded(&installed, &Component::loaded);
    installed.loadComponentScript();
    // Without a path the call returns quietly: no signal, no exception and an undefined script
    // context.
    QCOMPARE(installedLoaded.count(), 0);
    QVERIFY(installed.scriptContext().isUndefined());

    // The package script is found below the temp path and the component's name.
    auto *fromPackage = new Component(&core);
    // The source directory "data", the name "pkg" and the script "default.qs" combine to
    // data/pkg/default.qs, the same file that was loaded by its path above.
    fromPackage->loadDataFromPackage(package({ { QStringLiteral("Name"), QStringLiteral("pkg") },
                                               { QStringLiteral("Script"), QStringLiteral("default.qs") } },
                                             QUrl::fromLocalFile(QFINDTESTDATA("data"))));
    core.appendRootComponent(fromPackage);
    fromPackage->loadComponentScript();
    QCOMPARE(fromPackage->scriptContext().property(QStringLiteral("seenName")).toString(), QStringLiteral("pkg"));
}

// Errors in a script are handled in two ways: one raised while deciding the default is logged and
// read as "no", while a file that cannot be opened throws.
void tst_Component::scriptDefaultFails()
{
    PackageManagerCore core;
    auto *component = new Component(&core);
    component->setValue(QStringLiteral("Name"), QStringLiteral("fails"));
    component->setValue(QStringLiteral("Default"), QStringLiteral("script"));
    core.appendRootComponent(component);
    component->loadComponentScript(QFINDTESTDATA("data/pkg/throwing_default.qs"));

    // Expected messages have to be announced before the call that prints them, and the test fails
    // if one does not appear. The first pattern demands the script's own error text, the second
    // any further message with the same prefix.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("isDefaultError.*cannot decide")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("isDefaultError")));
    QVERIFY(!component->isDefault());

    try {
        component->loadComponentScript(QStringLiteral("/nonexistent/script.qs"));
        QFAIL("no error");
    } catch (const Error &error) {
        QVERIFY(error.message().startsWith(QStringLiteral("Cannot open script file at /nonexistent/script.qs")));
    }
    // The failed load leaves the context of the earlier script in place instead of clearing it.
    QVERIFY(component->scriptContext().isObject());
}

// The last column is the answer to isInstalled("1.0"), which looks at the recorded version and not
// at the state.
void tst_Component::installState_data()
{
    QTest::addColumn<QString>("currentState");
    QTest::addColumn<QString>("installedVersion");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("uninstalled");
    QTest::addColumn<bool>("installedAsOne");

    QTest::newRow("installed") << QStringLiteral("Installed") << QStringLiteral("1.0") << true << false << true;
    // States are compared exactly, so "installed" in lower case is neither of the two known
    // states.
    QTest::newRow("lower case") << QStringLiteral("installed") << QString() << false << false << false;
    // The version outlives the removal: the state says uninstalled, but the question for version
    // 1.0 is still answered with yes.
    QTest::newRow("uninstalled, version kept") << QStringLiteral("Uninstalled") << QStringLiteral("1.0") << false << true
                                               << true;
    // Versions are compared as text here, so "1.0.0" does not match "1.0".
    QTest::newRow("other version") << QStringLiteral("Installed") << QStringLiteral("1.0.0") << true << false << false;
    QTest::newRow("absent") << QString() << QString() << false << false << false;
}

// Reads the state from the stored values first and then changes it through the setters, which
// store the same key.
void tst_Component::installState()
{
    QFETCH(QString, currentState);
    QFETCH(QString, installedVersion);
    QFETCH(bool, installed);
    QFETCH(bool, uninstalled);
    QFETCH(bool, installedAsOne);

    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("CurrentState"), currentState);
    component.setValue(QStringLiteral("InstalledVersion"), installedVersion);
    QCOMPARE(component.isInstalled(), installed);
    QCOMPARE(component.property("installed").toBool(), installed);
    QCOMPARE(component.isUninstalled(), uninstalled);
    QCOMPARE(component.isInstalled(QStringLiteral("1.0")), installedAsOne);

    QSignalSpy changed(&component, &Component::valueChanged);
    QVERIFY(changed.isValid());
    component.setInstalled();
    component.setInstalled();
    QVERIFY(component.isInstalled());
    // The first call sends one signal unless the state was "Installed" already, and the second
    // call changes nothing. The "lower case" row also counts one, as its text differs from the
    // proper state.
    QCOMPARE(changed.count(), installed ? 0 : 1);
    component.setUninstalled();
    QVERIFY(component.isUninstalled());
    QVERIFY(!component.isInstalled());
    // Takes the last signal, since the number of earlier ones depends on the row.
    QCOMPARE(changed.last().at(1).toString(), QStringLiteral("Uninstalled"));
}

// Shows how mode, installed state, check state and an available update combine into the three
// kinds of request.
void tst_Component::requests_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("checkState");
    QTest::addColumn<bool>("updateAvailable");
    QTest::addColumn<bool>("selectedForInstallation");
    QTest::addColumn<bool>("update");
    QTest::addColumn<bool>("uninstallation");

    // These numbers are local to this test; requests() turns 1 and 2 into a mode and leaves the
    // core as it is for 0.
    const int installer = 0, packageManager = 1, updater = 2;
    QTest::newRow("new and checked") << installer << false << int(Qt::Checked) << false << true << false << false;
    // A partly checked component counts as selected. It is not installed, so it is selected for
    // installation, and with an update available it asks for the update as well.
    QTest::newRow("partially checked counts") << installer << false << int(Qt::PartiallyChecked) << true << true << true
                                              << false;
    // In package manager mode, unchecking an installed component is how its removal is requested.
    QTest::newRow("installed, unchecked: removal") << packageManager << true << int(Qt::Unchecked) << false << false
                                                   << false << true;
    // Partly checked is still selected, so nothing is removed, and being installed already it is
    // not installed again.
    QTest::newRow("installed, partially checked") << packageManager << true << int(Qt::PartiallyChecked) << false << false
                                                  << false << false;
    // An unchecked component in the updater merely skips its update.
    QTest::newRow("updater never removes") << updater << true << int(Qt::Unchecked) << true << false << false << false;
    QTest::newRow("updater, update checked") << updater << true << int(Qt::Checked) << true << false << true << false;
    QTest::newRow("nothing") << installer << false << int(Qt::Unchecked) << true << false << false << false;
}

// Puts a component into the state of the row and reads the requests back.
void tst_Component::requests()
{
    QFETCH(int, mode);
    QFETCH(bool, installed);
    QFETCH(int, checkState);
    QFETCH(bool, updateAvailable);
    QFETCH(bool, selectedForInstallation);
    QFETCH(bool, update);
    QFETCH(bool, uninstallation);

    PackageManagerCore core;
    if (mode == 1)
        core.setPackageManager();
    else if (mode == 2)
        core.setUpdater();
    Component component(&core);
    // Before any calculation the unset install action reads as Install.
    QVERIFY(component.installationRequested());
    if (installed)
        component.setInstalled();
    component.setCheckState(Qt::CheckState(checkState));
    component.setUpdateAvailable(updateAvailable);

    QCOMPARE(component.isSelected(), checkState != Qt::Unchecked);
    QCOMPARE(component.isSelectedForInstallation(), selectedForInstallation);
    QCOMPARE(component.updateRequested(), update);
    QCOMPARE(component.uninstallationRequested(), uninstallation);
    // The combined question is the "or" of the three requests above it.
    QCOMPARE(component.componentChangeRequested(), selectedForInstallation || update || uninstallation);

    // An explicit action takes the place of the Install that an unset one stands for.
    component.setInstallAction(ComponentModelHelper::KeepInstalled);
    QVERIFY(!component.installationRequested());
}

// The rows mark out where a list is split: at a comma, or a comma and one blank, that has a letter
// or digit directly on both sides. Any other comma stays part of the name.
void tst_Component::dependencyLists_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("list");

    QTest::newRow("comma") << QStringLiteral("a,b") << QStringList({ "a", "b" });
    QTest::newRow("comma and blank") << QStringLiteral("a, b") << QStringList({ "a", "b" });
    QTest::newRow("blank before comma") << QStringLiteral("a ,b") << QStringList({ "a ,b" });
    // One blank belongs to the separator; a second one stands in the way, and the text remains a
    // single entry.
    QTest::newRow("two blanks") << QStringLiteral("a,  b") << QStringList({ "a,  b" });
    // The last comma has nothing behind it, so it stays attached: "a,b," gives "a" and "b,".
    QTest::newRow("trailing comma") << QStringLiteral("a,b,") << QStringList({ "a", "b," });
    // The bracket before the comma prevents the split, so the whole text is one entry.
    QTest::newRow("version requirement") << QStringLiteral("a->=1.0),b") << QStringList({ "a->=1.0),b" });
    QTest::newRow("dotted names") << QStringLiteral("org.a,org.b-1.0") << QStringList({ "org.a", "org.b-1.0" });
    // An absent value gives an empty list, not a list with one empty name.
    QTest::newRow("absent") << QString() << QStringList();
}

// Both keys go through the same splitting, and the properties used by scripts must return the same
// lists as the methods.
void tst_Component::dependencyLists()
{
    QFETCH(QString, value);
    QFETCH(QStringList, list);

    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("Dependencies"), value);
    component.setValue(QStringLiteral("AutoDependOn"), value);
    QCOMPARE(component.dependencies(), list);
    QCOMPARE(component.autoDependencies(), list);
    QCOMPARE(component.property("dependencies").toStringList(), list);
    QCOMPARE(component.property("autoDependencies").toStringList(), list);
}

void tst_Component::addDependency()
{
    PackageManagerCore core;
    core.setValue(QStringLiteral("Extra"), QStringLiteral("x"));
    Component component(&core);
    // With no dependencies yet, the new one is stored alone, without a separator in front.
    component.addDependency(QStringLiteral("c"));
    QCOMPARE(component.value(QStringLiteral("Dependencies")), QStringLiteral("c"));

    component.setValue(QStringLiteral("Dependencies"), QStringLiteral("a, b"));
    QSignalSpy changed(&component, &Component::valueChanged);
    QVERIFY(changed.isValid());
    component.addDependency(QStringLiteral("c"));
    // New entries are joined with a comma and a blank, a form that dependencies() can split again.
    QCOMPARE(component.value(QStringLiteral("Dependencies")), QStringLiteral("a, b, c"));
    // The addition is stored like any other value, so variables in it are replaced: "@Extra@"
    // becomes "x".
    component.addDependency(QStringLiteral("@Extra@"));
    QCOMPARE(component.dependencies(), QStringList({ "a", "b", "c", "x" }));
    // Each addition is one change of the whole text, not a removal followed by a new value.
    QCOMPARE(changed.count(), 2);
}

// A component with automatic dependencies is wanted once each of them is either about to be
// installed or installed already. The test supplies both sources: the set passed in, and a record
// on disk that lists "y".
void tst_Component::autoDependencies()
{
    QTemporaryDir target;
    QVERIFY(target.isValid());
    QFile record(target.filePath(QStringLiteral("components.xml")));
    QVERIFY(record.open(QIODevice::WriteOnly));
    record.write("<Packages><ApplicationName>Test</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>"
                 "<Package><Name>y</Name><Version>1.0</Version></Package></Packages>");
    // Closing writes the buffered text to the disk, so that the core finds a complete file.
    record.close();

    PackageManagerCore core;
    core.setPackageManager();
    // The directory tells the core where the record lies, so it has to be set before the first
    // question about installed packages.
    core.setValue(QStringLiteral("TargetDir"), target.path());
    Component component(&core);
    // Without "AutoDependOn" the answer is no, whatever is being installed.
    QVERIFY(!component.isAutoDependOn({ QStringLiteral("x"), QStringLiteral("y") }));

    component.setValue(QStringLiteral("AutoDependOn"), QStringLiteral("x, y"));
    // x is in the set and y is in the record, so both conditions are met.
    QVERIFY(component.isAutoDependOn({ QStringLiteral("x") }));
    // y is covered twice, but x is neither in the set nor installed. The unrelated z does not
    // help.
    QVERIFY(!component.isAutoDependOn({ QStringLiteral("y"), QStringLiteral("z") }));
    QVERIFY(!component.isAutoDependOn({}));

    component.setValue(QStringLiteral("AutoDependOn"), QStringLiteral("x, w"));
    // w is not in the record, so x alone is no longer enough.
    QVERIFY(!component.isAutoDependOn({ QStringLiteral("x") }));
    // Both names are in the set; further packages in it do no harm.
    QVERIFY(component.isAutoDependOn({ QStringLiteral("x"), QStringLiteral("w"), QStringLiteral("other") }));
}

// There is no separate flag for the origin: a component counts as coming from an online repository
// once it has a repository URL.
void tst_Component::repositoryUrl()
{
    PackageManagerCore core;
    Component component(&core);
    QVERIFY(!component.isFromOnlineRepository());
    QVERIFY(!component.property("fromOnlineRepository").toBool());
    component.setRepositoryUrl(QUrl(QStringLiteral("http://127.0.0.1/repo")));
    QVERIFY(component.isFromOnlineRepository());
    QCOMPARE(component.property("repositoryUrl").toUrl(), QUrl(QStringLiteral("http://127.0.0.1/repo")));
}

// Fixes the exact text of the debug output, including its blanks and tabs, so any change to the
// operator has to be repeated here.
void tst_Component::debugStream()
{
    PackageManagerCore core;
    Component component(&core);
    component.setValue(QStringLiteral("Name"), QStringLiteral("org.c"));
    component.setCheckState(Qt::Checked);
    component.setInstalled();
    QString text;
    // The temporary QDebug object is destroyed at the end of this statement, which completes the
    // text before it is compared.
    QDebug(&text) << component;
    // installationRequested is true although the component is installed, because it follows the
    // unset install action. updateRequested is false because no update was marked as available,
    // and the checked state rules out a removal.
    QCOMPARE(text, QStringLiteral("component:  \"org.c\" \n \tisSelected: \t true \n \tisInstalled: \t true \n "
                                  "\tisUninstalled: \t false \n \tupdateRequested: \t false \n "
                                  "\tinstallationRequested: \t true \n \tuninstallationRequested: \t false \n "));
}

// A package may list user interface files even when the program runs without widgets. They are
// then passed over: the load does not fail, the list stays empty and a lookup by name gives null.
void tst_Component::noFormsWithoutWidgets()
{
    PackageManagerCore core;
    Component component(&core);
    component.loadDataFromPackage(package({ { QStringLiteral("Name"), QStringLiteral("pkg") },
                                            { QStringLiteral("UserInterfaces"), QStringLiteral("missing.ui") } },
                                          QUrl::fromLocalFile(QFINDTESTDATA("data"))));
    QVERIFY(component.userInterfaces().isEmpty());
    QVERIFY(!component.userInterface(QStringLiteral("missing")));
}

// Starts the tests with a QCoreApplication, so no display is needed and no widgets can be created.
// noFormsWithoutWidgets() relies on this.
QTEST_GUILESS_MAIN(tst_Component)

#include "tst_component.moc"
