// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filetestutils.h"

#include "adminauthorization.h"
#include "component.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "wizardtestutils.h"
#include "scriptengine.h"

#include <QAbstractButton>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWizardPage>
#include <QtTest>

#include <memory>

using Ovrin::Component;
using Ovrin::MessageBoxHandler;
using Ovrin::PackageManagerCore;
using Ovrin::ScriptEngine;

namespace {

// Checks the interface that PackageManagerCore offers to installer scripts, in two ways. The
// meta-object tests compare the signals, slots and invokable methods that the class itself
// declares with fixed tables of names and argument counts. The behaviour tests evaluate script
// text or call the core directly, then read the results through signal spies, return values and
// the core's state. Tests that need forms fill the template below with a widget name, write it to
// a temporary directory and let a Component load it.
const char scForm[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n <class>Form</class>\n"
                      " <widget class=\"QWidget\" name=\"%1\">\n  <widget class=\"QLineEdit\" name=\"edit\"/>\n"
                      " </widget>\n</ui>\n";

// The methods of the meta-object of that kind, each name with the argument counts it accepts.
QMultiHash<QString, int> methods(const QMetaObject &meta, QMetaMethod::MethodType type, bool publicOnly)
{
    // A multi-hash is needed because one name can occur several times: moc records a method with
    // default arguments once for each argument count it can be called with. A method callable with
    // one or two arguments gives the entries 1 and 2 under the same key.
    QMultiHash<QString, int> result;
    // Starting at methodOffset() leaves out what is inherited from QObject, such as deleteLater or
    // destroyed, which would upset the exact totals in surfaceSize().
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        // Access is looked at only on request, so a caller can count the methods of a kind
        // whatever their access.
        if (method.methodType() != type || (publicOnly && method.access() != QMetaMethod::Public))
            continue;
        // name() is the bare name without the parameter list, so the overloads and shortened forms
        // of a method share one key.
        result.insert(QString::fromLatin1(method.name()), method.parameterCount());
    }
    return result;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot without that ending. The tests that need a core create their own, so run mode,
// status and GUI object don't carry over between them. The form directory and the
// MessageBoxHandler instance do outlive a single test.
class tst_ScriptInterface : public QObject
{
    Q_OBJECT

private:
    // A component named "org.demo" with the loaded forms "FirstForm" and "SecondForm".
    std::unique_ptr<Component> componentWithForms(PackageManagerCore *core)
    {
        // Two forms are written so that a lookup returning just any loaded form can be told from
        // one that respects the name.
        for (const char *name : { "FirstForm", "SecondForm" }) {
            // The name serves as both the file's base name and the name of the top-level widget. A
            // later call writes the same two files again, so the directory doesn't collect further
            // forms.
            FileTest::writeFile(m_dir.path() + QLatin1Char('/') + QLatin1String(name) + QLatin1String(".ui"),
                                QByteArray(scForm).replace("%1", name));
        }
        std::unique_ptr<Component> component(new Component(core));
        component->setValue(QStringLiteral("Name"), QStringLiteral("org.demo"));
        // The pattern picks up both files just written; the widgets are afterwards reachable
        // through userInterface() by the names used above.
        component->loadUserInterfaces(QDir(m_dir.path()), { QStringLiteral("*.ui") });
        return component;
    }

    // Shared by all tests that load forms; the directory is removed together with the test object.
    QTemporaryDir m_dir;

private Q_SLOTS:
    // Each row gives a method kind, a name and the full list of argument counts. The lists must be
    // in ascending order, because surface() sorts what it finds before comparing. A name with
    // default arguments lists each count, such as 1, 2 and 3 for setTemporaryRepositories.
    void surface_data()
    {
        // The column types must be the ones surface() fetches, which is why the method kind
        // travels as a plain int and is cast back there.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<int>>("argumentCounts");

        const auto signal = int(QMetaMethod::Signal);
        const auto slot = int(QMetaMethod::Slot);
        const auto method = int(QMetaMethod::Method);
        // Each signal has exactly one count, so giving one of them a default argument would add a
        // second entry and fail its row.
        const QList<QPair<const char *, QList<int>>> signalTable = {
            { "aboutCalculateComponentsToInstall", { 0 } }, { "finishedCalculateComponentsToInstall", { 0 } },
            { "aboutCalculateComponentsToUninstall", { 0 } }, { "finishedCalculateComponentsToUninstall", { 0 } },
            { "componentAdded", { 1 } }, { "rootComponentsAdded", { 1 } }, { "updaterComponentsAdded", { 1 } },
            { "valueChanged", { 2 } }, { "statusChanged", { 1 } }, { "currentPageChanged", { 1 } },
            { "finishButtonClicked", { 0 } }, { "metaJobProgress", { 1 } }, { "metaJobTotalProgress", { 1 } },
            { "metaJobInfoMessage", { 1 } }, { "startAllComponentsReset", { 0 } },
            { "finishAllComponentsReset", { 1 } }, { "startUpdaterComponentsReset", { 0 } },
            { "finishUpdaterComponentsReset", { 1 } }, { "installationStarted", { 0 } },
            { "installationInterrupted", { 0 } }, { "installationFinished", { 0 } }, { "updateFinished", { 0 } },
            { "uninstallationStarted", { 0 } }, { "uninstallationFinished", { 0 } },
            { "titleMessageChanged", { 1 } }, { "wizardPageInsertionRequested", { 2 } },
            { "wizardPageRemovalRequested", { 1 } }, { "wizardWidgetInsertionRequested", { 2 } },
            { "wizardWidgetRemovalRequested", { 1 } }, { "wizardPageVisibilityChangeRequested", { 2 } },
            { "setValidatorForCustomPageRequested", { 3 } }, { "setAutomatedPageSwitchEnabled", { 1 } },
            { "coreNetworkSettingsChanged", { 0 } }, { "guiObjectChanged", { 1 } },
        };
        for (const auto &entry : signalTable)
            QTest::newRow(entry.first) << signal << QString::fromLatin1(entry.first) << entry.second;

        const QList<QPair<const char *, QList<int>>> slotTable = {
            { "runInstaller", { 0 } }, { "runUninstaller", { 0 } }, { "runPackageUpdater", { 0 } },
            { "interrupt", { 0 } }, { "setCanceled", { 0 } }, { "languageChanged", { 0 } },
            { "setCompleteUninstallation", { 1 } }, { "cancelMetaInfoJob", { 0 } },
            { "componentsToInstallNeedsRecalculation", { 0 } },
        };
        for (const auto &entry : slotTable)
            QTest::newRow(entry.first) << slot << QString::fromLatin1(entry.first) << entry.second;

        const QList<QPair<const char *, QList<int>>> methodTable = {
            { "setDependsOnLocalInstallerBinary", { 0 } }, { "localInstallerBinaryUsed", { 0 } },
            { "isInstaller", { 0 } }, { "isOfflineOnly", { 0 } }, { "setUninstaller", { 0 } },
            { "isUninstaller", { 0 } }, { "setUpdater", { 0 } }, { "isUpdater", { 0 } },
            { "setPackageManager", { 0 } }, { "isPackageManager", { 0 } }, { "gainAdminRights", { 0 } },
            { "dropAdminRights", { 0 } }, { "setStubhostBinary", { 1 } }, { "containsValue", { 1 } },
            { "setValue", { 2 } }, { "value", { 1, 2 } }, { "values", { 1, 2 } }, { "sharedFlag", { 1 } },
            { "setSharedFlag", { 1, 2 } }, { "addUserRepositories", { 1 } },
            { "setTemporaryRepositories", { 1, 2, 3 } }, { "autoAcceptMessageBoxes", { 0 } },
            { "autoRejectMessageBoxes", { 0 } }, { "setMessageBoxAutomaticAnswer", { 2 } },
            { "execute", { 1, 2, 3, 4, 5 } }, { "executeDetached", { 1, 2, 3 } },
            { "environmentVariable", { 1 } }, { "operationExists", { 1 } }, { "performOperation", { 2 } },
            { "versionMatches", { 2 } }, { "findLibrary", { 1, 2 } }, { "findPath", { 1, 2 } },
            { "isFileExtensionRegistered", { 1 } }, { "fileExists", { 1 } }, { "readFile", { 2 } },
            { "isProcessRunning", { 1 } }, { "killProcess", { 1 } }, { "calculateComponentsToInstall", { 0 } },
            { "calculateComponentsToUninstall", { 0 } }, { "requiredDiskSpace", { 0 } },
            { "requiredTemporaryDiskSpace", { 0 } }, { "addWizardPage", { 3 } }, { "removeWizardPage", { 2 } },
            { "addWizardPageItem", { 3 } }, { "removeWizardPageItem", { 2 } }, { "setDefaultPageVisible", { 2 } },
            { "setValidatorForCustomPage", { 3 } },
        };
        // Ties the table to the number of distinct names that surfaceSize() expects, so a row
        // can't be dropped here while the total there still passes.
        QCOMPARE(methodTable.size(), 47);
        for (const auto &entry : methodTable)
            QTest::newRow(entry.first) << method << QString::fromLatin1(entry.first) << entry.second;
    }

    // Looks up one name among the methods of its kind. A missing name yields an empty list and an
    // added or removed default argument changes the list, so both fail the comparison.
    void surface()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QList<int>, argumentCounts);

        // Slots and invokable methods count only when they are public; for signals the access
        // isn't checked.
        const QMultiHash<QString, int> found = methods(PackageManagerCore::staticMetaObject,
                                                       QMetaMethod::MethodType(type), type != QMetaMethod::Signal);
        QList<int> counts = found.values(name);
        // The order of values() follows the insertions into the hash, so it is sorted to match the
        // ascending lists of the table.
        std::sort(counts.begin(), counts.end());
        QCOMPARE(counts, argumentCounts);
    }

