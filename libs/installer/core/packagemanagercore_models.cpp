// SPDX-License-Identifier: LGPL-2.1-or-later
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include "component.h"
#include "componentmodel.h"

#include <QMutex>
#include <QMutexLocker>

namespace Ovrin {

namespace {

// Shared by both getters and by all engine objects. It is not recursive, so nothing that runs
// while it is held may call either getter again on the same thread.
QMutex globalModelMutex;

ComponentModel *componentModel(PackageManagerCore *core, const QString &objectName)
{
    // The column count must cover the header sections 0 to 5 set below. The engine is the parent,
    // so Qt deletes the model together with it.
    auto *model = new ComponentModel(6, core);
    model->setObjectName(objectName);
    model->setHeaderData(0, Qt::Horizontal, ComponentModel::tr("Component Name"));
    model->setHeaderData(1, Qt::Horizontal, ComponentModel::tr("Action"));
    model->setHeaderData(2, Qt::Horizontal, ComponentModel::tr("Installed Version"));
    model->setHeaderData(3, Qt::Horizontal, ComponentModel::tr("New Version"));
    model->setHeaderData(4, Qt::Horizontal, ComponentModel::tr("Release Date"));
    model->setHeaderData(5, Qt::Horizontal, ComponentModel::tr("Size"));
    // The signal is overloaded; QOverload picks the variant that carries the model state.
    QObject::connect(model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged), core,
                     &PackageManagerCore::componentsToInstallNeedsRecalculation);
    return model;
}

} // namespace

ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    QMutexLocker locker(&globalModelMutex);
    // The getter is const but creates on demand, and the new model needs a non-const parent and
    // receiver.
    auto *core = const_cast<PackageManagerCore *>(this);
    if (!d->m_defaultModel)
        d->m_defaultModel = componentModel(core, QStringLiteral("AllComponentsModel"));
    // Runs on every call; the unique connection keeps repeated calls from adding another one,
    // which would set the root components several times per reset.
    connect(this, &PackageManagerCore::finishAllComponentsReset, d->m_defaultModel,
            &ComponentModel::setRootComponents, Qt::UniqueConnection);
    return d->m_defaultModel;
}

// Works like defaultComponentModel(), but with a separate model fed by the updater's reset signal,
// so resetting one list leaves the other model alone.
ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    QMutexLocker locker(&globalModelMutex);
    auto *core = const_cast<PackageManagerCore *>(this);
    if (!d->m_updaterModel)
        d->m_updaterModel = componentModel(core, QStringLiteral("UpdaterComponentsModel"));
    connect(this, &PackageManagerCore::finishUpdaterComponentsReset, d->m_updaterModel,
            &ComponentModel::setRootComponents, Qt::UniqueConnection);
    return d->m_updaterModel;
}

} // namespace Ovrin
