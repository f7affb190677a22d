// SPDX-License-Identifier: LGPL-2.1-or-later
#include "finishedpage.h"

#include "invokinguser.h"
#include "packagemanagercore.h"
#include "packagemanagergui.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ovrin {

// Shows the result of the run and ties one wizard button to starting the configured program.
// entering() picks that button, Cancel in the maintenance tool or Finish in an installer, keeps it
// in m_commitButton and connects it to handleFinishClicked(). leaving() puts the button texts
// back, while cleanupChangedConnects() undoes the maintenance tool's extra connections when Commit
// is clicked. The buttons belong to the wizard and outlive a visit, so each connection made here
// is either unique or dropped first.
FinishedPage::FinishedPage(PackageManagerCore *core)
    : PackageManagerPage(core), m_msgLabel(new QLabel(this)), m_runItCheckBox(new QCheckBox(this))
{
    setObjectName(QStringLiteral("FinishedPage"));
    setColoredTitle(tr("Completing the %1 Wizard").arg(productName()));

    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    m_runItCheckBox->setObjectName(QStringLiteral("RunItCheckBox"));
    m_runItCheckBox->setChecked(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_msgLabel);
    layout->addWidget(m_runItCheckBox);

    // On a commit page the wizard shows Commit in place of Next; the maintenance tool labels it
    // "Restart" in entering().
    setCommitPage(true);
}

void FinishedPage::entering()
{
    auto *const gui = qobject_cast<PackageManagerGui *>(wizard());
    if (!gui)
        return;
    PackageManagerCore *const core = packageManagerCore();

    // The ampersand marks a button's shortcut and would show up in running text: "&Finish" becomes
    // "Finish".
    const QString finishText = gui->defaultButtonText(QWizard::FinishButton).remove(QLatin1Char('&'));
    const QString clickToExit = tr("Click %1 to exit the %2 Wizard.").arg(finishText, productName());
    m_msgLabel->setText(clickToExit);

    // Lets go of the button of an earlier visit, because the branches below can choose another one
    // or none at all.
    releaseFinishButton();

    if (core->isMaintainer()) {
        gui->setOption(QWizard::NoCancelButton, false);
        if (QAbstractButton *cancel = gui->button(QWizard::CancelButton)) {
            m_commitButton = cancel;
            cancel->setEnabled(true);
            cancel->setVisible(true);
            // The click has to reach both the wizard and the core. The unique connections keep a
            // second visit from delivering it twice.
            connect(cancel, &QAbstractButton::clicked, gui, &PackageManagerGui::finishButtonClicked,
                    Qt::UniqueConnection);
            connect(cancel, &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked,
                    Qt::UniqueConnection);
            // Closing the wizard now ends it; it does not cancel the finished run.
            disconnect(gui, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
            // The slot removes this connection again, so each visit has to make it anew.
            connect(gui->button(QWizard::CommitButton), &QAbstractButton::clicked, this,
                    &FinishedPage::cleanupChangedConnects, Qt::UniqueConnection);
        }
        setButtonText(QWizard::CommitButton, tr("Restart"));
        setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::FinishButton));
    } else {
        // Outside the installer this branch leaves m_commitButton null, and no click starts the
        // program.
        if (core->isInstaller()) {
            m_commitButton = gui->button(QWizard::FinishButton);
            if (auto *button = qobject_cast<QPushButton *>(m_commitButton.data()))
                button->setDefault(true);
        }
        gui->setOption(QWizard::NoCancelButton, true);
        if (QAbstractButton *cancel = gui->button(QWizard::CancelButton))
            cancel->setVisible(false);
    }

    gui->updateButtonLayout();

    if (m_commitButton) {
        // Every extra connection would start the program once more for the same click.
        disconnect(m_commitButton, &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
        connect(m_commitButton, &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
    }

    const PackageManagerCore::Status status = core->status();
    if (status == PackageManagerCore::Success) {
        setColoredTitle(tr("Completing the %1 Wizard").arg(productName()));
        const QString finishedText = core->value(QStringLiteral("FinishedText"));
        if (!finishedText.isEmpty())
            m_msgLabel->setText(finishedText);

        // Returning from this branch is what keeps the check box; all other paths run on to the
        // lines that hide and uncheck it.
        if (!core->isUninstaller() && !core->value(QStringLiteral("RunProgram")).isEmpty()) {
            m_runItCheckBox->show();
            // Replacing the text instead of using arg() lets a configured description do without
            // the placeholder. The default gives "Run Editor now." for a product called Editor.
            m_runItCheckBox->setText(core->value(QStringLiteral("RunProgramDescription"), tr("Run %1 now."))
                                         .replace(QLatin1String("%1"), productName()));
            return;
        }
    } else {
        // A canceled run gets this title too; for other unsuccessful states the message stays the
        // hint on how to exit.
        setColoredTitle(tr("The %1 Wizard failed.").arg(productName()));
        if (status == PackageManagerCore::Canceled) {
            // Cancel rolls an installation or update back; an uninstallation cannot be
            // interrupted once it has begun.
            QString canceled;
            if (core->isUninstaller())
                canceled = tr("The uninstallation was canceled.");
            else if (core->isMaintainer())
                canceled = tr("The update was canceled. The changes it had made were undone.");
            else
                canceled = tr("The installation was canceled. The changes it had made were undone.");
            m_msgLabel->setText(canceled + QLatin1Char(' ') + clickToExit);
        }
    }
    m_runItCheckBox->hide();
    // Hiding is not enough: handleFinishClicked() looks only at the check state, so a hidden but
    // checked box would still start the program after a failed run.
    m_runItCheckBox->setChecked(false);
}

// Restores only what is visible on the buttons; the signal connections are left to
// cleanupChangedConnects().
void FinishedPage::leaving()
{
    auto *const gui = qobject_cast<PackageManagerGui *>(wizard());
    if (!gui)
        return;
    gui->setOption(QWizard::NoCancelButton, true);
    if (QAbstractButton *cancel = gui->button(QWizard::CancelButton))
        cancel->setVisible(false);
    gui->updateButtonLayout();
    setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
    setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::CancelButton));
}

