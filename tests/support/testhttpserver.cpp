// SPDX-License-Identifier: LGPL-2.1-or-later
#include "testhttpserver.h"

#include "buildtree.h"
#include "testserverprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>

// Runs the HTTP server script as a child process, over TLS when start() gets both a certificate
// and a key. That choice and the port are kept as state which url() and query() share, so both
// need a successful start() first. makeCertificate() can supply the two files beforehand, and
// destruction stops the process.
TestHttpServer::~TestHttpServer()
{
    stop();
}

bool TestHttpServer::start(const QString &rootDirectory, const Options &options)
{
    stop();
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        m_error = QStringLiteral("python3 not found");
        return false;
    }

    QStringList arguments {BuildTree::path(QStringLiteral(OVRIN_TEST_HTTP_SERVER_SCRIPT)), QStringLiteral("--root"),
                           rootDirectory, QStringLiteral("--user"), options.user,
                           QStringLiteral("--password"), options.password,
                           QStringLiteral("--slow-delay"), QString::number(options.slowDelay),
                           QStringLiteral("--delay"), QString::number(options.responseDelay)};
    // One file without the other leaves the server on plain HTTP.
    m_https = !options.certificate.isEmpty() && !options.privateKey.isEmpty();
    if (m_https) {
        arguments << QStringLiteral("--cert") << options.certificate << QStringLiteral("--key")
                  << options.privateKey;
    }

    return startTestServerProcess(m_process, python, arguments, &m_port, &m_error);
}

void TestHttpServer::stop()
{
    stopTestServerProcess(m_process);
    m_port = 0;
}

bool TestHttpServer::isRunning() const
{
    // The port alone is not enough: it keeps its value when the process ends without stop().
    return m_process.state() == QProcess::Running && m_port != 0;
}

QString TestHttpServer::url(const QString &path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port)
        .arg(path);
}

// All three pointers must be valid. The two paths are filled in before openssl runs, so they are
// set even when it then fails; only the return value tells whether the files can be used.
bool TestHttpServer::makeCertificate(const QString &directory, QString *certificate,
                                     QString *privateKey, QString *error)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        *error = QStringLiteral("openssl not found");
        return false;
    }
    *certificate = QDir(directory).filePath(QStringLiteral("cert.pem"));
    *privateKey = QDir(directory).filePath(QStringLiteral("key.pem"));
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // -nodes leaves the key without a passphrase, so nothing prompts for one. The address is also
    // given as subjectAltName because clients match an IP address against that entry.
    process.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                            *privateKey, QStringLiteral("-out"), *certificate, QStringLiteral("-days"),
                            QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                            QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    // This wait also returns false when openssl could not be started, so no separate check is
    // needed.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = QString::fromLocal8Bit(process.readAll()) + process.errorString();
        return false;
    }
    return true;
}

// Blocks until the server closes the connection or the time is up, and returns the body alone;
// empty when no connection is made.
QByteArray TestHttpServer::query(const QString &path) const
{
    std::unique_ptr<QTcpSocket> socket;
    if (m_https) {
        auto ssl = std::make_unique<QSslSocket>();
        // A self-signed certificate, as makeCertificate() makes, would fail verification and end
        // the handshake.
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
        if (!ssl->waitForEncrypted(10000))
            return QByteArray();
        socket = std::move(ssl);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), m_port);
        if (!socket->waitForConnected(10000))
            return QByteArray();
    }
    // "Connection: close" makes the end of the connection mark the end of the response, which ends
    // the loop below.
    socket->write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray response;
    // One limit of 10 seconds for the whole response, not for each read.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (!socket->waitForReadyRead(int(deadline.remainingTime())))
            break;
        response += socket->readAll();
    }
    response += socket->readAll();
    // Skips the headers: in "HTTP/1.1 200 OK\r\n\r\n[]" the blank line is found at 15, so the body
    // starts at 19.
    return response.mid(response.indexOf("\r\n\r\n") + 4);
}
