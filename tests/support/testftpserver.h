// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TESTFTPSERVER_H
#define TESTFTPSERVER_H

#include <QProcess>
#include <QString>

// The test FTP server process (testftpserver.py, Debian's python3-pyftpdlib) on 127.0.0.1 and a
// free port, serving one directory read-only to anonymous users and to user/password.
class TestFtpServer
{
    Q_DISABLE_COPY(TestFtpServer)

public:
    TestFtpServer() = default;
    ~TestFtpServer();

    // False with errorString() when the server or its Python module is missing.
    bool start(const QString &rootDirectory, const QString &user = QStringLiteral("user"),
               const QString &password = QStringLiteral("secret"));
    void stop();

    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }

    // "ftp://[userInfo@]127.0.0.1:<port>" followed by path (which should start with "/").
    QString url(const QString &path = QString(), const QString &userInfo = QString()) const;

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

#endif // TESTFTPSERVER_H
