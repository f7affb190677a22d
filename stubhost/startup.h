// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef STARTUP_H
#define STARTUP_H

#include "binarycontent.h"
#include "protocol.h"
#include "resourcecollectionmanager.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// The content file named by "--debug-path=", in place of the bundle's; empty when none was given.
extern QString g_strDebugPath;

// Sets g_strDebugPath from the first argument that begins with "--debug-path=", the argument
// with every occurrence of that prefix removed. Leaves it alone when there is none.
void scanDebugPath(const QStringList &arguments);

// The data a run reads from its content file. The file stays open until the object goes.
struct ProgramContent
{
    QString path;
    quint64 cookie = 0;
    std::unique_ptr<QFile> file;
    Ovrin::ResourceCollectionManager manager;
    QList<Ovrin::OperationBlob> operations;
    qint64 marker = 0;
};

// Opens path and reads the data that the cookie ends. Throws Ovrin::Error when the file cannot
// be opened or read, or holds no such data.
std::unique_ptr<ProgramContent> readProgramContent(const QString &path, quint64 cookie);

// Where the engine's client finds its privileged server, and how it proves who it is.
struct ServerConnection
{
    QString socketName;
    QString key;
    Ovrin::Protocol::Mode mode = Ovrin::Protocol::Mode::Production;
};

// A socket name and a key that nobody can guess, for a server the client starts itself: a UUID
// and 32 bytes as hexadecimal text, both from the system's random source. Throws Ovrin::Error
// when that source cannot be read.
ServerConnection freshServerConnection();

// The value of --startclient, "socketname,keyfile" with empty parts dropped, for a server
// started by hand: the socket defaults to "kvn_srv"; the key is read from the key file, which
// must be private to the caller (see readKeyFile). Only a debug build has a built-in key for a
// value without a key file. Throws Ovrin::Error on a value it cannot use.
ServerConnection clientConnection(const QString &value);

// The lock file of a single-instance check: the temporary directory, the application's name
// and the suffix.
QString lockFilePath(const QString &suffix);

// The arguments as the log shows them, joined with ", ": user names and passwords of URLs left out.
QString argumentsForLog(const QStringList &arguments);

// The URL query string after --url-query: the option's value without the characters that are
// neither word characters nor "=" or "&", appended with "&" to the configured one when there is one.
QString urlQueryString(const QString &configured, const QString &value);

#endif // STARTUP_H
