// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_FINISHEDPAGE_H
#define OVRIN_FINISHEDPAGE_H

#include "packagemanagerpage.h"

#include <QPointer>

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QCheckBox;
class QLabel;
QT_END_NAMESPACE

namespace Ovrin {

// The last page of every run: success or failure, the offer to start the configured program,
// and the final buttons: Finish in an installer; in the maintenance tool "Restart" and a
// Cancel button that acts as Finish.
class FinishedPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishedPage)

public:
    explicit FinishedPage(PackageManagerCore *core);

public Q_SLOTS:
    // Starts "RunProgram" with "RunProgramArguments", as the user who started the program,
    // when the check box is checked.
    void handleFinishClicked();
    // Gives Cancel back its own meaning after "Restart".
    void cleanupChangedConnects();

protected:
    void entering() override;
    void leaving() override;

private:
    void releaseFinishButton();

    QLabel *m_msgLabel;
    QCheckBox *m_runItCheckBox;
    // The wizard's button whose click starts the program; not owned.
    QPointer<QAbstractButton> m_commitButton;
};

} // namespace Ovrin

#endif // OVRIN_FINISHEDPAGE_H
