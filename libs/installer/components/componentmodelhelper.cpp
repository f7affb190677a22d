// SPDX-License-Identifier: LGPL-2.1-or-later
#include "componentmodelhelper.h"

#include "component.h"
#include "component_p.h"
#include "packagemanagercore.h"

#include <algorithm>

namespace Ovrin {

namespace {

// Starting flags of a component, also used again when an invalid value is stored for
// ItemFlagsRole. Tri-state is not among them and has to be switched on.
constexpr int DefaultItemFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

void registerInstallAction()
{
    // The static variable makes the registration happen once, however often the callers ask for
    // it.
    static const int id = qRegisterMetaType<ComponentModelHelper::InstallAction>(
        "Ovrin::ComponentModelHelper::InstallAction");
    Q_UNUSED(id)
}

const QList<Component *> &noChildren()
{
    // Must outlive the call, because visibleChildren hands out a reference to it.
    static const QList<Component *> empty;
    return empty;
}

} // namespace

ComponentModelHelper::ComponentModelHelper()
{
    // Both values go through setData, so the role table and the members that mirror it agree from
    // the start; m_flags would otherwise stay 0.
    setData(int(Qt::Unchecked), Qt::CheckStateRole);
    setData(DefaultItemFlags, ItemFlagsRole);
}

// Until a private object is set, the component reports no children.
void ComponentModelHelper::setPrivate(ComponentPrivate *componentPrivate)
{
    m_componentPrivate = componentPrivate;
}

// Chooses between all children and the ones listed without the virtual ones by a process-wide
// setting. Child counts and positions depend on that choice, so an index is good only while the
// setting and the list stay the same.
const QList<Component *> &ComponentModelHelper::visibleChildren() const
{
    if (!m_componentPrivate)
        return noChildren();
    return PackageManagerCore::virtualComponentsVisible() ? m_componentPrivate->m_allChildComponents
                                                          : m_componentPrivate->m_childComponents;
}

int ComponentModelHelper::childCount() const
{
    return visibleChildren().count();
}

Component *ComponentModelHelper::childAt(int index) const
{
    const QList<Component *> &children = visibleChildren();
    // A position out of range is answered with null, which the model turns into an invalid index.
    if (index < 0 || index >= children.count())
        return nullptr;
    return children.at(index);
}

QList<Component *> ComponentModelHelper::childItems() const
{
    QList<Component *> items;
    // Each child is followed by its own subtree: with children b and d, and c below b, the list
    // reads b, c, d. The component itself is not included.
    for (Component *child : visibleChildren()) {
        items.append(child);
        items.append(child->childItems());
    }
    return items;
}

bool ComponentModelHelper::isEnabled() const
{
    return flags().testFlag(Qt::ItemIsEnabled);
}

void ComponentModelHelper::setEnabled(bool enabled)
{
    changeFlags(enabled, Qt::ItemIsEnabled);
}

bool ComponentModelHelper::isTristate() const
{
    return flags().testFlag(Qt::ItemIsAutoTristate);
}

void ComponentModelHelper::setTristate(bool tristate)
{
    changeFlags(tristate, Qt::ItemIsAutoTristate);
}

bool ComponentModelHelper::isCheckable() const
{
    return flags().testFlag(Qt::ItemIsUserCheckable);
}

void ComponentModelHelper::setCheckable(bool checkable)
{
    // If an invalid value was stored as check state, it becomes Unchecked before the box appears.
    // Making a component uncheckable leaves its check state as it is.
    if (checkable && !isCheckable()) {
        if (!data(Qt::CheckStateRole).isValid())
            setData(int(Qt::Unchecked), Qt::CheckStateRole);
    }
    changeFlags(checkable, Qt::ItemIsUserCheckable);
}

bool ComponentModelHelper::isSelectable() const
{
    return flags().testFlag(Qt::ItemIsSelectable);
}

void ComponentModelHelper::setSelectable(bool selectable)
{
    changeFlags(selectable, Qt::ItemIsSelectable);
}

Qt::ItemFlags ComponentModelHelper::flags() const
{
    return Qt::ItemFlags(m_flags);
}

void ComponentModelHelper::setFlags(Qt::ItemFlags flags)
{
    // Goes through setData so that the stored value and m_flags change together.
    setData(int(flags), ItemFlagsRole);
}

Qt::CheckState ComponentModelHelper::checkState() const
{
    return Qt::CheckState(m_checkState);
}

void ComponentModelHelper::setCheckState(Qt::CheckState state)
{
    setData(int(state), Qt::CheckStateRole);
}

ComponentModelHelper::InstallAction ComponentModelHelper::installAction() const
{
    registerInstallAction();
    return m_installAction;
}

void ComponentModelHelper::setInstallAction(InstallAction action)
{
    // Storing the same typed value again would change nothing.
    if (m_installActionTyped && m_installAction == action)
        return;
    registerInstallAction();
    setData(QVariant::fromValue(action), InstallActionRole);
}

QVariant ComponentModelHelper::data(int role) const
{
    // Mapped in the same way as in setData, so a value is found under either role. A role that was
    // not stored gives an invalid variant.
    const int key = role == Qt::EditRole ? int(Qt::DisplayRole) : role;
    for (const RoleValue &stored : m_values) {
        if (stored.role == key)
            return stored.value;
    }
    return QVariant();
}

// Writes the table first and then refreshes the members derived from the role. An invalid value is
// stored like others, so its entry remains and the derived member falls back to its default.
void ComponentModelHelper::setData(const QVariant &value, int role)
{
    const int key = role == Qt::EditRole ? int(Qt::DisplayRole) : role;
    auto stored = std::find_if(m_values.begin(), m_values.end(),
                               [key](const RoleValue &each) { return each.role == key; });
    if (stored != m_values.end())
        stored->value = value;
    else
        m_values.append(RoleValue{ key, value });
    switch (key) {
    case Qt::CheckStateRole: {
        bool ok = false;
        const int state = value.toInt(&ok);
        // A value that cannot be read as a number counts as Unchecked.
        m_checkState = ok ? state : int(Qt::Unchecked);
        break;
    }
    case ItemFlagsRole:
        m_flags = value.isValid() ? value.toInt() : DefaultItemFlags;
        break;
    case InstallActionRole: {
        registerInstallAction();
        // Remembers whether the value came as the enum type; setInstallAction relies on it to
        // replace a bare number.
        m_installActionTyped = value.userType() == qMetaTypeId<InstallAction>();
        if (m_installActionTyped) {
            m_installAction = value.value<InstallAction>();
            break;
        }
        bool ok = false;
        const int action = value.toInt(&ok);
        // Plain numbers are accepted within the enum's range: 2 becomes KeepInstalled, while 7 or
        // text that is no number becomes Install. The table keeps the value as it was given.
        m_installAction = !ok || action < Install || action > KeepUninstalled ? Install : InstallAction(action);
        break;
    }
    case UncompressedSizeRole:
        m_hasSizeText = value.isValid();
        break;
    case Qt::ToolTipRole:
        // Counts stores, not changes: writing the same text again raises it too.
        ++m_toolTipWrites;
        break;
    default:
        break;
    }
}

void ComponentModelHelper::changeFlags(bool enable, Qt::ItemFlags itemFlags)
{
    // The other flags are kept: clearing Qt::ItemIsEnabled (32) from the default 49 leaves 17,
    // selectable and checkable.
    setFlags(enable ? flags() | itemFlags : flags() & ~itemFlags);
}

} // namespace Ovrin
