// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remoteserverrequest.h"

#include "protocol.h"
#include "remotedata.h"

#include <QHash>
#include <QProcess>
#include <QSettings>

#include <limits>

#include <private/qabstractfileengine_p.h>

namespace Ovrin {

namespace {

// Turns the command names and raw bytes sent by a client into typed requests that the connection's
// handlers can switch on. Each reader looks the name up in a hash table, resets the request, reads
// the arguments that belong to the command and passes them through Checks. The result tells the
// handler whether the name is unknown, the data is refused with a reason, or the request is ready.
// Nothing is carried out here, so a refused request has had no effect on files, processes or
// settings.
template<typename Command> using CommandTable = QHash<QString, Command>;

// Maps the names on the wire to ProcessRequest commands. A new command needs an entry here, a case
// in readProcessRequest() and one in handleQProcess(); without the entry it is reported as
// unknown.
const CommandTable<ProcessRequest::Command> &processCommands()
{
    using R = ProcessRequest;
    // Built on the first call and kept. C++ guarantees that a local static is initialized once
    // even when several connection threads arrive together, and afterwards the const table is only
    // read, so lookups need no lock.
    static const CommandTable<R::Command> table {
        {QLatin1String(Protocol::QProcessStart3Arg), R::Start3},
        {QLatin1String(Protocol::QProcessStart2Arg), R::Start2},
        {QLatin1String(Protocol::QProcessStartDetached), R::StartDetached},
        {QLatin1String(Protocol::QProcessState), R::State},
        {QLatin1String(Protocol::QProcessTerminate), R::Terminate},
        {QLatin1String(Protocol::QProcessKill), R::Kill},
        {QLatin1String(Protocol::QProcessWaitForStarted), R::WaitForStarted},
        {QLatin1String(Protocol::QProcessWaitForFinished), R::WaitForFinished},
        {QLatin1String(Protocol::QProcessWrite), R::Write},
        {QLatin1String(Protocol::QProcessCloseWriteChannel), R::CloseWriteChannel},
        {QLatin1String(Protocol::QProcessExitCode), R::ExitCode},
        {QLatin1String(Protocol::QProcessExitStatus), R::ExitStatus},
        {QLatin1String(Protocol::QProcessReadAll), R::ReadAll},
        {QLatin1String(Protocol::QProcessReadAllStandardOutput), R::ReadAllStandardOutput},
        {QLatin1String(Protocol::QProcessReadAllStandardError), R::ReadAllStandardError},
        {QLatin1String(Protocol::QProcessReadChannel), R::ReadChannel},
        {QLatin1String(Protocol::QProcessSetReadChannel), R::SetReadChannel},
        {QLatin1String(Protocol::QProcessProcessChannelMode), R::ProcessChannelMode},
        {QLatin1String(Protocol::QProcessSetProcessChannelMode), R::SetProcessChannelMode},
        {QLatin1String(Protocol::QProcessWorkingDirectory), R::WorkingDirectory},
        {QLatin1String(Protocol::QProcessSetWorkingDirectory), R::SetWorkingDirectory},
        {QLatin1String(Protocol::QProcessErrorString), R::ErrorString},
        {QLatin1String(Protocol::QProcessEnvironment), R::Environment},
        {QLatin1String(Protocol::QProcessSetEnvironment), R::SetEnvironment},
    };
    return table;
}

// The file engine's counterpart of processCommands(), built once in the same way. It also lists
// the two extension commands that get no reply, so that they are read as known commands and do not
// end the connection.
const CommandTable<FileEngineRequest::Command> &fileEngineCommands()
{
    using R = FileEngineRequest;
    static const CommandTable<R::Command> table {
        {QLatin1String(Protocol::QAbstractFileEngineAtEnd), R::AtEnd},
        {QLatin1String(Protocol::QAbstractFileEngineCaseSensitive), R::CaseSensitive},
        {QLatin1String(Protocol::QAbstractFileEngineClose), R::Close},
        {QLatin1String(Protocol::QAbstractFileEngineCopy), R::Copy},
        {QLatin1String(Protocol::QAbstractFileEngineEntryList), R::EntryList},
        {QLatin1String(Protocol::QAbstractFileEngineError), R::Error},
        {QLatin1String(Protocol::QAbstractFileEngineErrorString), R::ErrorString},
        {QLatin1String(Protocol::QAbstractFileEngineFileFlags), R::FileFlags},
        {QLatin1String(Protocol::QAbstractFileEngineFileName), R::FileName},
        {QLatin1String(Protocol::QAbstractFileEngineFlush), R::Flush},
        {QLatin1String(Protocol::QAbstractFileEngineHandle), R::Handle},
        {QLatin1String(Protocol::QAbstractFileEngineIsRelativePath), R::IsRelativePath},
        {QLatin1String(Protocol::QAbstractFileEngineIsSequential), R::IsSequential},
        {QLatin1String(Protocol::QAbstractFileEngineLink), R::Link},
        {QLatin1String(Protocol::QAbstractFileEngineMkdir), R::Mkdir},
        {QLatin1String(Protocol::QAbstractFileEngineOpen), R::Open},
        {QLatin1String(Protocol::QAbstractFileEngineOwner), R::Owner},
        {QLatin1String(Protocol::QAbstractFileEngineOwnerId), R::OwnerId},
        {QLatin1String(Protocol::QAbstractFileEnginePos), R::Pos},
        {QLatin1String(Protocol::QAbstractFileEngineRead), R::Read},
        {QLatin1String(Protocol::QAbstractFileEngineReadLine), R::ReadLine},
        {QLatin1String(Protocol::QAbstractFileEngineRemove), R::Remove},
        {QLatin1String(Protocol::QAbstractFileEngineRename), R::Rename},
        {QLatin1String(Protocol::QAbstractFileEngineRmdir), R::Rmdir},
        {QLatin1String(Protocol::QAbstractFileEngineSeek), R::Seek},
        {QLatin1String(Protocol::QAbstractFileEngineSetFileName), R::SetFileName},
        {QLatin1String(Protocol::QAbstractFileEngineSetPermissions), R::SetPermissions},
        {QLatin1String(Protocol::QAbstractFileEngineSetSize), R::SetSize},
        {QLatin1String(Protocol::QAbstractFileEngineSize), R::Size},
        {QLatin1String(Protocol::QAbstractFileEngineSupportsExtension), R::SupportsExtension},
        {QLatin1String(Protocol::QAbstractFileEngineExtension), R::Extension},
        {QLatin1String(Protocol::QAbstractFileEngineWrite), R::Write},
        {QLatin1String(Protocol::QAbstractFileEngineSyncToDisk), R::SyncToDisk},
        {QLatin1String(Protocol::QAbstractFileEngineRenameOverwrite), R::RenameOverwrite},
        {QLatin1String(Protocol::QAbstractFileEngineFileTime), R::FileTime},
        {QLatin1String(Protocol::QAbstractFileEngineSetFileTime), R::SetFileTime},
    };
    return table;
}

// The settings' counterpart, used by readSettingsRequest(). Creating the settings object is not a
// command in this table; its values are read by readSettingsCreation().
const CommandTable<SettingsRequest::Command> &settingsCommands()
{
    using R = SettingsRequest;
    static const CommandTable<R::Command> table {
        {QLatin1String(Protocol::QSettingsAllKeys), R::AllKeys},
        {QLatin1String(Protocol::QSettingsApplicationName), R::ApplicationName},
        {QLatin1String(Protocol::QSettingsBeginGroup), R::BeginGroup},
        {QLatin1String(Protocol::QSettingsBeginReadArray), R::BeginReadArray},
        {QLatin1String(Protocol::QSettingsBeginWriteArray), R::BeginWriteArray},
        {QLatin1String(Protocol::QSettingsChildGroups), R::ChildGroups},
        {QLatin1String(Protocol::QSettingsChildKeys), R::ChildKeys},
        {QLatin1String(Protocol::QSettingsClear), R::Clear},
        {QLatin1String(Protocol::QSettingsContains), R::Contains},
        {QLatin1String(Protocol::QSettingsEndArray), R::EndArray},
        {QLatin1String(Protocol::QSettingsEndGroup), R::EndGroup},
        {QLatin1String(Protocol::QSettingsFallbacksEnabled), R::FallbacksEnabled},
        {QLatin1String(Protocol::QSettingsFileName), R::FileName},
        {QLatin1String(Protocol::QSettingsGroup), R::Group},
        {QLatin1String(Protocol::QSettingsIsWritable), R::IsWritable},
        {QLatin1String(Protocol::QSettingsOrganizationName), R::OrganizationName},
        {QLatin1String(Protocol::QSettingsRemove), R::Remove},
        {QLatin1String(Protocol::QSettingsSetArrayIndex), R::SetArrayIndex},
        {QLatin1String(Protocol::QSettingsSetFallbacksEnabled), R::SetFallbacksEnabled},
        {QLatin1String(Protocol::QSettingsSetValue), R::SetValue},
        {QLatin1String(Protocol::QSettingsStatus), R::Status},
        {QLatin1String(Protocol::QSettingsSync), R::Sync},
        {QLatin1String(Protocol::QSettingsValue), R::Value},
    };
    return table;
}

// The checks of the values after they were read; each sets the reason when it fails.
class Checks
{
public:
    // Keeps the caller's pointer, so the string must outlive this object, and must be empty at the
    // start because fail() keeps a text that is already there.
    explicit Checks(QString *reason) : m_reason(reason) { }

