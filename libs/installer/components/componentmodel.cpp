// SPDX-License-Identifier: LGPL-2.1-or-later
#include "componentmodel.h"

#include "component.h"
#include "packagemanagercore.h"

#include <QMap>

#include <algorithm>

namespace Ovrin {

namespace {

// Key of the component value that followsCheckChanges reads; a component without it counts as
// "true" there.
const QString scCheckable = QStringLiteral("Checkable");

// Forced, disabled and automatically installed components keep their state; one marked
// "Checkable" "false" cannot be clicked but still follows its parent and children.
bool followsCheckChanges(const Component *component)
{
    // The value is compared in lower case, so "False" matches too. A component that has lost its
    // checkable flag but has no such value falls back to "true", fails the bracket and keeps its
    // state. Being disabled or having automatic dependencies rules a component out whatever the
    // bracket yields.
    return (component->isCheckable()
            || component->value(scCheckable, QStringLiteral("true")).toLower() == QLatin1String("false"))
        && component->isEnabled() && component->autoDependencies().isEmpty();
}

// Derives a parent's state from its visible children: all checked gives Checked, all unchecked
// gives Unchecked, and a mixture or a single partial child gives PartiallyChecked. The children
// must already hold their final state, which is why updateCheckedState handles them before the
// parent.
Qt::CheckState stateFromChildren(const Component *component)
{
    bool anyChecked = false;
    bool anyUnchecked = false;
    const int count = component->childCount();
    for (int i = 0; i < count; ++i) {
        switch (component->childAt(i)->checkState()) {
        case Qt::PartiallyChecked:
            return Qt::PartiallyChecked;
        case Qt::Checked:
            anyChecked = true;
            break;
        case Qt::Unchecked:
            anyUnchecked = true;
            break;
        }
        // One checked and one unchecked child settle the result, so the remaining children need
        // not be read.
        if (anyChecked && anyUnchecked)
            return Qt::PartiallyChecked;
    }
    // Without children neither flag is set and the answer is Unchecked.
    return anyChecked ? Qt::Checked : Qt::Unchecked;
}

} // namespace

// The size of the header vector doubles as the column count; a negative argument gives zero
// columns. The core becomes the QObject parent and so deletes the model with itself.
ComponentModel::ComponentModel(int columns, PackageManagerCore *core)
    : QAbstractItemModel(core), m_core(core), m_modelState(DefaultChecked),
      m_initialCheckedState(emptyCheckStates()), m_currentCheckedState(emptyCheckStates())
{
    // The names match the spelling in the signal and slot signatures, because queued connections
    // look argument types up by name.
    qRegisterMetaType<ModelState>("Ovrin::ComponentModel::ModelState");
    qRegisterMetaType<ModelStateFlag>("Ovrin::ComponentModel::ModelStateFlag");
    m_headerData.resize(qMax(0, columns));
    // endResetModel() emits modelReset, so setRootComponents reaches slotModelReset through this
    // connection. Being made in the constructor, it runs before the slots that others connect to
    // the signal later.
    connect(this, &QAbstractItemModel::modelReset, this, &ComponentModel::slotModelReset);
}

ComponentModel::CheckStates ComponentModel::emptyCheckStates()
{
    // All three keys exist from the start because updateAndEmitModelState compares whole hashes: a
    // missing key and a key with an empty set would count as different, and an untouched selection
    // would no longer look like the default.
    return { { Qt::Checked, {} }, { Qt::Unchecked, {} }, { Qt::PartiallyChecked, {} } };
}

// The index carries the Component pointer itself, which componentFromIndex reads back. The row
// counts among the shown roots, or among the parent's visible children; a position outside the
// model gives an invalid index.
QModelIndex ComponentModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= columnCount())
        return QModelIndex();
    if (!parent.isValid()) {
        if (row >= m_rootComponents.count())
            return QModelIndex();
        return createIndex(row, column, m_rootComponents.at(row));
    }
    if (row >= rowCount(parent))
        return QModelIndex();
    Component *parentComponent = componentFromIndex(parent);
    Component *child = parentComponent ? parentComponent->childAt(row) : nullptr;
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex ComponentModel::parent(const QModelIndex &index) const
{
    // The parent is found through the name table, so its row need not be stored. The result lies
    // in column 0 whatever the column of the given index; a root component, or one whose parent is
    // not in the table, gets an invalid index.
    const Component *component = componentFromIndex(index);
    if (!component || !component->parentComponent())
        return QModelIndex();
    return indexFromComponentName(component->parentComponent()->name());
}

int ComponentModel::rowCount(const QModelIndex &parent) const
{
    // The invalid index stands for the invisible root above the shown root components.
    if (!parent.isValid())
        return m_rootComponents.count();
    // Children hang below the first column only, as views and item-model conventions expect.
    if (parent.column() != 0)
        return 0;
    const Component *component = componentFromIndex(parent);
    return component ? component->childCount() : 0;
}

