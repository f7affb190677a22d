// SPDX-License-Identifier: LGPL-2.1-or-later
#include "remoteclient.h"

#include "adminauthorization.h"
#include "errors.h"
#include "keepaliveobject.h"
#include "remoteclient_p.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Ovrin {

namespace {

// Runs the privileged server's life cycle for one process-wide client. init() fixes the mode, key
// and paths; in production mode it also makes the run folder and starts the keep-alive thread, so
// it must precede setActive(true), which starts the server through maybeStartServer(). A start
// hands the key over in a file and counts as done once authorize() succeeds within
// waitForServer(). The flag serverStarted carries that result to setActive() and to
// maybeStopServer(), which the private part's destructor calls.
QBasicMutex s_instanceMutex;
RemoteClient *s_instance = nullptr;

// Both in milliseconds: with attempts that take no time, waitForServer() makes at most 1500 of
// them, at 0, 20, 40 and so on up to 29980.
constexpr int ServerStartTimeout = 29999;
constexpr int RetryPause = 20;

QString initialKey()
{
#ifdef OVRIN_DEBUG_SERVER
    return QLatin1String(Protocol::DebugModeKey);
#else
    return QString();
#endif
}

// Compares the class by name through the meta-object, so no widgets header is needed here. Without
// an application object the answer is false.
bool isGuiApplication()
{
    return QCoreApplication::instance() && QCoreApplication::instance()->inherits("QApplication");
}

QString translated(const char *text)
{
    return QCoreApplication::translate("Ovrin::RemoteClient", text);
}

// Removes the key file when the start is over, unless the server took it already.
class KeyFileRemover
{
    // A copy would unlink the same path a second time, maybe after a new key file was written
    // there.
    Q_DISABLE_COPY(KeyFileRemover)

public:
    explicit KeyFileRemover(const QString &path) : m_path(path) { }
    ~KeyFileRemover()
    {
        // When the server has deleted the file already, unlink() just fails, and that result is of
        // no interest.
        if (!m_path.isEmpty())
            ::unlink(QFile::encodeName(m_path).constData());
    }

private:
    QString m_path;
};

} // namespace

RemoteClientPrivate::RemoteClientPrivate(RemoteClient *client)
    : RemoteObject(QLatin1String(ObjectType)), q(client), key(initialKey())
{
    keepAliveThread.setObjectName(QStringLiteral("KeepAlive"));
}

// The order matters: the pings end first, then the server is asked to stop through its socket, and
// only then does the folder holding that socket go. The stop has to happen in this destructor,
// because in the base class's one the virtual serverAddress() would no longer reach this class.
RemoteClientPrivate::~RemoteClientPrivate()
{
    stopKeepAlive();
    maybeStopServer();
    removeRunDirectory();
}

void RemoteClientPrivate::removeRunDirectory()
{
    if (!m_runDirectory)
        return;
    // The loop below does the removal instead, as it can try again. The path is copied first
    // because reset() destroys the object that knows it.
    m_runDirectory->setAutoRemove(false);
    const QString path = m_runDirectory->path();
    m_runDirectory.reset();
    // A server that is ending removes its socket, maybe while the folder is emptied; an entry
    // gone meanwhile fails that attempt only.
    for (int attempt = 0; attempt < 3 && QFileInfo::exists(path); ++attempt)
        QDir(path).removeRecursively();
}

// Returns only when the thread has ended; a thread that never ran needs no wait. The keep-alive
// object is deleted as the thread finishes, so init() can start the same thread again with a new
// object.
void RemoteClientPrivate::stopKeepAlive()
{
    keepAliveThread.quit();
    keepAliveThread.wait();
}

void RemoteClientPrivate::init(const QString &name, const QString &serverKey, Protocol::Mode serverMode,
                               Protocol::StartAs serverStartAs)
{
    socketName = name;
    key = serverKey;
    mode = serverMode;
    // Debug mode needs no more than the address and the key: no folder, no command and no pings.
    if (mode != Protocol::Mode::Production)
        return;

    startAs = serverStartAs;
    serverCommand = QCoreApplication::applicationFilePath();

    stopKeepAlive();
    removeRunDirectory();
    const QString application = QCoreApplication::applicationName();
    m_runDirectory = std::make_unique<QTemporaryDir>(
        QDir::tempPath() + QLatin1Char('/') + (application.isEmpty() ? QStringLiteral("ovrin") : application)
        + QStringLiteral("-server-XXXXXX"));
    if (!m_runDirectory->isValid()) {
        qWarning().noquote() << "Cannot make a folder for the privileged server:"
                             << m_runDirectory->errorString();
        // With no folder set, startServer() refuses later on, and setActive(true) leaves the
        // client inactive.
        m_runDirectory.reset();
        return;
    }
    // Only the last part of the given name is used: "/tmp/abc" becomes "abc" inside the run
    // folder. "/tmp/" has no last part, and "key" would collide with the key file, so both become
    // "server".
    QString fileName = QFileInfo(name).fileName();
    if (fileName.isEmpty() || fileName == QLatin1String("key"))
        fileName = QStringLiteral("server");
    // The server does not start in this folder: its paths travel absolute.
    const QDir folder(QFileInfo(m_runDirectory->path()).absoluteFilePath());
    socketName = folder.filePath(fileName);
    m_keyFile = folder.filePath(QStringLiteral("key"));
    // The second argument has the form mode,socket,keyfile. It names the key file rather than the
    // key, since other processes can read a command line. The three-argument arg() fills the
    // places in one pass, so a "%2" inside a path stays as it is.
    serverArguments = QStringList {QStringLiteral("--startserver"),
                                   QStringLiteral("%1,%2,%3").arg(QLatin1String(Protocol::ModeProduction),
                                                                  socketName, m_keyFile)};

    // Made without a parent, as moveToThread() refuses an object that has one. The connection to
    // finished() is what deletes it.
    auto *keepAlive = new KeepAliveObject(socketName);
    keepAlive->moveToThread(&keepAliveThread);
    connect(&keepAliveThread, &QThread::started, keepAlive, &KeepAliveObject::start);
    connect(&keepAliveThread, &QThread::finished, keepAlive, &QObject::deleteLater);
    keepAliveThread.start();
}

