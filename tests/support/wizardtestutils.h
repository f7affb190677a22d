// SPDX-License-Identifier: LGPL-2.1-or-later
// The wizard window without the standard pages, pages that record the page-change protocol,
// and a log that scripts and pages write to.
#ifndef WIZARDTESTUTILS_H
#define WIZARDTESTUTILS_H

#include "component.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"
#include "packagemanagerpage.h"

#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>

// The standard page identifiers as the plain numbers the toolkit's wizard takes.
namespace PageId {
constexpr int Introduction = Ovrin::PackageManagerCore::Introduction;
constexpr int TargetDirectory = Ovrin::PackageManagerCore::TargetDirectory;
constexpr int ComponentSelection = Ovrin::PackageManagerCore::ComponentSelection;
constexpr int PerformInstallation = Ovrin::PackageManagerCore::PerformInstallation;
constexpr int InstallationFinished = Ovrin::PackageManagerCore::InstallationFinished;
} // namespace PageId

// One list of events in the order they happened; scripts reach it as the global "recorder".
class EventLog : public QObject
{
    Q_OBJECT

public:
    EventLog() { setObjectName(QStringLiteral("recorder")); }
    QStringList events;
    Q_INVOKABLE void fire(const QString &event) { events.append(event); }
};

// The wizard window as the installer's and the maintenance tool's wizards are, without their
// pages; the engine's requests can be made directly.
class TestWizard : public Ovrin::PackageManagerGui
{
    Q_OBJECT

public:
    explicit TestWizard(Ovrin::PackageManagerCore *core) : Ovrin::PackageManagerGui(core) { }
    ~TestWizard() override = default;

    using Ovrin::PackageManagerGui::setAutomatedPageSwitchEnabled;
    using Ovrin::PackageManagerGui::wizardPageInsertionRequested;
    using Ovrin::PackageManagerGui::wizardPageVisibilityChangeRequested;
};

// A page of the base class that notes its entering(), leaving(), entered() and left() in the
// log as "<object name> <step>".
class RecordingPage : public Ovrin::PackageManagerPage
{
    Q_OBJECT

public:
    RecordingPage(Ovrin::PackageManagerCore *core, const QString &name, EventLog *log,
                  bool interruptible = false)
        : Ovrin::PackageManagerPage(core), m_log(log), m_interruptible(interruptible)
    {
        setObjectName(name);
        connect(this, &PackageManagerPage::entered, this, [this] { note(QStringLiteral("entered")); });
        connect(this, &PackageManagerPage::left, this, [this] { note(QStringLiteral("left")); });
    }

    bool isInterruptible() const override { return m_interruptible; }

protected:
    void entering() override { note(QStringLiteral("entering")); }
    void leaving() override { note(QStringLiteral("leaving")); }

private:
    void note(const QString &step)
    {
        if (m_log)
            m_log->fire(objectName() + QLatin1Char(' ') + step);
    }

    EventLog *const m_log;
    const bool m_interruptible;
};

// A page of the base class with a layout, under the identifier: what a page under test leads
// to or comes from.
inline RecordingPage *addPlainPage(Ovrin::PackageManagerGui *wizard, int id, const QString &name)
{
    auto *page = new RecordingPage(wizard->packageManagerCore(), name, nullptr);
    new QVBoxLayout(page);
    wizard->setPage(id, page);
    return page;
}

// A component that holds the forms of the folder, loaded as a package's "*.ui" files are: a
// root component of the engine, or a child of parent.
inline Ovrin::Component *formComponent(Ovrin::PackageManagerCore *core, const QString &folder,
                                       const QString &name = QStringLiteral("forms"),
                                       Ovrin::Component *parent = nullptr)
{
    auto *component = new Ovrin::Component(core);
    component->setValue(QStringLiteral("Name"), name);
    if (parent)
        parent->appendComponent(component);
    else
        core->appendRootComponent(component);
    component->loadUserInterfaces(QDir(folder), { QStringLiteral("*.ui") });
    return component;
}

#endif // WIZARDTESTUTILS_H
