// SPDX-License-Identifier: LGPL-2.1-or-later
#include "utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

namespace Ovrin {

void uiDetachedWait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    do {
        // Returns as soon as the queue is empty, hence the sleep below to avoid spinning. With ms
        // at 0 the body still runs once. A pass that starts late may itself take up to ms, so the
        // wait can overrun.
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        QThread::msleep(10);
    } while (timer.elapsed() < ms);
}

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                   qint64 *pid)
{
    return QProcess::startDetached(program, arguments, workingDirectory, pid);
}

QStringList localeCandidates(const QString &locale)
{
    QStringList candidates;
    QString name = locale;
    candidates.append(name);
    int index;
    // "zh-Hans-CN" gives "zh-Hans-CN", "zh-Hans" and "zh". A "-" at index 0 ends the loop, so
    // cutting never yields an empty name.
    while ((index = name.lastIndexOf(QLatin1Char('-'))) > 0) {
        name.truncate(index);
        candidates.append(name);
    }
    return candidates;
}

std::ostream &operator<<(std::ostream &os, const QString &string)
{
    // The temporary byte array lives until the whole expression ends, so the pointer stays valid
    // while it is written. Output stops at the first zero byte.
    return os << string.toLocal8Bit().constData();
}

QByteArray calculateHash(QIODevice *device, QCryptographicHash::Algorithm algorithm)
{
    Q_ASSERT(device);
    QCryptographicHash hash(algorithm);
    // Each call has its own block, so hashing on several threads at once is safe.
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 read = device->read(buffer.data(), buffer.size());
        // A digest of the part read so far would look like a valid one, so it is dropped.
        if (read < 0)
            return QByteArray();
        if (read == 0)
            break;
        // The cast cannot overflow, as one read returns at most the buffer's 1 MiB.
        hash.addData(buffer.constData(), int(read));
    }
    return hash.result();
}

QByteArray calculateHash(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return calculateHash(&file, algorithm);
}

QStringList parseCommandLineArgs(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QString urlForDisplay(const QString &text)
{
    // From the "//" that opens an authority up to its last "@". Text that merely looks like
    // an authority loses a piece, which is better than showing a password.
    static const QRegularExpression userInfo(QStringLiteral("(//)[^/?#]*@"));
    QString result = text;
    return result.replace(userInfo, QStringLiteral("\\1"));
}

QString urlForDisplay(const QUrl &url)
{
    return url.isValid() ? url.toString(QUrl::RemoveUserInfo) : urlForDisplay(url.toString());
}

} // namespace Ovrin
