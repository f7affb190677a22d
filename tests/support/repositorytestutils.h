// SPDX-License-Identifier: LGPL-2.1-or-later
// Repositories on disk for the repository, tree and run tests: indexes, metadata archives made
// by Debian's 7z, and an answerer for the credential dialogs.
#ifndef REPOSITORYTESTUTILS_H
#define REPOSITORYTESTUTILS_H

#include "proxycredentialsdialog.h"
#include "serverauthenticationdialog.h"

#include "filetestutils.h"
#include "testhttpserver.h"
#include "sevenziptestutils.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

namespace RepositoryTest {

// The paths the server was asked for, in order, without those of its status queries.
inline QStringList requestPaths(const TestHttpServer &server)
{
    QStringList paths;
    const QJsonArray all = QJsonDocument::fromJson(server.query(QStringLiteral("/_requests"))).array();
    for (const QJsonValue &request : all) {
        const QString path = request.toObject().value(QStringLiteral("path")).toString();
        if (!path.startsWith(QStringLiteral("/_")))
            paths << path;
    }
    return paths;
}

// Gives the process a home of its own and "<root>/tmp" as temporary directory, so that a test
// can see what a job leaves behind; returns the temporary directory as the toolkit reports it.
inline QString isolateTemporaryFiles(const QString &root)
{
    static QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString tmp = root + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    qputenv("TMPDIR", QFile::encodeName(tmp));
    return QDir::tempPath();
}

struct Package
{
    QString name;
    QString version = QStringLiteral("1.0");
    enum Kind { Good, Corrupt, WrongChecksum, NoArchive } kind = Good;
};

inline void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY2(FileTest::writeFile(path, content), qPrintable(path));
}

inline bool isSafe(const QString &part)
{
    return !part.contains(QLatin1Char('/')) && part != QLatin1String("..");
}

// A metadata archive made by Debian's 7z: one folder named after the package, with the script
// (a comment when none is given) as its "installscript.qs".
inline QByteArray metaArchive(const QString &name, const QString &workDir, const QByteArray &script = QByteArray())
{
    const QString staging = workDir + QStringLiteral("/staging-") + QString::number(qHash(name));
    QDir(staging).removeRecursively();
    writeFile(staging + QLatin1Char('/') + name + QStringLiteral("/installscript.qs"),
              script.isEmpty() ? "// script of " + name.toUtf8() + '\n' : script);
    const QString archive = staging + QStringLiteral(".7z");
    QFile::remove(archive);
    const SevenZipTest::ProcessResult result =
        SevenZipTest::run7z({QStringLiteral("a"), QStringLiteral("-t7z"), archive, name}, staging);
    if (result.exitCode != 0)
        qWarning("7z failed: %s", result.output.constData());
    return FileTest::readFile(archive);
}

// Writes a repository below directory: its index with the packages and their archives.
// checksum: null for no Checksum element. extra: more XML under the root.
inline void writeRepository(const QString &directory, const QList<Package> &packages,
                     const QString &checksum = QString(), const QString &extra = QString())
{
    QString xml = QStringLiteral("<Updates>\n <ApplicationName>{AnyApplication}</ApplicationName>\n"
                                 " <ApplicationVersion>1.0.0</ApplicationVersion>\n");
    if (!checksum.isNull())
        xml += QStringLiteral(" <Checksum>%1</Checksum>\n").arg(checksum);
    xml += extra;
    for (const Package &package : packages) {
        QByteArray archive;
        if (package.kind == Package::Corrupt)
            archive = "7z\xBC\xAF\x27\x1C this is not an archive";
        else if (package.kind != Package::NoArchive)
            archive = metaArchive(package.name, QFileInfo(directory).absolutePath());
        if (package.kind != Package::NoArchive && isSafe(package.name) && isSafe(package.version))
            writeFile(directory + QLatin1Char('/') + package.name + QLatin1Char('/') + package.version
                          + QStringLiteral("meta.7z"),
                      archive);
        QByteArray sha1 = QCryptographicHash::hash(archive, QCryptographicHash::Sha1).toHex();
        if (package.kind == Package::WrongChecksum)
            sha1 = QByteArray(40, 'a');
        xml += QStringLiteral(" <PackageUpdate><Name>%1</Name><Version>%2</Version>"
                              "<ReleaseDate>2026-01-01</ReleaseDate><SHA1>%3</SHA1></PackageUpdate>\n")
                   .arg(package.name.toHtmlEscaped(), package.version.toHtmlEscaped(), QString::fromLatin1(sha1));
    }
    xml += QStringLiteral("</Updates>\n");
    writeFile(directory + QStringLiteral("/Updates.xml"), xml.toUtf8());
}