    // Takes the result of a DataReader read that has already run. Callers put it first in an &&
    // chain, so the later checks never look at arguments that were not read completely.
    bool read(bool complete)
    {
        return complete || fail(QStringLiteral("its data is incomplete or malformed"));
    }
    // Empty (no path at all) or absolute.
    bool path(const QString &path)
    {
        // "/opt/app" and an empty string pass, "opt/app" fails. A relative path would be resolved
        // against the working directory of the server, which need not be the client's.
        return path.isEmpty() || path.startsWith(QLatin1Char('/'))
            || fail(QStringLiteral("the path \"%1\" is relative").arg(path));
    }
    // For commands that cannot work without a path, where path() alone would let an empty one
    // through.
    bool absolutePath(const QString &path)
    {
        // A relative path such as "opt/app" fails twice here: path() sets its reason first, then
        // fail() is called again but leaves that text alone. The message about a missing path
        // therefore appears for the empty string alone.
        return (!path.isEmpty() && this->path(path)) || fail(QStringLiteral("it names no path"));
    }
    // Both ends are included. With the range 0 to 4, the value 7 fails with the reason "7 is no
    // channel mode", and what supplies the last words.
    bool inRange(qint64 value, qint64 first, qint64 last, const char *what)
    {
        return (value >= first && value <= last)
            || fail(QStringLiteral("%1 is no %2").arg(value).arg(QLatin1String(what)));
    }

private:
    bool fail(const QString &reason)
    {
        // The first failure wins, as it is the most exact one; absolutePath() relies on this.
        if (m_reason->isEmpty())
            *m_reason = reason;
        // Returning false lets each check be written as a condition followed by || fail(...).
        return false;
    }