int ComponentModel::columnCount(const QModelIndex &) const
{
    return m_headerData.count();
}

QVariant ComponentModel::data(const QModelIndex &index, int role) const
{
    const Component *component = componentFromIndex(index);
    if (!component)
        return QVariant();

    // Withholding the check state leaves the view without a check box. This covers components that
    // cannot be clicked and those with automatic dependencies, although both still have a state in
    // the selection sets.
    if (index.column() == 0) {
        if (role == Qt::CheckStateRole && (!component->isCheckable() || !component->autoDependencies().isEmpty()))
            return QVariant();
        return component->data(role);
    }
    if (role == Qt::CheckStateRole)
        return QVariant();

    // Column 1 shows the install action as an icon with an explaining tool tip; other roles stay
    // empty.
    if (index.column() == 1) {
        const auto action = component->installAction();
        if (role == Qt::ToolTipRole) {
            switch (action) {
            case ComponentModelHelper::Install:
                return tr("Component is marked for installation.");
            case ComponentModelHelper::Uninstall:
                return tr("Component is marked for uninstallation.");
            case ComponentModelHelper::KeepInstalled:
                return tr("Component is installed.");
            case ComponentModelHelper::KeepUninstalled:
                return tr("Component is not installed.");
            }
            return QVariant();
        }
        if (role == Qt::DecorationRole)
            return IconCache::icon(action);
        return QVariant();
    }

    // From column 2 on, the column number is the offset of the role: column 2 reads Qt::UserRole +
    // 2, which is DisplayVersionRole, and column 5 reads UncompressedSizeRole. Reordering the
    // roles in ComponentModelHelper therefore moves the columns' contents. The tool tip repeats
    // the cell's text.
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
        return component->data(Qt::UserRole + index.column());
    return component->data(role);
}

// A check state goes through the propagation and may change many rows; other roles are stored in
// the component and announced for the given index alone.
bool ComponentModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Component *component = componentFromIndex(index);
    if (!component)
        return false;

    if (role == Qt::CheckStateRole) {
        if (index.column() != 0)
            return false;
        // A partial state results from the children and cannot be set directly, so such a request
        // acts as a toggle: a checked component becomes unchecked, an unchecked or partial one
        // becomes checked.
        auto requested = Qt::CheckState(value.toInt());
        if (requested == Qt::PartiallyChecked)
            requested = component->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        // The whole visible subtree takes the requested state; updateCheckedState adds the
        // ancestors itself.
        const QList<Component *> descendants = component->childItems();
        QSet<Component *> affected(descendants.cbegin(), descendants.cend());
        affected.insert(component);
        const QSet<QModelIndex> changed = updateCheckedState(affected, requested);
        for (const QModelIndex &changedIndex : changed) {
            Q_EMIT dataChanged(changedIndex, changedIndex);
            Q_EMIT checkStateChanged(changedIndex);
        }
        // The summary follows the signals for single rows, and it is sent even if no component
        // changed its state.
        updateAndEmitModelState();
        return true;
    }

    component->setData(value, role);
    Q_EMIT dataChanged(index, index);
    return true;
}

QVariant ComponentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
        return m_headerData.at(section);
    return QVariant();
}

bool ComponentModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()
        || (role != Qt::DisplayRole && role != Qt::EditRole)) {
        return false;
    }
    // One value serves both roles: what is written as Qt::EditRole is read back as
    // Qt::DisplayRole.
    m_headerData[section] = value;
    Q_EMIT headerDataChanged(Qt::Horizontal, section, section);
    return true;
}

Qt::ItemFlags ComponentModel::flags(const QModelIndex &index) const
{
    const Component *component = componentFromIndex(index);
    return component ? component->flags() : Qt::NoItemFlags;
}

Component *ComponentModel::componentFromIndex(const QModelIndex &index) const
{
    // The pointer is meaningful only in this model's own indexes, hence the check of the model
    // before the cast. The cast must name the same type that index() stored, since the void
    // pointer carries no type.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<Component *>(index.internalPointer());
}

QModelIndex ComponentModel::indexFromComponentName(const QString &name) const
{
    // The tables are filled on the first lookup after a reset; a name without an entry gives a
    // default, invalid index.
    collectIndexes();
    return m_indexByName.value(name);
}

// Rows change only with a reset of the model, which empties the tables: plain indexes stay
// valid until then.
void ComponentModel::collectIndexes() const
{
    // A filled list means the tables are current. They must be cleared whenever the rows change,
    // as setRootComponents does, or old indexes would be handed out.
    if (!m_indexesInTreeOrder.isEmpty() || m_rootComponents.isEmpty())
        return;
    for (int i = 0; i < m_rootComponents.count(); ++i)
        collectComponents(m_rootComponents.at(i), index(i, 0));
}

