// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_COMPONENTSELECTIONPAGE_H
#define OVRIN_COMPONENTSELECTIONPAGE_H

#include "packagemanagerpage.h"

#include <memory>

namespace Ovrin {

// The page on which the user checks the components of the run in a tree: the updates in the
// updater, the whole tree otherwise. The current item's description and expected size stand
// beside the tree; buttons check the defaults (the installed state in the maintenance tool),
// everything or nothing. A control script can do the same and can add controls that fetch
// compressed repositories from the local disk.
class ComponentSelectionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelectionPage)

public:
    explicit ComponentSelectionPage(PackageManagerCore *core);
    ~ComponentSelectionPage() override;

    // Installer and updater: something is checked. Package manager and uninstaller: the check
    // states differ from the initial ones.
    bool isComplete() const override;

    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselectAll();
    // Installer only.
    Q_INVOKABLE void selectDefault();
    // Unknown names are ignored.
    Q_INVOKABLE void selectComponent(const QString &id);
    Q_INVOKABLE void deselectComponent(const QString &id);
    // Adds, once, the controls that fetch compressed repositories (".zpak", ".7z").
    Q_INVOKABLE void allowCompressedRepositoryInstall();

protected:
    // A show caused by the program gives back the check states saved by the last calculation.
    void showEvent(QShowEvent *event) override;
    void entering() override;

private Q_SLOTS:
    void setModified(bool modified);

private:
    class Private;
    friend class Private;
    std::unique_ptr<Private> d;
};

} // namespace Ovrin

#endif // OVRIN_COMPONENTSELECTIONPAGE_H