using Fields = QList<QPair<QByteArray, QByteArray>>;

struct ServedPackage
{
    QByteArray name;
    QByteArray version;
    Fields fields;
};

// A repository as the test server serves it: its index (with checksums) and one metadata
// archive per package holding the package's script (scripts: package name -> script; an empty
// component constructor by default). fields: more elements of the package's entry.
inline void writeServedRepository(const QString &directory, const QList<ServedPackage> &packages,
                                  const QHash<QString, QByteArray> &scripts = {})
{
    QByteArray xml = "<Updates>\n<ApplicationName>{AnyApplication}</ApplicationName>\n"
                     "<ApplicationVersion>1.0.0</ApplicationVersion>\n<Checksum>true</Checksum>\n";
    for (const ServedPackage &package : packages) {
        const QString name = QString::fromLatin1(package.name);
        const QByteArray archive = metaArchive(name, QDir::cleanPath(directory + QStringLiteral("/..")),
                                               scripts.value(name, "function Component() {}\n"));
        writeFile(directory + QLatin1Char('/') + name + QLatin1Char('/') + QString::fromLatin1(package.version)
                      + QStringLiteral("meta.7z"),
                  archive);
        const QByteArray sha1 = QCryptographicHash::hash(archive, QCryptographicHash::Sha1).toHex();
        xml += "<PackageUpdate><Name>" + package.name + "</Name><Version>" + package.version
            + "</Version><ReleaseDate>2024-01-01</ReleaseDate><Script>installscript.qs</Script><SHA1>" + sha1
            + "</SHA1>";
        for (const auto &field : package.fields)
            xml += '<' + field.first + '>' + field.second + "</" + field.first + '>';
        xml += "</PackageUpdate>\n";
    }
    writeFile(directory + QStringLiteral("/Updates.xml"), xml + "</Updates>\n");
}

// A file as a repository serves a data archive: the content and its SHA-1 in "<path>.sha1".
inline void writeWithSha1(const QString &path, const QByteArray &content)
{
    writeFile(path, content);
    writeFile(path + QStringLiteral(".sha1"), QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
}

using FileTest::entriesBelow;

// Answers the next credential dialog that opens: fills it and presses OK, or Cancel.
class DialogAnswerer : public QObject
{
public:
    DialogAnswerer(const QString &user, const QString &password, bool accept)
        : m_user(user), m_password(password), m_accept(accept)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start(20);
    }

    int answered() const { return m_answered; }
    QString seenUser() const { return m_seenUser; }

private:
    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QDialog *>(modal);
        if (!dialog)
            return;
        ++m_answered;
        if (auto *proxy = qobject_cast<Ovrin::ProxyCredentialsDialog *>(dialog)) {
            m_seenUser = proxy->userName();
            proxy->setUserName(m_user);
            proxy->setPassword(m_password);
        } else if (auto *server = qobject_cast<Ovrin::ServerAuthenticationDialog *>(dialog)) {
            m_seenUser = server->user();
            dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(m_user);
            dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(m_password);
        }
        if (m_accept)
            dialog->accept();
        else
            dialog->reject();
    }

    QTimer m_timer;
    QString m_user;
    QString m_password;
    bool m_accept;
    int m_answered = 0;
    QString m_seenUser;
};

} // namespace RepositoryTest

#endif // REPOSITORYTESTUTILS_H
