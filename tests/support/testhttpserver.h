// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TESTHTTPSERVER_H
#define TESTHTTPSERVER_H

#include <QProcess>
#include <QString>
#include <QUrl>

// The test HTTP(S) server process (testhttpserver.py) on 127.0.0.1 and a free port, serving
// one directory. See the script for the paths that misbehave on request.
class TestHttpServer
{
    Q_DISABLE_COPY(TestHttpServer)

public:
    struct Options
    {
        QString certificate; // PEM files; both set: the server speaks HTTPS
        QString privateKey;
        QString user = QStringLiteral("user");
        QString password = QStringLiteral("secret");
        double slowDelay = 0.05; // seconds between the 4 KiB pieces of /slow/
        double responseDelay = 0; // seconds added before every response
    };

    TestHttpServer() = default;
    ~TestHttpServer();

    // Starts the server and waits until it listens; false with errorString() otherwise.
    bool start(const QString &rootDirectory, const Options &options);
    bool start(const QString &rootDirectory) { return start(rootDirectory, Options()); }
    void stop();

    bool isRunning() const;
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }

    // "http(s)://127.0.0.1:<port>" followed by path (which should start with "/").
    QString url(const QString &path = QString()) const;

    // A self-signed certificate for 127.0.0.1 made with openssl into directory.
    static bool makeCertificate(const QString &directory, QString *certificate, QString *privateKey,
                                QString *error);

    // Fetches one of the server's JSON status paths ("/_stats", "/_requests") with a plain
    // socket, bypassing everything under test.
    QByteArray query(const QString &path) const;

private:
    QProcess m_process;
    quint16 m_port = 0;
    bool m_https = false;
    QString m_error;
};

#endif // TESTHTTPSERVER_H
