// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_QSETTINGSWRAPPER_H
#define OVRIN_QSETTINGSWRAPPER_H

#include "remoteobject.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace Ovrin {

// A settings store worked on directly or, while the privileged server is in use, inside it.
// The methods are those of QSettings; each one but format() and scope() goes to the server
// while the client is active, and to the local store otherwise. A file name travels absolute.
class QSettingsWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QSettingsWrapper)

public:
    enum Format { NativeFormat = QSettings::NativeFormat, IniFormat = QSettings::IniFormat };
    enum Scope { UserScope = QSettings::UserScope, SystemScope = QSettings::SystemScope };

    QSettingsWrapper(const QString &organization, const QString &application = QString(),
                     QObject *parent = nullptr);
    QSettingsWrapper(Scope scope, const QString &organization, const QString &application = QString(),
                     QObject *parent = nullptr);
    QSettingsWrapper(Format format, Scope scope, const QString &organization,
                     const QString &application = QString(), QObject *parent = nullptr);
    QSettingsWrapper(const QString &fileName, Format format, QObject *parent = nullptr);
    // Writes pending changes.
    ~QSettingsWrapper() override;

    QStringList allKeys() const;
    QString applicationName() const;
    void beginGroup(const QString &prefix);
    int beginReadArray(const QString &prefix);
    void beginWriteArray(const QString &prefix, int size = -1);
    QStringList childGroups() const;
    QStringList childKeys() const;
    void clear();
    bool contains(const QString &key) const;
    void endArray();
    void endGroup();
    bool fallbacksEnabled() const;
    QString fileName() const;
    Format format() const;
    QString group() const;
    bool isWritable() const;
    QString organizationName() const;
    void remove(const QString &key);
    Scope scope() const;
    void setArrayIndex(int i);
    void setFallbacksEnabled(bool b);
    QSettings::Status status() const;
    void sync();
    void setValue(const QString &key, const QVariant &value);
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;

private:
    // Whether the call goes to the server: connects and creates the server's store at need.
    bool createSocket() const;
    QSettingsWrapper *self() const { return const_cast<QSettingsWrapper *>(this); }

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Ovrin

#endif // OVRIN_QSETTINGSWRAPPER_H