    // The rows of surface() prove that the listed names exist, but wouldn't notice an additional
    // one. The exact totals here do: a new signal, slot or method must be entered in the tables
    // and counted here too.
    void surfaceSize()
    {
        const QMetaObject &meta = PackageManagerCore::staticMetaObject;
        QCOMPARE(methods(meta, QMetaMethod::Signal, false).size(), 34);
        QCOMPARE(methods(meta, QMetaMethod::Slot, true).size(), 9);
        // Distinct names, one for each row of the method table.
        QCOMPARE(methods(meta, QMetaMethod::Method, true).uniqueKeys().size(), 47);
        // Counts each argument count separately. The 47 names give one entry each, and default
        // arguments add 13: one each for value, values, setSharedFlag, findLibrary and findPath,
        // two each for setTemporaryRepositories and executeDetached, and four for execute.
        QCOMPARE(methods(meta, QMetaMethod::Method, true).size(), 60);
        // The difference counts only properties declared by the class itself, without objectName
        // from QObject. As there is just one, the offset is also its index.
        QCOMPARE(meta.propertyCount() - meta.propertyOffset(), 1);
        const QMetaProperty status = meta.property(meta.propertyOffset());
        QCOMPARE(status.name(), "status");
        QVERIFY(status.isReadable());
        // Scripts may read the status but not assign it.
        QVERIFY(!status.isWritable());
        QVERIFY(status.hasNotifySignal());
        QCOMPARE(status.notifySignal().name(), QByteArray("statusChanged"));
        QVERIFY(meta.indexOfEnumerator("Status") >= 0);
        QVERIFY(meta.indexOfEnumerator("WizardPage") >= 0);
    }