// The last value demands a server running as root; it uses the same test as
// RemoteClient::serverRunsAsRoot(), and the two must stay alike.
RemoteObject::ServerAddress RemoteClientPrivate::serverAddress() const
{
    return {socketName, key, mode == Protocol::Mode::Production && startAs == Protocol::StartAs::Elevated};
}

void RemoteClientPrivate::maybeStartServer()
{
    if (mode == Protocol::Mode::Debug) {
        serverStarted = true; // started by hand; nothing to test here
        return;
    }
    if (serverStarted)
        return;
    // The test is repeated under the lock because another thread may have started the server in
    // the meantime. The lock is held during the whole start, so a second caller waits and then
    // finds the result.
    QMutexLocker locker(&mutex);
    if (serverStarted)
        return;
    serverStarted = startServer();
}

bool RemoteClientPrivate::startServer()
{
    if (!m_runDirectory) {
        qWarning() << "Cannot start the privileged server: it has no folder.";
        return false;
    }
    // The server splits its argument at commas.
    if (socketName.contains(QLatin1Char(',')) || m_keyFile.contains(QLatin1Char(','))) {
        qWarning().noquote() << "Cannot start the privileged server: the path of its folder"
                             << m_runDirectory->path() << "holds a comma.";
        return false;
    }
    if (!writeKeyFile())
        return false;
    // Lives until the return value has been worked out, hence until the waiting is over. It goes
    // by path, so it also covers a file that startElevated() writes anew.
    const KeyFileRemover remover(m_keyFile);

    if (startAs == Protocol::StartAs::Elevated)
        return startElevated();
    qint64 pid = 0;
    return Ovrin::startDetached(serverCommand, serverArguments, QFileInfo(serverCommand).absolutePath(), &pid)
        && waitForServer(pid);
}

// Ends with the first server that authorizes, or when the user gives up. With the fallback
// disabled the user may retry, which repeats the loop; otherwise the user is shown the command to
// run by hand, and that way is tried once.
bool RemoteClientPrivate::startElevated()
{
    for (;;) {
        qint64 pid = 0;
        const bool executed = AdminAuthorization::execute(nullptr, serverCommand, serverArguments, &pid);
        if (executed && waitForServer(pid))
            return true;
        // A server that runs but never took the key is no failed elevation.
        if (executed && AdminAuthorization::isRunning(pid))
            return false;

        if (authorizationFallbackDisabled) {
            const QString text = translated(
                "Cannot get authorization that is needed for continuing the installation.\n\n"
                "Please start the setup program as a user with the appropriate rights.\n"
                "Or accept the elevation of access rights if being asked.");
            if (ask(false, text) != RemoteClient::AuthorizationAnswer::Retry)
                return false;
            // Nobody can answer otherwise without a GUI: the default Retry would never end.
            if (!isGuiApplication()) {
                qWarning() << "Not retrying the elevation: there is nobody to ask.";
                return false;
            }
            continue;
        }

        const QString commandLine = serverCommand + QLatin1Char(' ') + serverArguments.join(QLatin1Char(' '));
        const QString text = translated(
            "Cannot get authorization that is needed for continuing the installation.\n"
            " Either abort the installation or use the fallback solution by running\n\n%1\n\n"
            "as a user with the appropriate rights and then clicking OK.").arg(commandLine);
        // The failed attempt may have taken the key file; the command line needs it.
        return writeKeyFile() && ask(true, text) == RemoteClient::AuthorizationAnswer::Ok && waitForServer(0);
    }
}

