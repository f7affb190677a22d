// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_UPDATESINFO_P_H
#define RIVOUPDATER_UPDATESINFO_P_H

#include "updatesinfo.h"

#include <QCoreApplication>
#include <QSharedData>

// Holds the shared data behind UpdatesInfo together with the parser that fills it: parseFile()
// passes each package element to parsePackageUpdateElement().
QT_BEGIN_NAMESPACE
class QDomElement;
QT_END_NAMESPACE

namespace RivoUpdater {

class UpdatesInfoData : public QSharedData
{
    Q_DECLARE_TR_FUNCTIONS(RivoUpdater::UpdatesInfoData)

public:
    void parseFile(const QString &updateXmlFile);
    // Returns false with the content error set, or true once the record is appended.
    bool parsePackageUpdateElement(const QDomElement &updateE);
    void setInvalidContentError(const QString &detail);

    int error = UpdatesInfo::Unread;
    QString errorMessage;
    QString updateXmlFile;
    QString applicationName;
    QString applicationVersion;
    QList<UpdateInfo> updateInfoList;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_UPDATESINFO_P_H
