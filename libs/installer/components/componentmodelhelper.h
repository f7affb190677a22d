// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_COMPONENTMODELHELPER_H
#define OVRIN_COMPONENTMODELHELPER_H

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QVarLengthArray>
#include <QVariant>

namespace Ovrin {

class Component;
class ComponentPrivate;

// The per-component data that the component tree model shows and edits: a table from item-data
// role to value, with the check state, the item flags and the install action in it.
class ComponentModelHelper
{
public:
    enum Roles {
        ItemFlagsRole = Qt::UserRole - 1,
        InstallActionRole = Qt::UserRole + 1,
        DisplayVersionRole,
        RemoteDisplayVersionRole,
        ReleaseDateRole,
        UncompressedSizeRole
    };

    enum InstallAction { Install = 0, Uninstall = 1, KeepInstalled = 2, KeepUninstalled = 3 };

    ComponentModelHelper();

    // Children under the visibility rule for virtual components.
    int childCount() const;
    Component *childAt(int index) const;
    // Every visible descendant in pre-order.
    QList<Component *> childItems() const;

    bool isEnabled() const;
    void setEnabled(bool enabled);

    bool isTristate() const;
    void setTristate(bool tristate);

    bool isCheckable() const;
    void setCheckable(bool checkable);

    bool isSelectable() const;
    void setSelectable(bool selectable);

    Qt::ItemFlags flags() const;
    void setFlags(Qt::ItemFlags flags);

    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state);

    InstallAction installAction() const;
    void setInstallAction(InstallAction action);

    // Qt::EditRole reads and writes Qt::DisplayRole.
    QVariant data(int role = Qt::UserRole + 1) const;
    void setData(const QVariant &value, int role = Qt::UserRole + 1);

    // Whether UncompressedSizeRole holds a value.
    bool hasUncompressedSizeText() const { return m_hasSizeText; }
    // How often Qt::ToolTipRole has been stored.
    quint32 toolTipWrites() const { return m_toolTipWrites; }

protected:
    void setPrivate(ComponentPrivate *componentPrivate);

    // The component's install state ("CurrentState" is "Installed") and whether an update is
    // available, kept beside the check state: the selection reads them together for every
    // component after each check change.
    bool m_installed = false;
    bool m_updateAvailable = false;

private:
    void changeFlags(bool enable, Qt::ItemFlags itemFlags);
    const QList<Component *> &visibleChildren() const;

    struct RoleValue
    {
        int role;
        QVariant value;
    };
    // Few roles are ever stored: a short list beside the component beats a table of its own.
    QVarLengthArray<RoleValue, 10> m_values;
    ComponentPrivate *m_componentPrivate = nullptr;
    // The check state, flags and install action as read from m_values, kept with every store:
    // the selection reads them for every component after each check change.
    int m_checkState = Qt::Unchecked;
    int m_flags = 0;
    InstallAction m_installAction = Install;
    // The install action is stored as an InstallAction value (not as a number).
    bool m_installActionTyped = false;
    bool m_hasSizeText = false;
    quint32 m_toolTipWrites = 0;
};

} // namespace Ovrin

Q_DECLARE_METATYPE(Ovrin::ComponentModelHelper::InstallAction)

#endif // OVRIN_COMPONENTMODELHELPER_H
