// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_PACKAGEMANAGERGUI_P_H
#define OVRIN_PACKAGEMANAGERGUI_P_H

#include "packagemanagergui.h"

#include <QHash>
#include <QJSValue>
#include <QMap>
#include <QPointer>
#include <QString>

class TitleHeaderWidget;

QT_BEGIN_NAMESPACE
class QWizardPage;
QT_END_NAMESPACE

namespace Ovrin {

class PackageManagerGui::Private
{
public:
    Private();

    // The page that the page-change protocol entered last.
    int currentPageId = -1;
    bool modified = false;
    bool autoSwitchPage = true;
    bool settingsButtonPermitted = true;
    bool settingsButtonShown = false;
    bool silent = false;
    // Standard pages taken out by a visibility request, kept for putting them back.
    QMap<int, QPointer<QWizardPage>> keptPages;
    // By wizard button value.
    QHash<int, QString> defaultButtonText;
    QJSValue controlScript;
    QHash<int, QString> buttonNames;
    QPointer<TitleHeaderWidget> titleBar;
    // Given to the title bar when it is created.
    int dragHeight = 0;
};

} // namespace Ovrin

#endif // OVRIN_PACKAGEMANAGERGUI_P_H