// Without a prompt the text goes to the log and the answer is Abort, which ends the start in both
// callers: one goes on only for Retry, the other only for Ok.
RemoteClient::AuthorizationAnswer RemoteClientPrivate::ask(bool fallback, const QString &text) const
{
    const QString title = translated("Cannot get authorization.");
    if (prompt)
        return prompt(fallback, title, text);
    qWarning().noquote() << title << text;
    return RemoteClient::AuthorizationAnswer::Abort;
}

bool RemoteClientPrivate::waitForServer(qint64 pid)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() <= ServerStartTimeout) {
        if (authorize())
            return true;
        // The server needs a moment to listen; a process that has ended will never.
        if (pid > 0 && !AdminAuthorization::isRunning(pid))
            return false;
        QThread::msleep(RetryPause);
    }
    return false;
}

bool RemoteClientPrivate::writeKeyFile()
{
    const QByteArray path = QFile::encodeName(m_keyFile);
    ::unlink(path.constData()); // what a failed start left behind
    // O_EXCL makes the call fail if anything exists at the path, a link included, so the key is
    // never written into a file somebody else made. The mode is given at creation, leaving no
    // moment with wider access.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const QByteArray content = key.toUtf8();
    bool written = fd >= 0;
    // write() may take less than it is given: of 40 bytes it may take 16, and the next round
    // offers the other 24. A result of 0 counts as failure, as the loop might otherwise never end.
    for (qint64 done = 0; written && done < content.size();) {
        const ssize_t count = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        done += count;
    }
    const int error = errno;
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (!written) {
        qWarning().noquote() << "Cannot start the privileged server: cannot write its key file" << m_keyFile
                             << ":" << QString::fromLocal8Bit(std::strerror(error));
        ::unlink(path.constData());
    }
    return written;
}

// The flag is cleared only when the server confirms the shutdown. An Error must not leave this
// method: it runs in a destructor, where an escaping exception would end the program.
void RemoteClientPrivate::maybeStopServer()
{
    if (mode == Protocol::Mode::Debug) {
        serverStarted = false; // a hand-started server keeps running
        return;
    }
    if (!serverStarted)
        return;
    QMutexLocker locker(&mutex);
    try {
        if (serverStarted && authorize())
            serverStarted = !callRemoteMethod<bool>(QLatin1String(Protocol::Shutdown));
    } catch (const Error &error) {
        // A server that is gone needs no stopping.
        qWarning().noquote() << "Cannot stop the privileged server:" << error.message();
    }
}

RemoteClient::RemoteClient() : d(new RemoteClientPrivate(this)) { }

// Defined here, where RemoteClientPrivate is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
RemoteClient::~RemoteClient() = default;

RemoteClient &RemoteClient::instance()
{
    QMutexLocker locker(&s_instanceMutex);
    if (!s_instance)
        s_instance = new RemoteClient;
    return *s_instance;
}

void RemoteClient::destroy()
{
    RemoteClient *client = nullptr;
    {
        QMutexLocker locker(&s_instanceMutex);
        // Only the pointer is taken under the lock. The deletion can wait for a thread and a
        // server, and would hold up instance() meanwhile. References handed out earlier are
        // invalid afterwards.
        std::swap(client, s_instance);
    }
    // Stopping the server asks nothing of instance(): the private part knows where it is.
    delete client;
}

void RemoteClient::init(const QString &socketName, const QString &key, Protocol::Mode mode,
                        Protocol::StartAs startAs)
{
    d->init(socketName, key, mode, startAs);
}

void RemoteClient::shutdown()
{
    RemoteClient::AuthorizationErrorPrompt prompt = d->prompt;
    // The old private part is destroyed here, which stops its thread and server. The new one
    // begins with default values, so the mode is Debug again until init(); the prompt is carried
    // over by hand.
    d.reset(new RemoteClientPrivate(this));
    d->prompt = prompt;
}

QString RemoteClient::socketName() const
{
    return d->socketName;
}

QString RemoteClient::authorizationKey() const
{
    return d->key;
}

Protocol::Mode RemoteClient::mode() const
{
    return d->mode;
}

Protocol::StartAs RemoteClient::startAs() const
{
    return d->startAs;
}

bool RemoteClient::serverRunsAsRoot() const
{
    return d->mode == Protocol::Mode::Production && d->startAs == Protocol::StartAs::Elevated;
}

void RemoteClient::setAuthorizationFallbackDisabled(bool disabled)
{
    d->authorizationFallbackDisabled = disabled;
}

bool RemoteClient::isAuthorizationFallbackDisabled() const
{
    return d->authorizationFallbackDisabled;
}

void RemoteClient::setAuthorizationErrorPrompt(const AuthorizationErrorPrompt &prompt)
{
    d->prompt = prompt;
}

bool RemoteClient::isActive() const
{
    return d->active.load();
}

void RemoteClient::setActive(bool active)
{
    d->active = active;
    if (!active)
        return;
    d->maybeStartServer();
    // The outcome of the start decides: after a refused elevation serverStarted is false and the
    // client inactive. In debug mode it is true without any contact with the server.
    d->active = d->serverStarted.load();
}

} // namespace Ovrin
