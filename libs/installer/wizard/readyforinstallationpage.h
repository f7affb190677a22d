// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_READYFORINSTALLATIONPAGE_H
#define OVRIN_READYFORINSTALLATIONPAGE_H

#include "packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QLabel;
class QTextBrowser;
QT_END_NAMESPACE

namespace Ovrin {

// The last page before a run: what is about to happen, the engine's report when the final
// calculation fails, and whether the target and the temporary volume have room. Its Commit
// button stays disabled while the calculation fails or space is short.
class ReadyForInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadyForInstallationPage)

public:
    explicit ReadyForInstallationPage(PackageManagerCore *core);

protected:
    void entering() override;
    void leaving() override;

private:
    QLabel *m_msgLabel;
    QTextBrowser *m_taskDetailsBrowser;
};

} // namespace Ovrin

#endif // OVRIN_READYFORINSTALLATIONPAGE_H
