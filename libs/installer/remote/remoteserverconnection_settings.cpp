// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remoteserverconnection.h"

#include "permissionsettings.h"
#include "remoteserverrequest.h"

namespace Ovrin {

// Carries out a settings command on the connection's PermissionSettings after decoding it into a
// SettingsRequest. The settings object outlives the single request, so an open group or array set
// up by one command applies to the commands after it, and the client must send its begin and end
// commands in matching order. Getters are answered through sendData(); the commands that only
// change something send no reply, and their success can be asked for with the status command.
RemoteServerConnection::Outcome RemoteServerConnection::handleQSettings(QIODevice *socket, const QString &command,
                                                                        const QByteArray &data)
{
    SettingsRequest request;
    QString reason;
    switch (readSettingsRequest(command, data, &request, &reason)) {
    case RequestStatus::Unknown:
        return refuse(command, QStringLiteral("unknown QSettings command"));
    case RequestStatus::Refused:
        return refuse(command, reason);
    case RequestStatus::Read:
        break;
    }
    // Checked after decoding, so an unknown command or bad data is reported as such even if no
    // settings were created.
    if (!m_settings)
        return refuse(command, QStringLiteral("the connection has no settings"));

    using R = SettingsRequest;
    PermissionSettings *settings = m_settings.get();
    switch (request.command) {
    case R::AllKeys:
        sendData(socket, settings->allKeys());
        break;
    case R::ApplicationName:
        sendData(socket, settings->applicationName());
        break;
    // As with QSettings, the group becomes a prefix for later keys: after the group "ui", the key
    // "width" stands for "ui/width" until the group is ended.
    case R::BeginGroup:
        settings->beginGroup(request.key);
        break;
    case R::BeginReadArray:
        // Reading an array replies with its size, whereas beginning a write array is given the
        // size and replies nothing.
        sendData(socket, settings->beginReadArray(request.key));
        break;
    case R::BeginWriteArray:
        settings->beginWriteArray(request.key, request.number);
        break;
    case R::ChildGroups:
        sendData(socket, settings->childGroups());
        break;
    case R::ChildKeys:
        sendData(socket, settings->childKeys());
        break;
    case R::Clear:
        settings->clear();
        break;
    case R::Contains:
        sendData(socket, settings->contains(request.key));
        break;
    case R::EndArray:
        settings->endArray();
        break;
    case R::EndGroup:
        settings->endGroup();
        break;
    case R::FallbacksEnabled:
        sendData(socket, settings->fallbacksEnabled());
        break;
    case R::FileName:
        sendData(socket, settings->fileName());
        break;
    case R::Group:
        sendData(socket, settings->group());
        break;
    case R::IsWritable:
        sendData(socket, settings->isWritable());
        break;
    case R::OrganizationName:
        sendData(socket, settings->organizationName());
        break;
    case R::Remove:
        settings->remove(request.key);
        break;
    case R::SetArrayIndex:
        settings->setArrayIndex(request.number);
        break;
    case R::SetFallbacksEnabled:
        settings->setFallbacksEnabled(request.flag);
        break;
    case R::SetValue:
        // The value field is what gets stored here; in the value command below the same field is
        // the default returned for a missing key.
        settings->setValue(request.key, request.value);
        break;
    case R::Status:
        sendData(socket, int(settings->status()));
        break;
    case R::Sync:
        settings->sync();
        break;
    case R::Value:
        sendData(socket, settings->value(request.key, request.value));
        break;
    }
    return Outcome::Continue;
}

} // namespace Ovrin
