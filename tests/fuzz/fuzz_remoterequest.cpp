// SPDX-License-Identifier: LGPL-2.1-or-later
// Fuzz target for the privileged server's reading of requests: the values of every command it
// serves, read from its data block. The first byte picks the command (the list below, modulo
// its size; 255 takes the command name from the data, up to its first zero byte). A request
// that is read holds only values the command accepts: absolute paths, kinds that exist, read
// lengths within the limit; one of a listed command is never unknown. The data of any other
// command is also read as the values of a settings object's "Create".
#include "fuzzinput.h"
#include "protocol.h"
#include "remotedata.h"
#include "remoteserverrequest.h"

#include <QProcess>

#include <private/qabstractfileengine_p.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace Ovrin;

// Position decides which first byte picks a name: with 72 entries, byte 1 and byte 73 both pick
// Create. Adding an entry changes the modulus, so stored inputs with a first byte of 72 or more
// may then test another command, and inserting one in the middle also shifts the lower bytes.
const char *const Commands[] = {
    Protocol::Authorize, Protocol::Create, Protocol::Destroy,
    Protocol::QProcessStart3Arg, Protocol::QProcessStart2Arg, Protocol::QProcessStartDetached,
    Protocol::QProcessState, Protocol::QProcessTerminate, Protocol::QProcessKill,
    Protocol::QProcessWaitForStarted, Protocol::QProcessWaitForFinished, Protocol::QProcessWrite,
    Protocol::QProcessCloseWriteChannel, Protocol::QProcessExitCode, Protocol::QProcessExitStatus,
    Protocol::QProcessReadAll, Protocol::QProcessReadAllStandardOutput, Protocol::QProcessReadAllStandardError,
    Protocol::QProcessReadChannel, Protocol::QProcessSetReadChannel, Protocol::QProcessProcessChannelMode,
    Protocol::QProcessSetProcessChannelMode, Protocol::QProcessWorkingDirectory,
    Protocol::QProcessSetWorkingDirectory, Protocol::QProcessErrorString, Protocol::QProcessEnvironment,
    Protocol::QProcessSetEnvironment,
    Protocol::QAbstractFileEngineAtEnd, Protocol::QAbstractFileEngineCaseSensitive,
    Protocol::QAbstractFileEngineClose, Protocol::QAbstractFileEngineCopy, Protocol::QAbstractFileEngineEntryList,
    Protocol::QAbstractFileEngineError, Protocol::QAbstractFileEngineErrorString,
    Protocol::QAbstractFileEngineFileFlags, Protocol::QAbstractFileEngineFileName,
    Protocol::QAbstractFileEngineFlush, Protocol::QAbstractFileEngineHandle,
    Protocol::QAbstractFileEngineIsRelativePath, Protocol::QAbstractFileEngineIsSequential,
    Protocol::QAbstractFileEngineLink, Protocol::QAbstractFileEngineMkdir, Protocol::QAbstractFileEngineOpen,
    Protocol::QAbstractFileEngineOwner, Protocol::QAbstractFileEngineOwnerId, Protocol::QAbstractFileEnginePos,
    Protocol::QAbstractFileEngineRead, Protocol::QAbstractFileEngineReadLine, Protocol::QAbstractFileEngineRemove,
    Protocol::QAbstractFileEngineRename, Protocol::QAbstractFileEngineRmdir, Protocol::QAbstractFileEngineSeek,
    Protocol::QAbstractFileEngineSetFileName, Protocol::QAbstractFileEngineSetPermissions,
    Protocol::QAbstractFileEngineSetSize, Protocol::QAbstractFileEngineSize,
    Protocol::QAbstractFileEngineSupportsExtension, Protocol::QAbstractFileEngineExtension,
    Protocol::QAbstractFileEngineWrite, Protocol::QAbstractFileEngineSyncToDisk,
    Protocol::QAbstractFileEngineRenameOverwrite, Protocol::QAbstractFileEngineFileTime,
    Protocol::QSettingsAllKeys, Protocol::QSettingsBeginGroup, Protocol::QSettingsBeginWriteArray,
    Protocol::QSettingsContains, Protocol::QSettingsSetArrayIndex, Protocol::QSettingsSetFallbacksEnabled,
    Protocol::QSettingsSetValue, Protocol::QSettingsStatus, Protocol::QSettingsValue,
    Protocol::QAbstractFileEngineSetFileTime,
};
// Taken from the array, so the modulo below cannot run past its end. Bytes 0 to 254 pick an entry,
// so one at index 255 or later would never be reached.
constexpr size_t CommandCount = sizeof Commands / sizeof Commands[0];

// Looks at the text only: "/a/../b" passes and "a/b" does not. An empty path passes too, so a
// caller whose command needs a name has to test for emptiness itself.
bool isAbsoluteOrEmpty(const QString &path)
{
    return path.isEmpty() || path.startsWith(QLatin1Char('/'));
}

// Takes only a request whose reader returned Read, as the caller ensures.
void checkProcessRequest(const ProcessRequest &request)
{
    using R = ProcessRequest;
    // Every clause reads "another command, or a value in range", so a command without a rule
    // passes them all. SetReadChannel with number 2 fails the first clause, because StandardOutput
    // is 0 and StandardError is 1, and the run aborts.
    const bool accepted = (request.command != R::SetReadChannel
                           || (request.number >= QProcess::StandardOutput && request.number <= QProcess::StandardError))
        && (request.command != R::SetProcessChannelMode
            || (request.number >= QProcess::SeparateChannels && request.number <= QProcess::ForwardedErrorChannel))
        && (request.command != R::SetWorkingDirectory || isAbsoluteOrEmpty(request.text))
        && (request.command != R::StartDetached || isAbsoluteOrEmpty(request.workingDirectory));
    if (!accepted)
        std::abort();
}

