// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_UPDATESINFO_H
#define RIVOUPDATER_UPDATESINFO_H

#include <QHash>
#include <QList>
#include <QSharedDataPointer>
#include <QString>
#include <QVariant>

namespace RivoUpdater {

// The record of one PackageUpdate element of a repository index: values by element name,
// texts except "ReleaseNotes" (a QUrl) and "Licenses" (a QVariantHash name -> file).
struct UpdateInfo
{
    QHash<QString, QVariant> data;
};

class UpdatesInfoData;

// A repository index (Updates.xml) parsed into its application name, version and package
// records. Implicitly shared; never throws: an unreadable or invalid file leaves whatever was
// read so far, and isValid() is false.
class UpdatesInfo
{
public:
    enum Error { Valid = 0, Unread, ReadFailed, XmlInvalid, ContentInvalid };

    UpdatesInfo();
    UpdatesInfo(const UpdatesInfo &other);
    ~UpdatesInfo();
    UpdatesInfo &operator=(const UpdatesInfo &other);
    void swap(UpdatesInfo &other) noexcept { d.swap(other.d); }

    bool isValid() const;
    QString errorString() const;

    // Parses the file at once, unless it is the file already set.
    void setFileName(const QString &fileName);
    QString fileName() const;

    QString applicationName() const;
    QString applicationVersion() const;

    int updateInfoCount() const;
    // An empty record for an index out of range.
    UpdateInfo updateInfo(int index) const;
    QList<UpdateInfo> updatesInfo() const;

private:
    QSharedDataPointer<UpdatesInfoData> d;
};

} // namespace RivoUpdater

Q_DECLARE_SHARED(RivoUpdater::UpdatesInfo)

#endif // RIVOUPDATER_UPDATESINFO_H