// Enters the component before its children, so the list is in pre-order: a root, its first child,
// that child's children, then the second child. The parameter hides the method index(), hence the
// "this->" in the recursion.
void ComponentModel::collectComponents(Component *component, const QModelIndex &index) const
{
    m_indexByName.insert(component->name(), index);
    m_indexesInTreeOrder.append(index);
    const int count = component->childCount();
    for (int i = 0; i < count; ++i)
        collectComponents(component->childAt(i), this->index(i, 0, index));
}

// The sets are returned by value, so a caller keeps a snapshot that later check changes do not
// alter.
QSet<Component *> ComponentModel::checked() const
{
    return m_currentCheckedState.value(Qt::Checked);
}

QSet<Component *> ComponentModel::partially() const
{
    return m_currentCheckedState.value(Qt::PartiallyChecked);
}

QSet<Component *> ComponentModel::unchecked() const
{
    return m_currentCheckedState.value(Qt::Unchecked);
}

QSet<Component *> ComponentModel::uncheckable() const
{
    return m_uncheckable;
}

// Replaces the tree in a fixed order: the tables and sets are emptied first, then the shown roots
// are chosen, and endResetModel() finally triggers slotModelReset, which fills the sets anew from
// the components' check states.
void ComponentModel::setRootComponents(QList<Component *> rootComponents)
{
    beginResetModel();
    m_uncheckable.clear();
    m_indexByName.clear();
    m_indexesInTreeOrder.clear();
    m_rootComponents.clear();
    m_modelState = DefaultChecked;
    m_initialCheckedState = emptyCheckStates();
    m_currentCheckedState = m_initialCheckedState;

    const bool showVirtualRoots = m_core->isUpdater() || PackageManagerCore::virtualComponentsVisible();
    for (Component *component : qAsConst(rootComponents)) {
        // Hidden virtual roots are connected as well, so that the model is rebuilt when one of
        // them stops being virtual. The unique connection keeps repeated calls from stacking up
        // notifications.
        connect(component, &Component::virtualStateChanged, this, &ComponentModel::onVirtualStateChanged,
                Qt::UniqueConnection);
        if (!component->isVirtual() || showVirtualRoots)
            m_rootComponents.append(component);
    }
    endResetModel();
}

// Applies one of the preset selections. PartiallyChecked describes a result and cannot be
// requested, so it ends in the default branch.
void ComponentModel::setCheckedState(ModelStateFlag state)
{
    // Copies: the propagation changes the sets.
    const QSet<Component *> currentChecked = m_currentCheckedState.value(Qt::Checked);
    QSet<QModelIndex> changed;
    switch (state) {
    case AllChecked:
        changed = updateCheckedState(m_currentCheckedState.value(Qt::Unchecked), Qt::Checked);
        break;
    case AllUnchecked:
        changed = updateCheckedState(currentChecked, Qt::Unchecked);
        break;
    case DefaultChecked:
        // Returning to the defaults takes two passes: everything checked now is cleared, then the
        // initially checked components are set again. With A and B checked by default and B and C
        // checked now, the first pass clears B and C and the second sets A and B. B is then
        // announced although it ends as it began.
        changed = updateCheckedState(currentChecked, Qt::Unchecked);
        changed.unite(updateCheckedState(m_initialCheckedState.value(Qt::Checked), Qt::Checked));
        break;
    default:
        return;
    }
    if (changed.isEmpty())
        return;
    emitChanged(changed);
    updateAndEmitModelState();
}

void ComponentModel::emitChanged(const QSet<QModelIndex> &changed)
{
    for (const QModelIndex &index : changed) {
        Q_EMIT dataChanged(index, index);
        Q_EMIT checkStateChanged(index);
    }
}

// Takes the baseline after a reset. In an updater the roots alone are counted, otherwise their
// visible descendants too. The method adds to sets that setRootComponents has emptied, so it
// relies on running as part of that reset.
void ComponentModel::slotModelReset()
{
    QList<Component *> components = m_rootComponents;
    if (!m_core->isUpdater()) {
        for (const Component *root : qAsConst(m_rootComponents))
            components.append(root->childItems());
    }

    QSet<Component *> checkedComponents;
    for (Component *component : qAsConst(components)) {
        if (component->checkState() == Qt::Checked)
            checkedComponents.insert(component);
        connect(component, &Component::virtualStateChanged, this, &ComponentModel::onVirtualStateChanged,
                Qt::UniqueConnection);
    }
    // Brings the tri-state ancestors of the checked components in line; nothing is signalled.
    updateCheckedState(checkedComponents, Qt::Checked);

    // The states are read only now, after the ancestors were brought in line, so that the baseline
    // holds their derived values. Components that cannot be clicked enter the sets too and count
    // in the summary.
    for (Component *component : qAsConst(components)) {
        if (!component->isCheckable())
            m_uncheckable.insert(component);
        m_initialCheckedState[component->checkState()].insert(component);
    }
    // Also discards the edits that the propagation above made to the current sets.
    m_currentCheckedState = m_initialCheckedState;
    updateAndEmitModelState();
}

