// SPDX-License-Identifier: LGPL-2.1-or-later
#include "maintenancesettings.h"

#include "errors.h"
#include "fileio.h"
#include "packagemanagercore_p.h"
#include "settings.h"
#include "savefile.h"

#include <QBuffer>
#include <QDebug>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>


namespace Ovrin {

namespace {

// Converts the proxies and user repositories of a Settings object to XML and back, and replaces
// whole files through a SaveFile. For writing, networkSettingsXml builds the bytes in memory, the
// credential checks tell whether the result needs a narrow file mode, and openSaveFile must
// succeed before commitSaveFile writes. For reading, one forward-only stream reader is passed down
// from readNetworkSettings, and each helper leaves it at the end of the element it was called on.
// Element names are the contract between the two directions.
bool hasCredentials(const QNetworkProxy &proxy)
{
    return !proxy.user().isEmpty() || !proxy.password().isEmpty();
}

// The URL is checked too, because networkSettingsXml writes it with toString(), which keeps a
// password that is part of the URL.
bool hasCredentials(const Repository &repository)
{
    return !repository.username().isEmpty() || !repository.password().isEmpty()
        || !repository.url().password().isEmpty();
}

bool anyHasCredentials(const QSet<Repository> &repositories)
{
    return std::any_of(repositories.cbegin(), repositories.cend(),
                       [](const Repository &repository) { return hasCredentials(repository); });
}

// Writes empty texts as well, so an unset proxy gives a complete element with port 0. The proxy's
// type is not written; readProxy decides it.
void writeProxy(QXmlStreamWriter &writer, const QString &element, const QNetworkProxy &proxy)
{
    writer.writeStartElement(element);
    writer.writeTextElement(QStringLiteral("Host"), proxy.hostName());
    writer.writeTextElement(QStringLiteral("Port"), QString::number(proxy.port()));
    writer.writeTextElement(QStringLiteral("Username"), proxy.user());
    writer.writeTextElement(QStringLiteral("Password"), proxy.password());
    writer.writeEndElement();
}

// Expects the reader on the start of the list element and consumes it to its end. Unknown elements
// are skipped on both levels, so additions to the format do not disturb the reading.
QSet<Repository> readRepositories(QXmlStreamReader &reader)
{
    QSet<Repository> repositories;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Repository")) {
            reader.skipCurrentElement();
            continue;
        }
        Repository repository(QUrl(), false);
        while (reader.readNextStartElement()) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("Host")) {
                repository.setUrl(QUrl(reader.readElementText(), QUrl::TolerantMode));
            } else if (name == QLatin1String("Username")) {
                repository.setUsername(reader.readElementText());
            } else if (name == QLatin1String("Password")) {
                repository.setPassword(reader.readElementText());
            } else if (name == QLatin1String("DisplayName")) {
                repository.setDisplayName(reader.readElementText());
            } else if (name == QLatin1String("Enabled")) {
                // toInt() gives 0 for text that is no number, so "1" enables the repository while
                // "0", an empty text and "true" all disable it.
                repository.setEnabled(reader.readElementText().toInt() != 0);
            } else {
                reader.skipCurrentElement();
            }
        }
        // After a parse error the repository at hand may be half filled, so it is dropped; those
        // completed before it are still returned.
        if (reader.hasError())
            break;
        // The set keeps one of several equal entries, and the order of the file is lost.
        repositories.insert(repository);
    }
    return repositories;
}

} // namespace

// The result is an HTTP proxy whether it serves the Ftp or the Http element. A missing child
// leaves the default of QNetworkProxy, and a port that is no number becomes 0.
QNetworkProxy readProxy(QXmlStreamReader &reader)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy);
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("Host"))
            proxy.setHostName(reader.readElementText());
        else if (name == QLatin1String("Port"))
            proxy.setPort(quint16(reader.readElementText().toInt()));
        else if (name == QLatin1String("Username"))
            proxy.setUser(reader.readElementText());
        else if (name == QLatin1String("Password"))
            proxy.setPassword(reader.readElementText());
        else
            reader.skipCurrentElement();
    }
    return proxy;
}

