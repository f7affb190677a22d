// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_COMPONENTSELECTIONPAGE_P_H
#define OVRIN_COMPONENTSELECTIONPAGE_P_H

#include "componentmodel.h"
#include "componentselectionpage.h"

#include <QModelIndex>
#include <QObject>

// Keeps the widgets, models and slots of ComponentSelectionPage in a QObject of their own, so
// signals can be connected to it directly while the public header needs only a forward
// declaration. The page owns it through d, and q leads back to the page.
QT_BEGIN_NAMESPACE
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeView;
class QVBoxLayout;
QT_END_NAMESPACE

namespace Ovrin {

// std::unique_ptr needs the complete type to delete it, so the page's destructor has to be defined
// where this header is included.
class ComponentSelectionPage::Private : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Private)

public:
    Private(ComponentSelectionPage *qq, PackageManagerCore *core);

    // The model of the mode into the view, with the columns and header of the mode.
    void updateTreeView();
    void allowCompressedRepositoryInstall();

    ComponentSelectionPage *q;
    PackageManagerCore *m_core;
    QTreeView *m_treeView;
    ComponentModel *m_allModel;
    ComponentModel *m_updaterModel;
    ComponentModel *m_currentModel;
    QLabel *m_sizeLabel;
    QLabel *m_descriptionLabel;
    QPushButton *m_checkAll;
    QPushButton *m_uncheckAll;
    QPushButton *m_checkDefault;
    // Null at first, like the next two pointers; the widget pointers without an initializer have
    // to be set by the constructor.
    QPushButton *m_installCompressedButton = nullptr;
    QLabel *m_compressedButtonLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QVBoxLayout *m_descriptionVLayout;
    bool m_compressedControlsAdded = false;

public Q_SLOTS:
    void currentSelectedChanged(const QModelIndex &current);
    void selectAll();
    void deselectAll();
    void selectCompressedPackage();
    void onProgressChanged(int progress);
    void setMessage(const QString &msg);
    void selectDefault();
    void onModelStateChanged(Ovrin::ComponentModel::ModelState state);
};

} // namespace Ovrin

#endif // OVRIN_COMPONENTSELECTIONPAGE_P_H
