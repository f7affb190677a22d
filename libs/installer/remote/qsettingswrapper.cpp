// SPDX-License-Identifier: LGPL-2.1-or-later
#include "qsettingswrapper.h"

#include "permissionsettings.h"
#include "settingsfile.h"

namespace Ovrin {

class QSettingsWrapper::Private
{
public:
    template<typename... Args> explicit Private(Args &&...args) : settings(std::forward<Args>(args)...) { }

    // Serves every call: this build sends none to the privileged server, also while the
    // client is active.
    PermissionSettings settings;
};

QSettingsWrapper::QSettingsWrapper(const QString &organization, const QString &application, QObject *parent)
    : RemoteObject(QStringLiteral("QSettings"), parent), d(new Private(organization, application))
{ }

QSettingsWrapper::QSettingsWrapper(Scope scope, const QString &organization, const QString &application,
                                   QObject *parent)
    : RemoteObject(QStringLiteral("QSettings"), parent),
      d(new Private(QSettings::Scope(scope), organization, application))
{ }

QSettingsWrapper::QSettingsWrapper(Format format, Scope scope, const QString &organization,
                                   const QString &application, QObject *parent)
    : RemoteObject(QStringLiteral("QSettings"), parent),
      d(new Private(QSettings::Format(format), QSettings::Scope(scope), organization, application))
{ }

QSettingsWrapper::QSettingsWrapper(const QString &fileName, Format format, QObject *parent)
    : RemoteObject(QStringLiteral("QSettings"), parent), d(new Private(fileName, QSettings::Format(format)))
{ }

QSettingsWrapper::~QSettingsWrapper() = default;

QStringList QSettingsWrapper::allKeys() const
{
    return d->settings.allKeys();
}

QString QSettingsWrapper::applicationName() const
{
    return d->settings.applicationName();
}

void QSettingsWrapper::beginGroup(const QString &prefix)
{
    d->settings.beginGroup(prefix);
}

int QSettingsWrapper::beginReadArray(const QString &prefix)
{
    return d->settings.beginReadArray(prefix);
}

void QSettingsWrapper::beginWriteArray(const QString &prefix, int size)
{
    d->settings.beginWriteArray(prefix, size);
}

QStringList QSettingsWrapper::childGroups() const
{
    return d->settings.childGroups();
}

QStringList QSettingsWrapper::childKeys() const
{
    return d->settings.childKeys();
}

void QSettingsWrapper::clear()
{
    d->settings.clear();
}

bool QSettingsWrapper::contains(const QString &key) const
{
    return d->settings.contains(key);
}

void QSettingsWrapper::endArray()
{
    d->settings.endArray();
}

void QSettingsWrapper::endGroup()
{
    d->settings.endGroup();
}

bool QSettingsWrapper::fallbacksEnabled() const
{
    return d->settings.fallbacksEnabled();
}

QString QSettingsWrapper::fileName() const
{
    return d->settings.fileName();
}

QSettingsWrapper::Format QSettingsWrapper::format() const
{
    return Format(standardSettingsFormat(d->settings.format()));
}

QString QSettingsWrapper::group() const
{
    return d->settings.group();
}

bool QSettingsWrapper::isWritable() const
{
    return d->settings.isWritable();
}

QString QSettingsWrapper::organizationName() const
{
    return d->settings.organizationName();
}

void QSettingsWrapper::remove(const QString &key)
{
    d->settings.remove(key);
}

QSettingsWrapper::Scope QSettingsWrapper::scope() const
{
    return Scope(d->settings.scope());
}

void QSettingsWrapper::setArrayIndex(int i)
{
    d->settings.setArrayIndex(i);
}

void QSettingsWrapper::setFallbacksEnabled(bool b)
{
    d->settings.setFallbacksEnabled(b);
}

QSettings::Status QSettingsWrapper::status() const
{
    return d->settings.status();
}

void QSettingsWrapper::sync()
{
    d->settings.sync();
}

void QSettingsWrapper::setValue(const QString &key, const QVariant &value)
{
    d->settings.setValue(key, value);
}

QVariant QSettingsWrapper::value(const QString &key, const QVariant &defaultValue) const
{
    return d->settings.value(key, defaultValue);
}

} // namespace Ovrin
