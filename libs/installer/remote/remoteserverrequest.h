// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTESERVERREQUEST_H
#define OVRIN_REMOTESERVERREQUEST_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Ovrin {

// What reading a request's command and data block gave.
enum class RequestStatus {
    Read, // the request holds every value its command needs
    Unknown, // no command of the object type has this name
    Refused // the data ends too early or holds a value the command does not accept
};

// A process command ("QProcess::...") with its values.
struct ProcessRequest
{
    enum Command {
        Start3, Start2, StartDetached, State, Terminate, Kill, WaitForStarted, WaitForFinished, Write,
        CloseWriteChannel, ExitCode, ExitStatus, ReadAll, ReadAllStandardOutput, ReadAllStandardError,
        ReadChannel, SetReadChannel, ProcessChannelMode, SetProcessChannelMode, WorkingDirectory,
        SetWorkingDirectory, ErrorString, Environment, SetEnvironment
    };

    Command command = State;
    QString text; // program, command line or working directory
    QStringList list; // arguments or environment
    QString workingDirectory; // of a detached start
    QByteArray data; // bytes to write
    int number = 0; // open mode, milliseconds, channel or channel mode
};

// A file-engine command ("QAbstractFileEngine::...") with its values.
struct FileEngineRequest
{
    enum Command {
        AtEnd, CaseSensitive, Close, Copy, EntryList, Error, ErrorString, FileFlags, FileName, Flush, Handle,
        IsRelativePath, IsSequential, Link, Mkdir, Open, Owner, OwnerId, Pos, Read, ReadLine, Remove, Rename,
        Rmdir, Seek, SetFileName, SetPermissions, SetSize, Size, SupportsExtension, Extension, Write,
        SyncToDisk, RenameOverwrite, FileTime, SetFileTime
    };

    Command command = AtEnd;
    QString name; // file, directory or new name
    QStringList list; // name filters
    QByteArray data; // bytes to write
    QDateTime time; // a file time to set
    qint64 number = 0; // offset, size, length, mode, flags, permissions or the kind of name, owner or time
    bool flag = false; // create or remove parent directories
};

// A settings command ("QSettings::...") with its values.
struct SettingsRequest
{
    enum Command {
        AllKeys, ApplicationName, BeginGroup, BeginReadArray, BeginWriteArray, ChildGroups, ChildKeys, Clear,
        Contains, EndArray, EndGroup, FallbacksEnabled, FileName, Group, IsWritable, OrganizationName, Remove,
        SetArrayIndex, SetFallbacksEnabled, SetValue, Status, Sync, Value
    };

    Command command = AllKeys;
    QString key; // key or prefix
    QVariant value; // value or default value
    int number = 0; // array size or index
    bool flag = false;
};

// The values of "Create" for a settings object. A settings file named by the client is named
// absolute; the format is the native or the INI one.
struct SettingsCreation
{
    QString application;
    QString organization;
    int scope = 0;
    int format = 0;
    QString fileName;
};

// Read the values of a request in the order its command defines. Paths travel absolute, so a
// relative one is refused rather than taken relative to the server's folder; so are a
// negative read length and a kind of name, owner, time or channel that does not exist. A read
// length above Protocol::MaxReadLength is shortened to it. reason says why a request was
// refused.
RequestStatus readProcessRequest(const QString &command, const QByteArray &data, ProcessRequest *request,
                                 QString *reason);
RequestStatus readSettingsRequest(const QString &command, const QByteArray &data, SettingsRequest *request,
                                  QString *reason);
// Reads the values that follow the object type of "Create" "QSettings".
RequestStatus readSettingsCreation(const QByteArray &values, SettingsCreation *creation, QString *reason);
RequestStatus readFileEngineRequest(const QString &command, const QByteArray &data, FileEngineRequest *request,
                                    QString *reason);

} // namespace Ovrin

#endif // OVRIN_REMOTESERVERREQUEST_H
