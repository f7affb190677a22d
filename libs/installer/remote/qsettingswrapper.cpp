// SPDX-License-Identifier: LGPL-2.1-or-later
#include "qsettingswrapper.h"

#include "permissionsettings.h"
#include "protocol.h"
#include "settingsfile.h"


namespace Ovrin {

namespace {

// The server does not run in this process's folder.
QString absolutePath(const QString &fileName)
{
    return absoluteRemotePath(fileName);
}

} // namespace

// Keeps the local store together with the five values that describe it to the server. The
// wrapper's forwarding methods ask createSocket first: on true the call goes to the server's
// store, on false to the local one. The values are taken once, at construction, so a connection
// made later still describes the store as it was opened.
class QSettingsWrapper::Private
{
public:
    // The file name comes separately because the remaining arguments are forwarded unchanged to
    // the store's own constructor. That lets this one template serve all four wrapper
    // constructors.
    template<typename... Args>
    Private(const QString &file, Args &&...args) : fileName(file), settings(std::forward<Args>(args)...)
    {
        // Read back from the store rather than copied from the arguments, so a scope or format the
        // caller left out is sent as the one the store really uses.
        application = settings.applicationName();
        organization = settings.organizationName();
        scope = int(settings.scope());
        // The same mapping is applied in format(), so the server and the callers are given the
        // same value.
        format = int(standardSettingsFormat(settings.format()));
    }

    QVariantList constructionValues() const
    {
        // The values travel without names, so their order is part of the agreement with the
        // server. Note that the application comes first: a store opened with "Org", "App" yields
        // "App", "Org", scope, format and an empty file name.
        return {application, organization, scope, format, fileName};
    }

    // Empty for a store opened by organization and application, absolute for one opened by file.
    QString fileName;
    QString application;
    QString organization;
    int scope = 0;
    int format = 0;
    // Serves the calls while the client is inactive.
    PermissionSettings settings;
};

QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application, QObject *parent)
    : RemoteObject(QStringLiteral("QSettings"), parent), d(new Private(QString(), organization, application))
{ }

QSettingsWrapper::QSettingsWrapper(Scope scope, const QString &organization, const QString &application,
                                   QObject *parent)
    : RemoteObject(QStringLiteral("QSettings"), parent),
      d(new Private(QString(), QSettings::Scope(scope), organization, application))
{ }

// The casts rely on the wrapper's Format and Scope having the same numbers as those of QSettings.
QSettingsWrapper::QSettingsWrapper(Format format, Scope scope, const QString &organization,
                                   const QString &application, QObject *parent)
    : RemoteObject(QStringLiteral("QSettings"), parent),
      d(new Private(QString(), QSettings::Format(format), QSettings::Scope(scope), organization, application))
{ }

// The name is passed twice: made absolute for the server, and as given for the local store, which
// resolves it in this process's folder.
QSettingsWrapper::QSettingsWrapper(const QString &fileName, Format format, QObject *parent)
    : RemoteObject(QStringLiteral("QSettings"), parent),
      d(new Private(absolutePath(fileName), fileName, QSettings::Format(format)))
{ }

// The local store goes first and syncs; the base then ends the server's store ("Destroy").
QSettingsWrapper::~QSettingsWrapper() = default;

// Called before each forwarded operation, with the construction values every time, so whichever
// call connects first can have the right store created.
bool QSettingsWrapper::createSocket() const
{
    return self()->connectToServer(d->constructionValues());
}

QStringList QSettingsWrapper::allKeys() const
{
    if (createSocket())
        return self()->callRemoteMethod<QStringList>(QLatin1String(Protocol::QSettingsAllKeys));
    return d->settings.allKeys();
}

QString QSettingsWrapper::applicationName() const
{
    if (createSocket())
        return self()->callRemoteMethod<QString>(QLatin1String(Protocol::QSettingsApplicationName));
    return d->settings.applicationName();
}

// The open group is state of the store that served this call. The matching endGroup, and the reads
// and writes between, have to reach the same store, since the two do not share their position.
void QSettingsWrapper::beginGroup(const QString &prefix)
{
    if (createSocket()) {
        writeData(QLatin1String(Protocol::QSettingsBeginGroup), prefix);
        return;
    }
    d->settings.beginGroup(prefix);
}

// Returns the number of entries in the array. Select one with setArrayIndex before reading, and
// close with endArray.
int QSettingsWrapper::beginReadArray(const QString &prefix)
{
    if (createSocket())
        return callRemoteMethod<int>(QLatin1String(Protocol::QSettingsBeginReadArray), prefix);
    return d->settings.beginReadArray(prefix);
}

// A negative size leaves QSettings to work out the length from the highest index set: after
// indexes 0 to 2 it stores 3.
void QSettingsWrapper::beginWriteArray(const QString &prefix, int size)
{
    if (createSocket()) {
        writeData(QLatin1String(Protocol::QSettingsBeginWriteArray), prefix, size);
        return;
    }
    d->settings.beginWriteArray(prefix, size);
}

