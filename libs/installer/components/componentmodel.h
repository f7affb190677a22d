// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_COMPONENTMODEL_H
#define OVRIN_COMPONENTMODEL_H

#include "componentmodelhelper.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QVector>

namespace Ovrin {

class Component;
class PackageManagerCore;

// The item model over a component tree: its items are the components, whose item data it shows.
// Check changes propagate down to the descendants and up as tri-states to the ancestors; after
// each change the whole selection is summarised as a ModelState.
class ComponentModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentModel)

public:
    enum ModelStateFlag {
        AllChecked = 0x01,
        AllUnchecked = 0x02,
        DefaultChecked = 0x04,
        PartiallyChecked = 0x08
    };
    Q_DECLARE_FLAGS(ModelState, ModelStateFlag)
    Q_FLAG(ModelState)

    ComponentModel(int columns, PackageManagerCore *core);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    Component *componentFromIndex(const QModelIndex &index) const;
    // Column 0; invalid for an unknown or hidden component.
    QModelIndex indexFromComponentName(const QString &name) const;

    QSet<Component *> checked() const;
    QSet<Component *> partially() const;
    QSet<Component *> unchecked() const;
    QSet<Component *> uncheckable() const;
    ModelState checkedState() const { return m_modelState; }
    PackageManagerCore *core() const { return m_core; }

Q_SIGNALS:
    void checkStateChanged(const QModelIndex &index);
    void checkStateChanged(Ovrin::ComponentModel::ModelState state);

public Q_SLOTS:
    void setRootComponents(QList<Ovrin::Component *> rootComponents);
    void setCheckedState(Ovrin::ComponentModel::ModelStateFlag state);

private Q_SLOTS:
    void slotModelReset();
    void onVirtualStateChanged();

private:
    using CheckStates = QHash<Qt::CheckState, QSet<Component *>>;

    QSet<QModelIndex> updateCheckedState(const QSet<Component *> &components, Qt::CheckState state);
    void updateAndEmitModelState();
    void collectIndexes() const;
    void collectComponents(Component *component, const QModelIndex &index) const;
    void emitChanged(const QSet<QModelIndex> &changed);
    static CheckStates emptyCheckStates();

    PackageManagerCore *m_core;
    ModelState m_modelState;
    QSet<Component *> m_uncheckable;
    QVector<QVariant> m_headerData;
    QList<Component *> m_rootComponents;
    CheckStates m_initialCheckedState;
    CheckStates m_currentCheckedState;
    // Column 0 of every row, by name and in the order of the tree; filled when first needed.
    mutable QHash<QString, QModelIndex> m_indexByName;
    mutable QVector<QModelIndex> m_indexesInTreeOrder;
};

// The icons of the install actions, made once per process.
class IconCache
{
public:
    static QIcon icon(ComponentModelHelper::InstallAction action);
};

} // namespace Ovrin

Q_DECLARE_OPERATORS_FOR_FLAGS(Ovrin::ComponentModel::ModelState)
Q_DECLARE_METATYPE(Ovrin::ComponentModel::ModelState)
Q_DECLARE_METATYPE(Ovrin::ComponentModel::ModelStateFlag)

#endif // OVRIN_COMPONENTMODEL_H