void FinishedPage::handleFinishClicked()
{
    PackageManagerCore *const core = packageManagerCore();
    // The variables are replaced before the test for an empty name, so a value that expands to
    // nothing starts nothing.
    const QString program = core->replaceVariables(core->value(QStringLiteral("RunProgram")));
    const QStringList arguments = core->replaceVariables(core->values(QStringLiteral("RunProgramArguments")));
    if (!m_runItCheckBox->isChecked() || program.isEmpty())
        return;

    qDebug() << "starting" << program << arguments;
    // Never as root when the installer runs elevated; never through a shell.
    QString error;
    if (!startDetachedAsInvokingUser(program, arguments, QString(), nullptr, &error))
        qWarning().noquote() << "Cannot start" << program << ":" << error;
}

void FinishedPage::cleanupChangedConnects()
{
    auto *const gui = qobject_cast<PackageManagerGui *>(wizard());
    if (!gui)
        return;
    QAbstractButton *const cancel = gui->button(QWizard::CancelButton);
    if (!cancel)
        return;
    PackageManagerCore *const core = packageManagerCore();
    disconnect(cancel, &QAbstractButton::clicked, gui, &PackageManagerGui::finishButtonClicked);
    disconnect(cancel, &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked);
    // entering() cut this link so that closing would not count as canceling; the restarted wizard
    // needs it again.
    connect(gui, &QDialog::rejected, core, &PackageManagerCore::setCanceled, Qt::UniqueConnection);
    disconnect(gui->button(QWizard::CommitButton), &QAbstractButton::clicked, this,
               &FinishedPage::cleanupChangedConnects);
    // Cancel on the pages of the restarted wizard must not start the program.
    if (m_commitButton == cancel)
        releaseFinishButton();
}

// Has to run before m_commitButton is given another button, or the old one would keep its
// connection and go on starting the program. The QPointer is null if the button is already gone.
void FinishedPage::releaseFinishButton()
{
    if (m_commitButton)
        disconnect(m_commitButton, &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
    m_commitButton = nullptr;
}

} // namespace Ovrin