// The proxy type is stored as the number of its enum value and cast back by readNetworkSettings,
// so renumbering Settings::ProxyType would change the meaning of files already written.
QByteArray networkSettingsXml(const Settings &settings)
{
    QByteArray xml;
    QBuffer buffer(&xml);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    // Must precede writeStartDocument(), which puts the encoding into the XML declaration.
    writer.setCodec("UTF-8");
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Network"));
    writer.writeTextElement(QStringLiteral("ProxyType"), QString::number(settings.proxyType()));
    writeProxy(writer, QStringLiteral("Ftp"), settings.ftpProxy());
    writeProxy(writer, QStringLiteral("Http"), settings.httpProxy());
    writer.writeStartElement(QStringLiteral("Repositories"));
    // A set has no fixed order, so equal settings may be written with their repositories in a
    // different sequence.
    const QSet<Repository> repositories = settings.userRepositories();
    for (const Repository &repository : repositories) {
        writer.writeStartElement(QStringLiteral("Repository"));
        writer.writeTextElement(QStringLiteral("Host"), repository.url().toString());
        writer.writeTextElement(QStringLiteral("Username"), repository.username());
        writer.writeTextElement(QStringLiteral("Password"), repository.password());
        writer.writeTextElement(QStringLiteral("Enabled"), repository.isEnabled() ? QStringLiteral("1")
                                                                                  : QStringLiteral("0"));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

// Applies each element as soon as it is read: proxies and proxy type are set, repositories are
// added to those already in settings. A document that breaks off halfway therefore leaves the part
// before the error in effect, and the caller learns of it from the log only.
void PackageManagerCorePrivate::readNetworkSettings(QIODevice *device, Settings *settings)
{
    QXmlStreamReader reader(device);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("Network")) {
            while (reader.readNextStartElement()) {
                const QStringRef name = reader.name();
                if (name == QLatin1String("Ftp"))
                    settings->setFtpProxy(readProxy(reader));
                else if (name == QLatin1String("Http"))
                    settings->setHttpProxy(readProxy(reader));
                else if (name == QLatin1String("Repositories"))
                    settings->addUserRepositories(readRepositories(reader));
                else if (name == QLatin1String("ProxyType"))
                    settings->setProxyType(Settings::ProxyType(reader.readElementText().toInt()));
                else
                    reader.skipCurrentElement();
            }
        }
    }
    if (reader.hasError())
        qDebug() << reader.errorString();
}

// Has to cover whatever networkSettingsXml writes; a new field with a secret in it must be added
// in both places.
bool networkSettingsHoldCredentials(const Settings &settings)
{
    return hasCredentials(settings.ftpProxy()) || hasCredentials(settings.httpProxy())
        || anyHasCredentials(settings.userRepositories());
}

bool defaultRepositoriesHoldCredentials(const Settings &settings)
{
    return anyHasCredentials(settings.defaultRepositories());
}

bool openSaveFile(SaveFile *file, bool holdsCredentials)
{
    const QFileInfo existing(file->fileName());
    QFileDevice::Permissions permissions;
    if (existing.exists()) {
        permissions = existing.permissions();
    } else {
        permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
            | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    }
    // The mask only takes bits away: an existing rwxr-xr-x becomes rwx------, and the rw-r--r-- of
    // a new file becomes rw-------.
    if (holdsCredentials) {
        permissions &= QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    }
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    // Before the first byte: a file with credentials is never readable by others, not even briefly.
    if (!file->setPermissions(permissions)) {
        // The file is already open here, so the pending write is discarded before the failure is
        // reported.
        file->cancelWriting();
        return false;
    }
    return true;
}

void commitSaveFile(SaveFile *file, const QByteArray &data)
{
    try {
        blockingWrite(file, data.constData(), data.size());
    } catch (const Error &) {
        // The save-file removes what it wrote; the old file is untouched.
        file->cancelWriting();
        // The result is ignored on purpose: the write has failed already, and the error rethrown
        // below is the one that tells why.
        file->commit();
        throw;
    }
    if (!file->commit())
        throw Error(file->errorString());
}

} // namespace Ovrin