    void wizardPageRequests_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<bool>("withPage");

        // The placeholder in the call is filled with a form name by the test. The signal is kept
        // as the text made by SIGNAL(), which has to spell the parameter types as moc recorded
        // them, namespace included; otherwise the spy wouldn't connect and would count nothing.
        QTest::newRow("addWizardPage") << QStringLiteral("addWizardPage(component, '%1', Ovrin.ReadyForInstallation)")
                                       << QByteArray(SIGNAL(wizardPageInsertionRequested(QWidget*,Ovrin::PackageManagerCore::WizardPage)))
                                       << true;
        // The removal signals carry only the widget, so there is no page argument to compare.
        QTest::newRow("removeWizardPage") << QStringLiteral("removeWizardPage(component, '%1')")
                                          << QByteArray(SIGNAL(wizardPageRemovalRequested(QWidget*))) << false;
        QTest::newRow("addWizardPageItem")
            << QStringLiteral("addWizardPageItem(component, '%1', Ovrin.ReadyForInstallation)")
            << QByteArray(SIGNAL(wizardWidgetInsertionRequested(QWidget*,Ovrin::PackageManagerCore::WizardPage)))
            << true;
        QTest::newRow("removeWizardPageItem") << QStringLiteral("removeWizardPageItem(component, '%1')")
                                              << QByteArray(SIGNAL(wizardWidgetRemovalRequested(QWidget*)))
                                              << false;
    }

    // From a script: a loaded form is sent, an unknown form or a null component sends nothing.
    void wizardPageRequests()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, signal);
        QFETCH(bool, withPage);

        // The core is declared before the component and therefore destroyed after it. This order
        // matters because a component emits removal requests through its core when it goes away.
        PackageManagerCore core;
        std::unique_ptr<Component> component = componentWithForms(&core);
        ScriptEngine *engine = core.controlScriptEngine();
        // The script calls name the component by this global variable, so replacing the variable
        // later changes what the same call text passes.
        engine->globalObject().setProperty(QStringLiteral("component"), engine->newQObject(component.get()));

        QSignalSpy spy(&core, signal.constData());
        // For the first row this evaluates installer.addWizardPage(component, 'SecondForm',
        // Ovrin.ReadyForInstallation).
        QJSValue result = engine->evaluate(QStringLiteral("installer.") + call.arg(QStringLiteral("SecondForm")));
        // An error result is an object and would convert to true, so it has to be ruled out before
        // the boolean is read.
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toBool(), true);
        QCOMPARE(spy.count(), 1);
        // The signal must carry the very widget the component holds under that name, not a copy or
        // the other form.
        QCOMPARE(spy.at(0).at(0).value<QWidget *>(), component->userInterface(QStringLiteral("SecondForm")));
        if (withPage) {
            QCOMPARE(spy.at(0).at(1).value<PackageManagerCore::WizardPage>(),
                     PackageManagerCore::ReadyForInstallation);
        }

        // The component is valid here and only the form name is unknown. A script error would
        // convert to true, so the comparison with false rules that out as well.
        result = engine->evaluate(QStringLiteral("installer.") + call.arg(QStringLiteral("NoSuchForm")));
        QCOMPARE(result.toBool(), false);
        // From here on the call passes null as its component, which must give false and not a
        // script error.
        engine->globalObject().setProperty(QStringLiteral("component"), QJSValue(QJSValue::NullValue));
        result = engine->evaluate(QStringLiteral("installer.") + call.arg(QStringLiteral("SecondForm")));
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toBool(), false);
        // Still the one emission from the first call, so neither of the two refused calls sent a
        // request.
        QCOMPARE(spy.count(), 1);
    }

    // These two requests are passed on without looking up the page or form they name. Whatever the
    // script gives reaches the signal, even a name or number that matches nothing.
    void requestsWithoutLookup()
    {
        PackageManagerCore core;
        std::unique_ptr<Component> component = componentWithForms(&core);
        ScriptEngine *engine = core.componentScriptEngine();
        engine->globalObject().setProperty(QStringLiteral("component"), engine->newQObject(component.get()));

        QSignalSpy visibility(&core, &PackageManagerCore::wizardPageVisibilityChangeRequested);
        QCOMPARE(engine->evaluate(QStringLiteral("installer.setDefaultPageVisible(Ovrin.ComponentSelection, false)"))
                     .toBool(),
                 true);
        QCOMPARE(visibility.count(), 1);
        // The signal has its arguments the other way round from the call: visibility first, then
        // the page.
        QCOMPARE(visibility.at(0).at(0).toBool(), false);
        QCOMPARE(visibility.at(0).at(1).toInt(), int(PackageManagerCore::ComponentSelection));
        // No check of the page.
        QCOMPARE(core.setDefaultPageVisible(12345, true), true);
        // Index 1 is the second emission, and the number arrives unchanged although it was made up
        // for the test.
        QCOMPARE(visibility.at(1).at(1).toInt(), 12345);

        QSignalSpy validator(&core, &PackageManagerCore::setValidatorForCustomPageRequested);
        // Only FirstForm and SecondForm are loaded, so this name belongs to no form of the
        // component; the request must go out all the same.
        const QJSValue result = engine->evaluate(
            QStringLiteral("installer.setValidatorForCustomPage(component, 'NoSuchPage', 'validate')"));
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(validator.count(), 1);
        QCOMPARE(validator.at(0).at(0).value<Component *>(), component.get());
        QCOMPARE(validator.at(0).at(1).toString(), QStringLiteral("NoSuchPage"));
        QCOMPARE(validator.at(0).at(2).toString(), QStringLiteral("validate"));
    }

    // A component that goes away asks the wizard to drop the pages and page items of each form.
    void formsLeaveWithComponent()
    {
        PackageManagerCore core;
        std::unique_ptr<Component> component = componentWithForms(&core);
        // The pointers are taken while the component is alive, as it can't be asked for its forms
        // afterwards.
        const QList<QWidget *> forms = { component->userInterface(QStringLiteral("FirstForm")),
                                         component->userInterface(QStringLiteral("SecondForm")) };
        QSignalSpy pages(&core, &PackageManagerCore::wizardPageRemovalRequested);
        QSignalSpy items(&core, &PackageManagerCore::wizardWidgetRemovalRequested);
        // Destroying the component triggers the requests, so both spies have to be in place before
        // this.
        component.reset();
        // Two forms give one page request and one item request each. The component doesn't track
        // how a form was used: both requests come although neither form was ever added to a
        // wizard.
        QCOMPARE(pages.count(), 2);
        QCOMPARE(items.count(), 2);
        // The forms are gone by now: compare the pointers without casting them (a cast reads the object).
        const auto pointer = [](const QVariant &value) { return *static_cast<QWidget *const *>(value.constData()); };
        QList<QWidget *> removed = { pointer(pages.at(0).at(0)), pointer(pages.at(1).at(0)) };
        // Both lists are sorted because the order in which the forms are dropped isn't part of the
        // check.
        std::sort(removed.begin(), removed.end());
        QList<QWidget *> expected = forms;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(removed, expected);
    }

    // Goes through the three ways a message box can be settled: by a default action, by an answer
    // stored for one identifier, and by asking, for which a hook stands in. The hook counts its
    // calls and returns Ok, so an automatic answer of Yes or No can't be mistaken for its result.
    void boxAutomation()
    {
        PackageManagerCore core;
        ScriptEngine *engine = core.controlScriptEngine();
        MessageBoxHandler *handler = MessageBoxHandler::instance();
        int shown = 0;
        MessageBoxHandler::setShowHook([&shown](QMessageBox *, const QString &) {
            ++shown;
            return QMessageBox::Ok;
        });

        engine->evaluate(QStringLiteral("installer.autoRejectMessageBoxes()"));
        QCOMPARE(handler->defaultAction(), MessageBoxHandler::AutoReject);
        // The identifier has no answer of its own, so the default action decides.
        QCOMPARE(MessageBoxHandler::question(nullptr, QStringLiteral("any"), QStringLiteral("t"), QStringLiteral("x")),
                 QMessageBox::No);
        engine->evaluate(QStringLiteral("installer.autoAcceptMessageBoxes()"));
        QCOMPARE(handler->defaultAction(), MessageBoxHandler::AutoAccept);
        QCOMPARE(MessageBoxHandler::question(nullptr, QStringLiteral("any"), QStringLiteral("t"), QStringLiteral("x")),
                 QMessageBox::Yes);

        // Back to asking by default. With automatic acceptance still on, the box named 'other'
        // below would be answered without reaching the hook.
        handler->setDefaultAction(MessageBoxHandler::Interactive);
        // The script sets the answer for this identifier alone, using the button constant from the
        // script's QMessageBox object.
        engine->evaluate(QStringLiteral("installer.setMessageBoxAutomaticAnswer('OverwriteTargetDirectory', "
                                        "QMessageBox.No)"));
        QCOMPARE(MessageBoxHandler::question(nullptr, QStringLiteral("OverwriteTargetDirectory"), QStringLiteral("t"),
                                             QStringLiteral("x")),
                 QMessageBox::No);
        // None of the three questions so far reached the hook.
        QCOMPARE(shown, 0);
        // Another identifier is asked as usual.
        QCOMPARE(MessageBoxHandler::question(nullptr, QStringLiteral("other"), QStringLiteral("t"), QStringLiteral("x"),
                                             QMessageBox::Ok | QMessageBox::Cancel),
                 QMessageBox::Ok);
        QCOMPARE(shown, 1);
        // The hook is set through a static function and refers to the local counter, so it must be
        // removed before that counter goes out of scope.
        MessageBoxHandler::setShowHook({});
    }

    // The change signal follows the stored pointer and not the number of calls: setting the same
    // object twice emits once, and clearing it emits again, which makes two.
    void guiObject()
    {
        PackageManagerCore core;
        QObject gui;
        QSignalSpy spy(&core, &PackageManagerCore::guiObjectChanged);
        core.setGuiObject(&gui);
        core.setGuiObject(&gui);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(core.guiObject(), &gui);
        core.setGuiObject(nullptr);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(core.guiObject(), nullptr);
    }

    // Signals the system never emits still connect and arrive when a script emits them.
    void scriptSignals()
    {
        PackageManagerCore core;
        ScriptEngine *engine = core.controlScriptEngine();
        QSignalSpy finished(&core, &PackageManagerCore::updateFinished);
        QSignalSpy roots(&core, &PackageManagerCore::rootComponentsAdded);
        // The script counts in one variable: updateFinished adds 1, and rootComponentsAdded adds
        // ten times the length of its list. The empty list adds 0, so the result is 1. The list
        // must arrive as something with a length, since an undefined length would turn the sum
        // into NaN, which converts to 0.
        const QJSValue result = engine->evaluate(QStringLiteral(
            "var seen = 0; installer.updateFinished.connect(function() { ++seen; });"
            "installer.rootComponentsAdded.connect(function(list) { seen += 10 * list.length; });"
            "installer.updateFinished(); installer.rootComponentsAdded([]);"
            "installer.setAutomatedPageSwitchEnabled(true); seen"));
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toInt(), 1);
        // The spies confirm that the emissions made by the script are also seen on the C++ side.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(roots.count(), 1);
        // Read as a property, without parentheses. Emitting updateFinished from the script hasn't
        // moved the status of the new core.
        QCOMPARE(engine->evaluate(QStringLiteral("installer.status")).toInt(), int(PackageManagerCore::Unfinished));
    }

    // Switches one core through several run modes from a script and checks that a later mode
    // replaces the earlier one, then starts a run that has to fail.
    void runModesFromScript()
    {
        PackageManagerCore core;
        ScriptEngine *engine = core.componentScriptEngine();
        // The value of the last expression is what evaluate() returns, so each line sets a mode
        // and reads it back.
        QCOMPARE(engine->evaluate(QStringLiteral("installer.setUpdater(); installer.isUpdater()")).toBool(), true);
        QCOMPARE(engine->evaluate(QStringLiteral("installer.isPackageManager()")).toBool(), false);
        QCOMPARE(engine->evaluate(QStringLiteral("installer.setPackageManager(); installer.isPackageManager()"))
                     .toBool(),
                 true);
        QCOMPARE(engine->evaluate(QStringLiteral("installer.setUninstaller(); installer.isUninstaller()")).toBool(),
                 true);
        // One expression covers both: it is false only if neither of the two modes is reported
        // after the switch to uninstaller.
        QCOMPARE(engine->evaluate(QStringLiteral("installer.isInstaller() || installer.isOfflineOnly()")).toBool(),
                 false);
        // A run without a target directory fails clearly; its error box answers itself.
        Ovrin::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("installationError"), QMessageBox::Ok);
        // TargetDir was never set on this core, so the run stops early. The script gets false
        // rather than an exception, and the reason is left in the status and the error text.
        QCOMPARE(engine->evaluate(QStringLiteral("installer.runUninstaller()")).toBool(), false);
        QCOMPARE(core.status(), PackageManagerCore::Failure);
        QCOMPARE(core.error(), QLatin1String("Variable 'TargetDir' not set."));
    }

    // Elevation that fails reaches the script as an error it can catch.
    void gainAdminRightsFromScript()
    {
        PackageManagerCore core;
        ScriptEngine *engine = core.controlScriptEngine();
        // The script catches the exception itself and turns either outcome into a value, so one
        // string comparison covers success and failure.
        const QJSValue result = engine->evaluate(QStringLiteral(
            "var r; try { r = installer.gainAdminRights(); } catch (e) { r = 'error: ' + e.message; } r"));
        // The expected result depends on the account running the test: with administrator rights
        // the call returns true, otherwise elevation fails and its message arrives in the catch
        // block.
        if (Ovrin::AdminAuthorization::hasAdminRights())
            QCOMPARE(result.toString(), QStringLiteral("true"));
        else
            QCOMPARE(result.toString(), QStringLiteral("error: Error while elevating access rights."));
        // The trailing 1 comes back only if dropAdminRights() didn't throw, which holds even when
        // no rights were gained before.
        QCOMPARE(engine->evaluate(QStringLiteral("installer.dropAdminRights(); 1")).toInt(), 1);
    }

    // The wizard relays its page changes and its Finish button.
    void wizardRelays()
    {
        PackageManagerCore core;
        TestWizard gui(&core);
        // The page ids are the core's own enumeration values, so the id the wizard reports can be
        // compared with them directly. The wizard takes ownership of the pages.
        gui.setPage(PackageManagerCore::Introduction, new QWizardPage);
        gui.setPage(PackageManagerCore::TargetDirectory, new QWizardPage);
        QSignalSpy pages(&core, &PackageManagerCore::currentPageChanged);
        QSignalSpy finish(&core, &PackageManagerCore::finishButtonClicked);
        // The spies are already connected, so entering the first page is recorded too.
        gui.restart();
        gui.next();
        // Restarting and moving on enter one page each. Further reports are allowed, and only the
        // last one has to name the page the wizard ended on.
        QVERIFY(pages.count() >= 2);
        QCOMPARE(pages.last().at(0).toInt(), int(PackageManagerCore::TargetDirectory));
        // Clicking the real button tests the whole path from the wizard's button to the core's
        // signal.
        gui.button(QWizard::FinishButton)->click();
        QCOMPARE(finish.count(), 1);
    }
};

// Creates the application object before the tests run, which the forms and wizards need because
// they are widgets.
QTEST_MAIN(tst_ScriptInterface)

#include "tst_scriptinterface.moc"
