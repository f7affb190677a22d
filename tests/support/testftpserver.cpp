// SPDX-License-Identifier: LGPL-2.1-or-later
#include "testftpserver.h"

#include "buildtree.h"
#include "testserverprocess.h"

#include <QFileInfo>
#include <QStandardPaths>

// Runs the FTP server script as a child process and builds URLs from the port that its start-up
// yields. start() ends an earlier process first, and stop() sets the port to 0, so url() is of use
// only after a successful start(). Destruction also stops the process.
TestFtpServer::~TestFtpServer()
{
    stop();
}

bool TestFtpServer::start(const QString &rootDirectory, const QString &user, const QString &password)
{
    stop();
    // The FTP module is Debian's, installed for the system's interpreter.
    QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        m_error = QStringLiteral("python3 not found");
        return false;
    }
    return startTestServerProcess(m_process, python,
                                  {BuildTree::path(QStringLiteral(OVRIN_TEST_FTP_SERVER_SCRIPT)), QStringLiteral("--root"),
                                   rootDirectory, QStringLiteral("--user"), user,
                                   QStringLiteral("--password"), password},
                                  &m_port, &m_error);
}

void TestFtpServer::stop()
{
    stopTestServerProcess(m_process);
    m_port = 0;
}

QString TestFtpServer::url(const QString &path, const QString &userInfo) const
{
    const QString authority = userInfo.isEmpty() ? QString() : userInfo + QLatin1Char('@');
    return QStringLiteral("ftp://") + authority + QStringLiteral("127.0.0.1:%1%2").arg(m_port).arg(path);
}
