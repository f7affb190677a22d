// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTEOBJECT_H
#define OVRIN_REMOTEOBJECT_H

#include <QObject>
#include <QString>
#include <QVariantList>

namespace Ovrin {

// Base of the wrappers whose calls run on a local object or, while the privileged server is in
// use, on their counterpart inside the server. Each call asks connectToServer() anew.
class RemoteObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteObject)

public:
    explicit RemoteObject(const QString &type, QObject *parent = nullptr);
    ~RemoteObject() override = 0;

    // The object type the server creates for this object ("QSettings", "QProcess", ...).
    QString type() const { return m_type; }

    // True when the call is to go to the server, with its counterpart created from the
    // construction values.
    bool connectToServer(const QVariantList &arguments = QVariantList()) const;
    bool isConnectedToServer() const;

private:
    QString m_type;
};

} // namespace Ovrin

#endif // OVRIN_REMOTEOBJECT_H