    QString *m_reason;
};

// Bridges the bool chains of Checks to the status the handlers expect. Unknown is never made here,
// since it concerns the name and not the data.
RequestStatus status(bool accepted)
{
    return accepted ? RequestStatus::Read : RequestStatus::Refused;
}

} // namespace

// Decodes a command for the process object. The order of the variables in each read() call is the
// order in which the client must write them, so both sides have to change together. The reason is
// set for Refused and left untouched for Unknown.
RequestStatus readProcessRequest(const QString &command, const QByteArray &data, ProcessRequest *request,
                                 QString *reason)
{
    const auto found = processCommands().constFind(command);
    if (found == processCommands().constEnd())
        return RequestStatus::Unknown;

    using R = ProcessRequest;
    *request = R();
    // Set after the reset above, which clears whatever an earlier use of the same request left
    // behind.
    request->command = found.value();
    DataReader in(data);
    Checks check(reason);
    switch (request->command) {
    case R::Start3:
        // The open mode is a combination of flags, so no range is checked for it.
        return status(check.read(in.read(&request->text, &request->list, &request->number)));
    case R::Start2:
        return status(check.read(in.read(&request->text, &request->number)));
    case R::StartDetached:
        // An empty working directory is accepted and stands for none given; a relative one is
        // refused. The program name and the arguments are passed on as they were read.
        return status(check.read(in.read(&request->text, &request->list, &request->workingDirectory))
                      && check.path(request->workingDirectory));
    case R::WaitForStarted:
    case R::WaitForFinished:
        return status(check.read(in.read(&request->number)));
    case R::Write:
        return status(check.read(in.read(&request->data)));
    case R::SetReadChannel:
        // The handler casts the number straight to QProcess::ProcessChannel, so a value outside
        // the enum has to be stopped here.
        return status(check.read(in.read(&request->number))
                      && check.inRange(request->number, QProcess::StandardOutput, QProcess::StandardError,
                                       "read channel"));
    case R::SetProcessChannelMode:
        // The enum's values are contiguous, from SeparateChannels as 0 to ForwardedErrorChannel as
        // 4, which is why a single range covers them.
        return status(check.read(in.read(&request->number))
                      && check.inRange(request->number, QProcess::SeparateChannels,
                                       QProcess::ForwardedErrorChannel, "channel mode"));
    case R::SetWorkingDirectory:
        return status(check.read(in.read(&request->text)) && check.path(request->text));
    case R::SetEnvironment:
        return status(check.read(in.read(&request->list)));
    case R::State:
    case R::Terminate:
    case R::Kill:
    case R::CloseWriteChannel:
    case R::ExitCode:
    case R::ExitStatus:
    case R::ReadAll:
    case R::ReadAllStandardOutput:
    case R::ReadAllStandardError:
    case R::ReadChannel:
    case R::ProcessChannelMode:
    case R::WorkingDirectory:
    case R::ErrorString:
    case R::Environment:
        // These commands take no arguments, so data is not looked at.
        return RequestStatus::Read;
    }
    // Reached only if the table yields a command that the switch has no case for; the client then
    // sees the same result as for an unknown name.
    return RequestStatus::Unknown;
}

// Decodes a command for the settings object. Keys, sizes and indexes are handed on without a check
// of their content; the one way to be refused is data that cannot be read.
RequestStatus readSettingsRequest(const QString &command, const QByteArray &data, SettingsRequest *request,
                                  QString *reason)
{
    const auto found = settingsCommands().constFind(command);
    if (found == settingsCommands().constEnd())
        return RequestStatus::Unknown;

    using R = SettingsRequest;
    *request = R();
    request->command = found.value();
    DataReader in(data);
    Checks check(reason);
    switch (request->command) {
    case R::BeginGroup:
    case R::BeginReadArray:
    case R::Contains:
    case R::Remove:
        return status(check.read(in.read(&request->key)));
    case R::BeginWriteArray:
        // The key comes first, then the array size.
        return status(check.read(in.read(&request->key, &request->number)));
    case R::SetArrayIndex:
        return status(check.read(in.read(&request->number)));
    case R::SetFallbacksEnabled:
        return status(check.read(in.read(&request->flag)));
    case R::SetValue:
    case R::Value:
        // Both commands carry a key and a variant, so a client asking for a value has to send a
        // default as well, even if it is an invalid variant.
        return status(check.read(in.read(&request->key, &request->value)));
    case R::AllKeys:
    case R::ApplicationName:
    case R::ChildGroups:
    case R::ChildKeys:
    case R::Clear:
    case R::EndArray:
    case R::EndGroup:
    case R::FallbacksEnabled:
    case R::FileName:
    case R::Group:
    case R::IsWritable:
    case R::OrganizationName:
    case R::Status:
    case R::Sync:
        return RequestStatus::Read;
    }
    return RequestStatus::Unknown;
}

// Decodes the values from which the settings object is to be created. It takes no command name, so
// it answers Read or Refused and never Unknown. On a refusal the creation may already be partly or
// wholly filled, so callers must go by the status.
RequestStatus readSettingsCreation(const QByteArray &values, SettingsCreation *creation, QString *reason)
{
    *creation = SettingsCreation();
    // The five values arrive as variants, so they are read as such and converted afterwards;
    // reading them directly as QString or int would not match the stream.
    QVariant application;
    QVariant organization;
    QVariant scope;
    QVariant format;
    QVariant fileName;
    DataReader in(values);
    Checks check(reason);
    if (!check.read(in.read(&application, &organization, &scope, &format, &fileName)))
        return RequestStatus::Refused;
    creation->application = application.toString();
    creation->organization = organization.toString();
    // toInt() yields 0 for an invalid variant, which is UserScope here and NativeFormat below, and
    // toString() yields an empty string in the same case.
    creation->scope = scope.toInt();
    creation->format = format.toInt();
    creation->fileName = fileName.toString();
    // Scope and format are cast-ready enum values only after these checks. The file name may be
    // empty, but if given it must be absolute.
    return status(check.inRange(creation->scope, QSettings::UserScope, QSettings::SystemScope, "settings scope")
                  && check.inRange(creation->format, QSettings::NativeFormat, QSettings::IniFormat,
                                   "settings format")
                  && check.path(creation->fileName));
}

// Decodes a command for the file engine. Arguments of different integer types end up in the one
// field request->number, from which handleQFSFileEngine() converts them back to the type that the
// engine's call takes.
RequestStatus readFileEngineRequest(const QString &command, const QByteArray &data, FileEngineRequest *request,
                                    QString *reason)
{
    const auto found = fileEngineCommands().constFind(command);
    if (found == fileEngineCommands().constEnd())
        return RequestStatus::Unknown;

    using R = FileEngineRequest;
    *request = R();
    request->command = found.value();
    DataReader in(data);
    Checks check(reason);
    // The variable's type decides what is read from the stream, so int and uint arguments go
    // through these locals before they are copied to request->number. Reading them directly into
    // that field would ask for a different type.
    int integer = 0;
    uint unsignedInteger = 0;
    switch (request->command) {
    case R::Copy:
    case R::Link:
    case R::Rename:
    case R::RenameOverwrite:
        // The name is the second path of the operation; the first is the file name the engine
        // already holds.
        return status(check.read(in.read(&request->name)) && check.absolutePath(request->name));
    case R::Mkdir:
    case R::Rmdir:
        return status(check.read(in.read(&request->name, &request->flag)) && check.absolutePath(request->name));
    case R::SetFileName:
        // Unlike the commands above, an empty name is accepted here.
        return status(check.read(in.read(&request->name)) && check.path(request->name));
    case R::EntryList:
        if (!check.read(in.read(&integer, &request->list)))
            return RequestStatus::Refused;
        request->number = integer;
        return RequestStatus::Read;
    case R::FileFlags:
    case R::Open:
    case R::FileName:
    case R::Owner:
    case R::OwnerId:
    case R::FileTime:
        if (!check.read(in.read(&integer)))
            return RequestStatus::Refused;
        request->number = integer;
        // The three enum arguments share one read and are then told apart, since each has its own
        // range. The handler casts them without looking again.
        if (request->command == R::FileName)
            return status(check.inRange(integer, QAbstractFileEngine::DefaultName, QAbstractFileEngine::BundleName,
                                        "kind of file name"));
        if (request->command == R::Owner || request->command == R::OwnerId)
            return status(check.inRange(integer, QAbstractFileEngine::OwnerUser, QAbstractFileEngine::OwnerGroup,
                                        "kind of owner"));
        if (request->command == R::FileTime)
            return status(check.inRange(integer, QAbstractFileEngine::AccessTime,
                                        QAbstractFileEngine::ModificationTime, "kind of file time"));
        // What is left are FileFlags and Open, whose numbers are combined bits and so have no
        // first and last value to test.
        return RequestStatus::Read;
    case R::SetFileTime:
        // The time precedes its kind in the stream.
        if (!check.read(in.read(&request->time, &integer)))
            return RequestStatus::Refused;
        request->number = integer;
        return status(check.inRange(integer, QAbstractFileEngine::AccessTime, QAbstractFileEngine::ModificationTime,
                                    "kind of file time"));
    case R::SetPermissions:
        if (!check.read(in.read(&unsignedInteger)))
            return RequestStatus::Refused;
        request->number = unsignedInteger;
        return RequestStatus::Read;
    case R::Read:
    case R::ReadLine:
        // A negative length is refused here because the handler uses the number as the size of a
        // buffer.
        if (!check.read(in.read(&request->number))
            || !check.inRange(request->number, 0, std::numeric_limits<qint64>::max(), "read length")) {
            return RequestStatus::Refused;
        }
        // A length that is too large is cut instead of refused, which bounds the buffer that a
        // single request can make the server allocate. The client sees a smaller count than it
        // asked for and can read on from there.
        request->number = qMin(request->number, Protocol::MaxReadLength);
        return RequestStatus::Read;
    case R::Seek:
    case R::SetSize:
        // Read at full width, so positions beyond the range of an int survive. A value that makes
        // no sense for the file is left to the engine, whose result goes back to the client.
        return status(check.read(in.read(&request->number)));
    case R::Write:
        // The length to write is the size of the byte array itself, so no separate count has to be
        // checked against it.
        return status(check.read(in.read(&request->data)));
    case R::AtEnd:
    case R::CaseSensitive:
    case R::Close:
    case R::Error:
    case R::ErrorString:
    case R::Flush:
    case R::Handle:
    case R::IsRelativePath:
    case R::IsSequential:
    case R::Pos:
    case R::Remove:
    case R::Size:
    case R::SupportsExtension:
    case R::Extension:
    case R::SyncToDisk:
        return RequestStatus::Read;
    }
    // As in the other two readers, this covers a command that is in the table but missing from the
    // switch.
    return RequestStatus::Unknown;
}

} // namespace Ovrin