void checkFileEngineRequest(const FileEngineRequest &request)
{
    using R = FileEngineRequest;
    // The cases are grouped by the field their rule is about: name for paths, number for lengths
    // and enumerators.
    switch (request.command) {
    case R::Copy:
    case R::Link:
    case R::Rename:
    case R::RenameOverwrite:
    case R::Mkdir:
    case R::Rmdir:
        // The helper lets an empty path through, so emptiness is tested separately for these
        // commands.
        if (request.name.isEmpty() || !isAbsoluteOrEmpty(request.name))
            std::abort();
        break;
    // Unlike the commands above, this one may carry an empty name.
    case R::SetFileName:
        if (!isAbsoluteOrEmpty(request.name))
            std::abort();
        break;
    case R::Read:
    case R::ReadLine:
        // Both ends are allowed: a length of 0 and one of exactly MaxReadLength pass.
        if (request.number < 0 || request.number > Protocol::MaxReadLength)
            std::abort();
        break;
    case R::FileName:
        // Comparing against the first and last enumerator is enough because the values between
        // them are contiguous.
        if (request.number < QAbstractFileEngine::DefaultName || request.number > QAbstractFileEngine::BundleName)
            std::abort();
        break;
    case R::Owner:
    case R::OwnerId:
        if (request.number < QAbstractFileEngine::OwnerUser || request.number > QAbstractFileEngine::OwnerGroup)
            std::abort();
        break;
    case R::FileTime:
    case R::SetFileTime:
        if (request.number < QAbstractFileEngine::AccessTime || request.number > QAbstractFileEngine::ModificationTime)
            std::abort();
        break;
    // Commands without a rule here are exercised only for how their reader copes with the data.
    default:
        break;
    }
}

} // namespace

// Splits the input into a command name and its data, then lets the name's prefix choose the
// reader. For the three prefixed groups the returned status is checked first, and process and file
// engine requests have their values checked after that.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The size test above keeps size - 1 from wrapping round. The length is passed explicitly, so
    // zero bytes stay part of the data.
    QByteArray input(reinterpret_cast<const char *>(data + 1), int(size - 1));
    QString command;
    const bool listed = data[0] != 255;
    if (listed) {
        command = QLatin1String(Commands[data[0] % CommandCount]);
    } else {
        // The data "ab", a zero byte, "cd" gives the command "ab" and leaves "cd" as its values.
        // Without a zero byte end is -1, and mid(end + 1) would pass the whole data on as values,
        // hence the empty array.
        const int end = input.indexOf('\0');
        command = QString::fromLatin1(input.left(end));
        input = end < 0 ? QByteArray() : input.mid(end + 1);
    }

    QString reason;
    // A name taken from the data may begin with this prefix and still be no command, which is why
    // Unknown is tolerated when listed is false.
    if (command.startsWith(QLatin1String(Protocol::QProcess))) {
        ProcessRequest request;
        const RequestStatus status = readProcessRequest(command, input, &request, &reason);
        // A refusal has to give a reason whether or not the command is listed.
        if ((listed && status == RequestStatus::Unknown) || (status == RequestStatus::Refused && reason.isEmpty()))
            std::abort();
        if (status == RequestStatus::Read)
            checkProcessRequest(request);
    } else if (command.startsWith(QLatin1String(Protocol::QAbstractFileEngine))) {
        FileEngineRequest request;
        const RequestStatus status = readFileEngineRequest(command, input, &request, &reason);
        if ((listed && status == RequestStatus::Unknown) || (status == RequestStatus::Refused && reason.isEmpty()))
            std::abort();
        // The values count only after Read; with any other status they are left unexamined.
        if (status == RequestStatus::Read)
            checkFileEngineRequest(request);
    } else if (command.startsWith(QLatin1String(Protocol::QSettings))) {
        SettingsRequest request;
        const RequestStatus status = readSettingsRequest(command, input, &request, &reason);
        // Only the status is checked here; the values of a settings request have no rule in this
        // target.
        if ((listed && status == RequestStatus::Unknown) || (status == RequestStatus::Refused && reason.isEmpty()))
            std::abort();
    } else {
        // The values of "Create" "QSettings": a named file is absolute, scope and format exist.
        SettingsCreation creation;
        QString creationReason;
        // The status is compared first, so the fields are looked at only when they were read.
        // Scope and format each have two accepted values, 0 and 1.
        if (readSettingsCreation(input, &creation, &creationReason) == RequestStatus::Read
            && (!isAbsoluteOrEmpty(creation.fileName) || creation.scope < 0 || creation.scope > 1
                || creation.format < 0 || creation.format > 1)) {
            std::abort();
        }
        // The key of "Authorize", the object type of "Create" and "Destroy".
        QString text;
        DataReader reader(input);
        // Only the front of the input is compared, as long as the rewritten text, so bytes after
        // the text do not matter.
        if (reader.read(&text) && streamedData(text) != input.left(streamedData(text).size()))
            std::abort();
    }
    return 0;
}