void ComponentModel::onVirtualStateChanged()
{
    // A changed virtual state can add or remove rows, so the whole model is reset. The components
    // keep their check states, and the selection at that moment becomes the new default.
    setRootComponents(m_core->components(PackageManagerCore::RootComponents));
}

// Sets the state on the given components where they follow check changes, updates their ancestors
// and returns the column 0 indexes of those that really changed. It emits nothing itself; the
// callers do that.
QSet<QModelIndex> ComponentModel::updateCheckedState(const QSet<Component *> &components, Qt::CheckState state)
{
    // The given components and their ancestors, each once, by name: a child's name starts with
    // its parent's name and a dot, so in descending order children come before their ancestors.
    QMap<QString, Component *> collected;
    QSet<Component *> seen;
    for (Component *component : components) {
        // Climbing stops at a node already seen, because its ancestors were collected along with
        // it.
        for (Component *node = component; node && !seen.contains(node); node = node->parentComponent()) {
            seen.insert(node);
            collected.insert(node->name(), node);
        }
    }

    QSet<QModelIndex> changed;
    // Walks the map backwards: of "a", "a.b" and "a.b.c" the last comes first. Each tri-state
    // parent thus reads children that are already settled.
    for (auto it = collected.constEnd(); it != collected.constBegin();) {
        --it;
        Component *node = it.value();
        if (!followsCheckChanges(node))
            continue;
        // A tri-state node ignores the requested state and follows its children. If one of two
        // children cannot follow and stays unchecked, checking the parent ends in
        // PartiallyChecked.
        const Qt::CheckState newState = node->isTristate() ? stateFromChildren(node) : state;
        if (newState == node->checkState())
            continue;
        node->setCheckState(newState);
        changed.insert(indexFromComponentName(node->name()));
        // The old state is not looked up; removing the node from all three sets keeps it in
        // exactly one after the insertion.
        m_currentCheckedState[Qt::Checked].remove(node);
        m_currentCheckedState[Qt::Unchecked].remove(node);
        m_currentCheckedState[Qt::PartiallyChecked].remove(node);
        m_currentCheckedState[newState].insert(node);
    }
    return changed;
}

// Summarises the sets as flags. DefaultChecked can join AllChecked or AllUnchecked, whereas
// PartiallyChecked gives way to them. If all is checked by default the result is 0x04 | 0x01 =
// 0x05; a mixed selection off the default gives 0x08, and an empty model gives 0x07, since all its
// sets are empty.
void ComponentModel::updateAndEmitModelState()
{
    ModelState state = m_currentCheckedState == m_initialCheckedState ? ModelState(DefaultChecked)
                                                                       : ModelState(PartiallyChecked);
    const bool noneChecked = m_currentCheckedState.value(Qt::Checked).isEmpty();
    const bool noneUnchecked = m_currentCheckedState.value(Qt::Unchecked).isEmpty();
    const bool nonePartially = m_currentCheckedState.value(Qt::PartiallyChecked).isEmpty();
    if (noneChecked && nonePartially) {
        state &= ~ModelState(PartiallyChecked);
        state |= AllUnchecked;
    }
    if (noneUnchecked && nonePartially) {
        state &= ~ModelState(PartiallyChecked);
        state |= AllChecked;
    }
    m_modelState = state;
    Q_EMIT checkStateChanged(m_modelState);

    // The tables may still be empty here if no index was looked up since the reset. Every row is
    // then announced in column 0, including those that kept their check state.
    collectIndexes();
    for (const QModelIndex &index : qAsConst(m_indexesInTreeOrder))
        Q_EMIT dataChanged(index, index);
}

QIcon IconCache::icon(ComponentModelHelper::InstallAction action)
{
    // Built on the first call instead of at program start, as icons need the running GUI
    // application. A value without an entry gives a null icon.
    static const QHash<int, QIcon> icons = [] {
        QHash<int, QIcon> result;
        result.insert(ComponentModelHelper::Install, QIcon(QStringLiteral(":/install.png")));
        result.insert(ComponentModelHelper::Uninstall, QIcon(QStringLiteral(":/uninstall.png")));
        result.insert(ComponentModelHelper::KeepInstalled, QIcon(QStringLiteral(":/keepinstalled.png")));
        result.insert(ComponentModelHelper::KeepUninstalled, QIcon(QStringLiteral(":/keepuninstalled.png")));
        return result;
    }();
    return icons.value(action);
}

} // namespace Ovrin
