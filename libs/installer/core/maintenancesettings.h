// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_MAINTENANCESETTINGS_H
#define OVRIN_MAINTENANCESETTINGS_H

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>

QT_BEGIN_NAMESPACE
class QIODevice;
class QXmlStreamReader;
QT_END_NAMESPACE

namespace Ovrin {

class SaveFile;
class Settings;

// Reads the child elements of the proxy element the reader stands on, up to its end: Host,
// Port, Username and Password of an HTTP proxy; other elements are skipped.
QNetworkProxy readProxy(QXmlStreamReader &reader);

// The content of "network.xml": proxy type, FTP and HTTP proxies and the user repositories.
QByteArray networkSettingsXml(const Settings &settings);
// Whether the proxies or user repositories carry a user name or password.
bool networkSettingsHoldCredentials(const Settings &settings);
// Whether a default repository carries a user name or password.
bool defaultRepositoriesHoldCredentials(const Settings &settings);

// Whole-file replacement through a save-file: opened unbuffered, with owner-only access when the
// content holds credentials. A file that exists keeps its mode, narrowed for credentials; a new
// one without credentials is readable by group and others. False, with the file's error text,
// when it cannot be opened.
bool openSaveFile(SaveFile *file, bool holdsCredentials);
// Writes all of data and commits; the old file stays whole on failure. Throws Ovrin::Error with
// the file's error text.
void commitSaveFile(SaveFile *file, const QByteArray &data);

} // namespace Ovrin

#endif // OVRIN_MAINTENANCESETTINGS_H
