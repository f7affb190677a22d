// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_LOCALPACKAGEHUB_H
#define RIVOUPDATER_LOCALPACKAGEHUB_H

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace RivoUpdater {

// One installed component as recorded in the installed-components file.
struct LocalPackage
{
    QString name;
    QString title;
    QString description;
    QString version;
    QString inheritVersionFrom;
    QStringList dependencies;
    QStringList autoDependencies;
    QDate lastUpdateDate;
    QDate installDate;
    bool forcedInstallation = false;
    bool virtualComponent = false;
    quint64 uncompressedSize = 0;
    bool checkable = false;
};

class PackagesInfoData;

// The record of the components installed in one target directory, kept in memory by name and
// persisted as XML. Failures to read are reported through error() and errorString().
class LocalPackageHub
{
    Q_DISABLE_COPY(LocalPackageHub)

public:
    enum Error { HubNoError = 0, HubNoFile = 1, HubCannotOpen = 2, HubParseError = 3, HubInvalidContent = 4 };

    LocalPackageHub();
    // Writes pending changes.
    ~LocalPackageHub();

    bool isValid() const;
    int error() const;
    QString errorString() const;

    QString fileName() const;
    // Reads the file when the name differs from the stored one.
    void setFileName(const QString &fileName);

    void refresh();
    // Writes the file when records changed and there is a record or a file to replace. The file
    // is replaced atomically; returns false, with a warning and the changes kept, when it cannot
    // be written.
    bool writeToDisk();

    QString applicationName() const;
    void setApplicationName(const QString &name);
    QString applicationVersion() const;
    void setApplicationVersion(const QString &version);

    QStringList packageNames() const;
    int packageInfoCount() const;
    LocalPackage packageInfo(const QString &name) const;
    QList<LocalPackage> packageInfos() const;

    // A known name only gets the new version and today's update date.
    void addPackage(const QString &name, const QString &version, const QString &title,
                    const QString &description, const QStringList &dependencies,
                    const QStringList &autoDependencies, bool forcedInstallation, bool virtualComponent,
                    quint64 uncompressedSize, const QString &inheritVersionFrom, bool checkable);
    bool removePackage(const QString &name);
    void clearPackageInfos();

private:
    std::unique_ptr<PackagesInfoData> d;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_LOCALPACKAGEHUB_H