QStringList QSettingsWrapper::childGroups() const
{
    if (createSocket())
        return self()->callRemoteMethod<QStringList>(QLatin1String(Protocol::QSettingsChildGroups));
    return d->settings.childGroups();
}

QStringList QSettingsWrapper::childKeys() const
{
    if (createSocket())
        return self()->callRemoteMethod<QStringList>(QLatin1String(Protocol::QSettingsChildKeys));
    return d->settings.childKeys();
}

// Removes the entries of the whole store, whichever group is open; to empty just the current
// group, call remove with an empty key.
void QSettingsWrapper::clear()
{
    if (createSocket()) {
        callRemoteMethod(QLatin1String(Protocol::QSettingsClear));
        return;
    }
    d->settings.clear();
}

bool QSettingsWrapper::contains(const QString &key) const
{
    if (createSocket())
        return self()->callRemoteMethod<bool>(QLatin1String(Protocol::QSettingsContains), key);
    return d->settings.contains(key);
}

void QSettingsWrapper::endArray()
{
    if (createSocket()) {
        callRemoteMethod(QLatin1String(Protocol::QSettingsEndArray));
        return;
    }
    d->settings.endArray();
}

void QSettingsWrapper::endGroup()
{
    if (createSocket()) {
        callRemoteMethod(QLatin1String(Protocol::QSettingsEndGroup));
        return;
    }
    d->settings.endGroup();
}

bool QSettingsWrapper::fallbacksEnabled() const
{
    if (createSocket())
        return self()->callRemoteMethod<bool>(QLatin1String(Protocol::QSettingsFallbacksEnabled));
    return d->settings.fallbacksEnabled();
}

// Asks the store instead of returning the private file name, which is empty for stores opened by
// organization and application.
QString QSettingsWrapper::fileName() const
{
    if (createSocket())
        return self()->callRemoteMethod<QString>(QLatin1String(Protocol::QSettingsFileName));
    return d->settings.fileName();
}

// Answered locally even while connected: the format is fixed at construction, so no request is
// needed. The same goes for scope().
QSettingsWrapper::Format QSettingsWrapper::format() const
{
    return Format(standardSettingsFormat(d->settings.format()));
}

QString QSettingsWrapper::group() const
{
    if (createSocket())
        return self()->callRemoteMethod<QString>(QLatin1String(Protocol::QSettingsGroup));
    return d->settings.group();
}

bool QSettingsWrapper::isWritable() const
{
    if (createSocket())
        return self()->callRemoteMethod<bool>(QLatin1String(Protocol::QSettingsIsWritable));
    return d->settings.isWritable();
}

QString QSettingsWrapper::organizationName() const
{
    if (createSocket())
        return self()->callRemoteMethod<QString>(QLatin1String(Protocol::QSettingsOrganizationName));
    return d->settings.organizationName();
}

// An empty key removes everything in the current group, on either path, as QSettings defines it.
void QSettingsWrapper::remove(const QString &key)
{
    if (createSocket()) {
        writeData(QLatin1String(Protocol::QSettingsRemove), key);
        return;
    }
    d->settings.remove(key);
}

QSettingsWrapper::Scope QSettingsWrapper::scope() const
{
    return Scope(d->settings.scope());
}

// Counts from 0, while QSettings writes the entries from 1: index 0 of array "files" ends up under
// "files/1".
void QSettingsWrapper::setArrayIndex(int i)
{
    if (createSocket()) {
        writeData(QLatin1String(Protocol::QSettingsSetArrayIndex), i);
        return;
    }
    d->settings.setArrayIndex(i);
}

// Changes the flag in the store that serves this call and leaves the other one as it was.
void QSettingsWrapper::setFallbacksEnabled(bool b)
{
    if (createSocket()) {
        writeData(QLatin1String(Protocol::QSettingsSetFallbacksEnabled), b);
        return;
    }
    d->settings.setFallbacksEnabled(b);
}

// The setters return nothing, so a failed write shows up here. QSettings may delay writing, so
// call sync first to learn the outcome.
QSettings::Status QSettingsWrapper::status() const
{
    if (createSocket())
        return QSettings::Status(self()->callRemoteMethod<int>(QLatin1String(Protocol::QSettingsStatus)));
    return d->settings.status();
}

void QSettingsWrapper::sync()
{
    if (createSocket()) {
        callRemoteMethod(QLatin1String(Protocol::QSettingsSync));
        return;
    }
    d->settings.sync();
}

// On the remote path the value is serialized, so a custom type in the QVariant needs registered
// stream operators; the standard types work as they are.
void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    if (createSocket()) {
        writeData(QLatin1String(Protocol::QSettingsSetValue), key, value);
        return;
    }
    d->settings.setValue(key, value);
}

// The default travels with the request, so the server can answer a missing key with it and no
// second call is needed to test whether the key exists.
QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    if (createSocket())
        return self()->callRemoteMethod<QVariant>(QLatin1String(Protocol::QSettingsValue), key, defaultValue);
    return d->settings.value(key, defaultValue);
}

} // namespace Ovrin
