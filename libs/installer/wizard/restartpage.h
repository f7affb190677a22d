// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_RESTARTPAGE_H
#define OVRIN_RESTARTPAGE_H

#include "packagemanagerpage.h"

namespace Ovrin {

// After the finished page of the maintenance tool: closes the wizard when the run needs a
// restart of the tool itself, else asks for the wizard to start over.
class RestartPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(RestartPage)

public:
    explicit RestartPage(PackageManagerCore *core);

    // Always the introduction page.
    int nextId() const override;

Q_SIGNALS:
    // Delivered once the page change is over.
    void restart();

protected:
    void entering() override;
    void leaving() override;
};

} // namespace Ovrin

#endif // OVRIN_RESTARTPAGE_H
