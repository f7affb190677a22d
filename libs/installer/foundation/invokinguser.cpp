// SPDX-License-Identifier: LGPL-2.1-or-later
#include "invokinguser.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Ovrin {

namespace {

// A user id named by the environment variable; -1 when it is unset or not a number.
qint64 userIdFromEnvironment(const QProcessEnvironment &environment, const QString &name)
{
    bool ok = false;
    const uint id = environment.value(name).toUInt(&ok);
    // The wider signed type keeps -1 apart from every valid id: 4294967295 stays itself instead of
    // turning into -1.
    return ok ? qint64(id) : -1;
}

// The account record of the user, read before forking: the child may only make
// async-signal-safe calls.
struct Account
{
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray name;
    QByteArray home;
    std::vector<gid_t> groups;
};

bool lookUpAccount(uid_t uid, Account *account, QString *errorString)
{
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize <= 0)
        bufferSize = 16384;
    std::vector<char> buffer(size_t(bufferSize), '\0');
    passwd entry;
    passwd *found = nullptr;
    int result = 0;
    // ERANGE means the buffer was too small, so it doubles until the record fits. The strings of
    // entry point into this buffer, which is why they are copied into account before it goes.
    while ((result = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // A missing account is no error to getpwuid_r(): it returns 0 and leaves found null, so both
    // are tested.
    if (result != 0 || !found) {
        *errorString = QCoreApplication::translate("Ovrin", "There is no account for the user id %1.").arg(uid);
        return false;
    }
    account->uid = found->pw_uid;
    account->gid = found->pw_gid;
    account->name = found->pw_name;
    account->home = found->pw_dir;

    int count = 32;
    account->groups.resize(size_t(count));
    // Too small an array gives -1 with the needed number in count: with 40 groups the first try at
    // 32 fails, the array grows to 40 and the second succeeds. Should count not exceed the array's
    // size, doubling still lets the loop end.
    while (getgrouplist(found->pw_name, found->pw_gid, account->groups.data(), &count) == -1) {
        account->groups.resize(size_t(count) > account->groups.size() ? size_t(count) : account->groups.size() * 2);
        count = int(account->groups.size());
    }
    account->groups.resize(size_t(count));
    return true;
}

// Nothing the parent opened reaches the program: every descriptor from 3 on closes on exec.
void closeInheritedDescriptorsOnExec()
{
    rlimit limit;
    const int highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? int(limit.rlim_cur)
        : 65536;
    // Starts at 3, so standard input, output and error stay with the program. Marking instead of
    // closing keeps the report pipe usable should exec fail.
    for (int fd = 3; fd < highest; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags != -1 && !(flags & FD_CLOEXEC))
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

void writeAll(int fd, const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= size_t(written);
    }
}

// Reads up to size bytes; fewer at the end of the pipe.
size_t readAll(int fd, void *data, size_t size)
{
    char *bytes = static_cast<char *>(data);
    size_t total = 0;
    while (total < size) {
        const ssize_t got = read(fd, bytes + total, size - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += size_t(got);
    }
    return total;
}

// Why the grandchild did not reach the program.
enum ChildFailure : int { DropFailed = 1, ExecFailed = 2 };

struct ChildReport
{
    int failure;
    int error;
};

// Forks twice, so the program is nobody's child here; the grandchild drops to the account and
// executes the program. Its failures come back through a pipe that closes when exec succeeds.
bool startAs(const Account &account, const QString &path, const QStringList &arguments,
             const QString &workingDirectory, qint64 *pid, QString *errorString)
{
    // The argument and environment arrays are complete before fork(), since building them
    // allocates memory, which the child may not do.
    const QByteArray file = QFile::encodeName(path);
    std::vector<QByteArray> argumentBytes;
    argumentBytes.push_back(file);
    for (const QString &argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    // The pointers reach into the elements of argumentBytes, so that vector must be full before
    // this loop and stay alive until execve().
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QFile::decodeName(account.home));
    environment.insert(QStringLiteral("USER"), QString::fromLocal8Bit(account.name));
    environment.insert(QStringLiteral("LOGNAME"), QString::fromLocal8Bit(account.name));
    std::vector<QByteArray> environmentBytes;
    const QStringList names = environment.keys();
    for (const QString &name : names)
        environmentBytes.push_back((name + QLatin1Char('=') + environment.value(name)).toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : environmentBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    QByteArray directory = QFile::encodeName(workingDirectory.isEmpty() ? QDir::currentPath() : workingDirectory);
    const QByteArray home = account.home;

    int report[2];
    // O_CLOEXEC makes a successful exec close the grandchild's write end, so the parent reads the
    // end of the pipe instead of a report.
    if (pipe2(report, O_CLOEXEC) != 0) {
        *errorString = QString::fromLocal8Bit(strerror(errno));
        return false;
    }

    const pid_t middle = fork();
    if (middle == -1) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        *errorString = QString::fromLocal8Bit(strerror(error));
        return false;
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here on: the parent may have other threads.
        close(report[0]);
        // A session of its own detaches the new process from the terminal that controls this one.
        setsid();
        const pid_t child = fork();
        // _exit() skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        if (child < 0)
            _exit(127);
        if (child != 0) {
            const qint64 started = child;
            writeAll(report[1], &started, sizeof started);
            _exit(0);
        }
        ChildReport failure = { DropFailed, 0 };
        // The user id goes last: once root is given up, the process may no longer set its groups
        // or group id.
        if (setgroups(account.groups.size(), account.groups.data()) != 0 || setgid(account.gid) != 0
            || setuid(account.uid) != 0) {
            failure.error = errno;
            writeAll(report[1], &failure, sizeof failure);
            _exit(127);
        }
        // Dropped for good: neither the ids nor a way back to root remain.
        if (getuid() != account.uid || geteuid() != account.uid || getgid() != account.gid
            || getegid() != account.gid || (account.uid != 0 && setuid(0) == 0)) {
            // No call here left a fitting errno, so EPERM is reported. A target that is root
            // itself is spared the setuid(0) test, which would rightly succeed for it.
            failure.error = EPERM;
            writeAll(report[1], &failure, sizeof failure);
            _exit(127);
        }
        // Runs after the drop, so the user's own rights decide which directory can be entered: the
        // wanted one, then home, then the root directory.
        if (chdir(directory.constData()) != 0 && chdir(home.constData()) != 0 && chdir("/") != 0) {
            // Nowhere to stand is no reason not to start.
        }
        // An ignored signal and the blocked mask survive exec, so SIGPIPE and the mask are put
        // back to their defaults.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        closeInheritedDescriptorsOnExec();
        // Returns just on failure. A relative path is resolved from the directory entered above.
        execve(file.constData(), argv.data(), envp.data());
        failure.failure = ExecFailed;
        failure.error = errno;
        writeAll(report[1], &failure, sizeof failure);
        _exit(127);
    }

    // Without this the reads below would never meet the end of the pipe, as this process would
    // hold it open itself.
    close(report[1]);
    qint64 started = -1;
    const bool gotPid = readAll(report[0], &started, sizeof started) == sizeof started;
    ChildReport failure = { 0, 0 };
    const bool failed = readAll(report[0], &failure, sizeof failure) == sizeof failure;
    close(report[0]);
    int status = 0;
    // Reaps the middle process so that no zombie stays; it exits right after its fork, so the wait
    // is short.
    while (waitpid(middle, &status, 0) == -1 && errno == EINTR) { }

    if (!gotPid) {
        *errorString = QCoreApplication::translate("Ovrin", "The process could not be created.");
        return false;
    }
    if (failed) {
        *errorString = failure.failure == DropFailed
            ? QCoreApplication::translate("Ovrin", "Cannot change to the user %1: %2")
                  .arg(QString::fromLocal8Bit(account.name), QString::fromLocal8Bit(strerror(failure.error)))
            : QString::fromLocal8Bit(strerror(failure.error));
        return false;
    }
    if (pid)
        *pid = started;
    return true;
}

} // namespace

uint invokingUserId(uint realUserId, uint effectiveUserId, const QProcessEnvironment &environment)
{
    if (effectiveUserId != 0)
        return effectiveUserId;
    if (realUserId != 0)
        return realUserId;
    // Reached just when both ids are 0: real 0, effective 0 and SUDO_UID=1000 give 1000, while
    // real 1000 with effective 0 is settled before the environment is read. SUDO_UID wins when
    // both variables hold numbers.
    for (const QString &name : { QStringLiteral("SUDO_UID"), QStringLiteral("PKEXEC_UID") }) {
        const qint64 id = userIdFromEnvironment(environment, name);
        if (id >= 0)
            return uint(id);
    }
    return 0;
}

uint invokingUserId()
{
    return invokingUserId(getuid(), geteuid(), QProcessEnvironment::systemEnvironment());
}

bool startDetachedAsInvokingUser(const QString &program, const QStringList &arguments,
                                 const QString &workingDirectory, qint64 *pid, QString *errorString)
{
    QString ignored;
    QString &error = errorString ? *errorString : ignored;
    error.clear();

    const uid_t user = invokingUserId();
    // Both ids must match: under set-user-id root the real id is already the user's, yet the
    // effective id is 0 and has to be dropped.
    if (user == getuid() && user == geteuid()) {
        if (QProcess::startDetached(program, arguments, workingDirectory, pid))
            return true;
        error = QCoreApplication::translate("Ovrin", "Cannot start the program.");
        return false;
    }

    // As another user: the program is found the way the toolkit finds one.
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    // A name with "/" is not checked here; if it does not exist, execve() fails and the child
    // reports it.
    if (path.isEmpty()) {
        error = QCoreApplication::translate("Ovrin", "Cannot find the program \"%1\".").arg(program);
        return false;
    }
    Account account;
    if (!lookUpAccount(user, &account, &error))
        return false;
    return startAs(account, path, arguments, workingDirectory, pid, &error);
}

} // namespace Ovrin
