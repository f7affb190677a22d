// SPDX-License-Identifier: LGPL-2.1-or-later
#include "repository.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using Ovrin::Repository;

namespace {

// Restores the working directory when a test changes it.
class CurrentDirGuard
{
public:
    CurrentDirGuard() : m_saved(QDir::currentPath()) { }
    ~CurrentDirGuard() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

// What the downloader registry serves; the caller of fromUserInput names them.
QStringList downloaderSchemes()
{
    return {QStringLiteral("file"), QStringLiteral("ftp"), QStringLiteral("http"), QStringLiteral("https"),
            QStringLiteral("resource")};
}

Repository fullRepository()
{
    Repository repository(QUrl(QStringLiteral("https://example.com/repo")), true, false);
    repository.setUsername(QStringLiteral("alice"));
    repository.setPassword(QStringLiteral("s3cret"));
    repository.setDisplayName(QStringLiteral("Example"));
    return repository;
}

QByteArray streamed(const Repository &repository)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << repository;
    return bytes;
}

} // namespace

class tst_Repository : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyAndConstructed();
    void fromUserInput_data();
    void fromUserInput();
    void fromUserInputLocalPathWithUnknownScheme();
    void fromUserInputKeepsSupportedScheme();
    void displayName();
    void equality_data();
    void equality();
    void setMembership();
    void streamForm();
    void streamRoundTrip_data();
    void streamRoundTrip();
    void streamReadsTolerantly();
    void truncatedStreamLeavesTargetUnchanged();
    void variantRoundTrip();
};

void tst_Repository::emptyAndConstructed()
{
    const Repository empty;
    QVERIFY(!empty.isValid());
    QVERIFY(!empty.isDefault());
    QVERIFY(!empty.isEnabled());
    QVERIFY(!empty.isCompressed());
    QVERIFY(empty.url().isEmpty());
    QVERIFY(empty.username().isEmpty());
    QVERIFY(empty.password().isEmpty());
    QVERIFY(empty.displayname().isEmpty());

    const Repository built(QUrl(QStringLiteral("http://example.com/repo")), true, true);
    QVERIFY(built.isValid());
    QVERIFY(built.isDefault());
    QVERIFY(built.isEnabled());
    QVERIFY(built.isCompressed());
    QVERIFY(built.username().isEmpty());
    QVERIFY(built.password().isEmpty());

    // Copies are independent values.
    Repository copy = built;
    copy.setEnabled(false);
    copy.setUsername(QStringLiteral("bob"));
    QVERIFY(built.isEnabled());
    QVERIFY(built.username().isEmpty());
    // Assigning a value to itself changes nothing.
    const Repository &self = copy;
    copy = self;
    QCOMPARE(copy.username(), QStringLiteral("bob"));
}

void tst_Repository::fromUserInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");

    QTest::newRow("plain http") << "http://example.com/repo" << false << QUrl("http://example.com/repo")
                                << QString() << QString();
    QTest::newRow("credentials") << "http://user:pass@example.com/repo" << false
                                 << QUrl("http://example.com/repo") << "user"
                                 << "pass";
    QTest::newRow("encoded credentials")
        << "https://us%40er:p%3Ass%20w%C3%B6rd@example.com:8443/r" << false
        << QUrl("https://example.com:8443/r") << "us@er" << QString::fromUtf8("p:ss w\xc3\xb6rd");
    QTest::newRow("user only") << "ftp://anonymous@ftp.example.com/pub" << false
                               << QUrl("ftp://ftp.example.com/pub") << "anonymous" << QString();
    QTest::newRow("host name") << "example.com/repo" << false << QUrl("http://example.com/repo") << QString()
                               << QString();
    QTest::newRow("absolute path") << "/srv/repository" << false << QUrl("file:///srv/repository")
                                   << QString() << QString();
    QTest::newRow("compressed archive")
        << "/srv/repository.7z" << true << QUrl("file:///srv/repository.7z") << QString() << QString();
}

void tst_Repository::fromUserInput()
{
    QFETCH(QString, input);
    QFETCH(bool, compressed);
    QFETCH(QUrl, url);
    QFETCH(QString, username);
    QFETCH(QString, password);

    const Repository repository = Repository::fromUserInput(input, downloaderSchemes(), compressed);
    QCOMPARE(repository.url(), url);
    QVERIFY(repository.url().userInfo().isEmpty());
    QCOMPARE(repository.username(), username);
    QCOMPARE(repository.password(), password);
    QCOMPARE(repository.isCompressed(), compressed);
    QVERIFY(!repository.isDefault());
    QVERIFY(repository.isEnabled());
    QVERIFY(!repository.displayname().contains(QLatin1String("pass")));
}

void tst_Repository::fromUserInputLocalPathWithUnknownScheme()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const CurrentDirGuard guard;
    QVERIFY(QDir::setCurrent(dir.path()));

    // "repo:main" parses with the scheme "repo", which no downloader serves.
    QCOMPARE(Repository::fromUserInput(QStringLiteral("repo:main"), downloaderSchemes()).url(),
             QUrl(QStringLiteral("repo:main")));

    QFile file(QStringLiteral("repo:main"));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.close();
    QCOMPARE(Repository::fromUserInput(QStringLiteral("repo:main"), downloaderSchemes()).url(),
             QUrl(QStringLiteral("file:///repo:main")));
}

void tst_Repository::fromUserInputKeepsSupportedScheme()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const CurrentDirGuard guard;
    QVERIFY(QDir::setCurrent(dir.path()));

    // Make the URL text "http://example.com" name an existing file ("http:/example.com").
    QVERIFY(QDir().mkdir(QStringLiteral("http:")));
    QFile file(QStringLiteral("http:/example.com"));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.close();
    QVERIFY(QFileInfo::exists(QStringLiteral("http://example.com")));

    QCOMPARE(Repository::fromUserInput(QStringLiteral("example.com"), downloaderSchemes()).url(),
             QUrl(QStringLiteral("http://example.com")));
}

void tst_Repository::displayName()
{
    Repository repository(QUrl(QStringLiteral("http://example.com/repo")), false);
    QCOMPARE(repository.displayname(), QStringLiteral("http://example.com/repo"));
    repository.setDisplayName(QStringLiteral("Main"));
    QCOMPARE(repository.displayname(), QStringLiteral("Main"));
    repository.setDisplayName(QString());
    QCOMPARE(repository.displayname(), QStringLiteral("http://example.com/repo"));

    // Credentials written into a URL never reach the text shown to users or logs.
    const Repository withCredentials(QUrl(QStringLiteral("https://alice:s3cret@example.com/repo")), true);
    QCOMPARE(withCredentials.displayname(), QStringLiteral("https://example.com/repo"));
    QCOMPARE(withCredentials.url().password(), QStringLiteral("s3cret"));
}

void tst_Repository::equality_data()
{
    QTest::addColumn<Repository>("base");
    QTest::addColumn<Repository>("other");
    QTest::addColumn<bool>("equal");

    const Repository base = fullRepository();
    QTest::newRow("same") << base << fullRepository() << true;

    Repository r = base;
    r.setCompressed(true);
    QTest::newRow("compressed differs") << base << r << true;

    r = base;
    r.setUrl(QUrl(QStringLiteral("https://example.com/other")));
    QTest::newRow("url differs") << base << r << false;

    r = Repository(base.url(), false, false);
    r.setUsername(base.username());
    r.setPassword(base.password());
    r.setDisplayName(base.displayname());
    QTest::newRow("default flag differs") << base << r << false;

    r = base;
    r.setEnabled(false);
    QTest::newRow("enabled differs") << base << r << false;

    r = base;
    r.setUsername(QStringLiteral("bob"));
    QTest::newRow("username differs") << base << r << false;

    r = base;
    r.setPassword(QStringLiteral("other"));
    QTest::newRow("password differs") << base << r << false;

    r = base;
    r.setDisplayName(QStringLiteral("Other"));
    QTest::newRow("display name differs") << base << r << false;

    // The stored display name is compared, not the URL fallback of displayname().
    const Repository unnamed(QUrl(QStringLiteral("https://example.com/repo")), true);
    Repository named = unnamed;
    named.setDisplayName(QStringLiteral("https://example.com/repo"));
    QTest::newRow("display name equal to fallback") << unnamed << named << false;
}

void tst_Repository::equality()
{
    QFETCH(Repository, base);
    QFETCH(Repository, other);
    QFETCH(bool, equal);

    QCOMPARE(base == other, equal);
    QCOMPARE(other == base, equal);
    QCOMPARE(base != other, !equal);
    // Hashing follows the URL alone.
    QCOMPARE(qHash(base, 17) == qHash(other, 17), base.url() == other.url());
}

void tst_Repository::setMembership()
{
    const Repository base = fullRepository();
    Repository disabled = base;
    disabled.setEnabled(false);
    Repository compressed = base;
    compressed.setCompressed(true);

    QSet<Repository> set;
    set << base << disabled << compressed;
    QCOMPARE(set.size(), 2);
    QVERIFY(set.contains(base));
    QVERIFY(set.contains(disabled));
}

void tst_Repository::streamForm()
{
    Repository repository(QUrl(QStringLiteral("http://example.com/repo")), true);
    repository.setUsername(QStringLiteral("u"));
    repository.setCompressed(true);

    const QByteArray expected
        = QByteArray::fromHex("00000020"
                              "6148523063446f764c3256345957317762475575593239744c334a6c6347383d"
                              "01"
                              "01"
                              "00000004"
                              "64513d3d"
                              "00000000"
                              "00000000");
    QCOMPARE(streamed(repository).toHex(), expected.toHex());

    // The URL fallback of displayname() is never written.
    Repository bare(QUrl(QStringLiteral("http://example.com/repo")), false);
    bare.setEnabled(false);
    QCOMPARE(streamed(bare).mid(36).toHex(), QByteArray("0000000000000000000000000000"));
}

void tst_Repository::streamRoundTrip_data()
{
    QTest::addColumn<Repository>("repository");

    QTest::newRow("empty") << Repository();
    QTest::newRow("full") << fullRepository();

    Repository compressed(QUrl(QStringLiteral("file:///srv/repo.7z")), false, true);
    compressed.setEnabled(false);
    QTest::newRow("compressed, disabled") << compressed;

    Repository international(QUrl(QStringLiteral("https://example.com/d%C3%A9p%C3%B4t?x=a%20b")), true);
    international.setUsername(QString::fromUtf8("j\xc3\xbcrgen"));
    international.setPassword(
        QString::fromUtf8("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c\xe2\x82\xac"));
    international.setDisplayName(QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac"));
    QTest::newRow("non-ASCII") << international;
}

void tst_Repository::streamRoundTrip()
{
    QFETCH(Repository, repository);

    QByteArray bytes = streamed(repository);
    QDataStream in(&bytes, QIODevice::ReadOnly);
    Repository read;
    in >> read;
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(in.atEnd());
    QVERIFY(read == repository);
    QCOMPARE(read.url(), repository.url());
    QCOMPARE(read.username(), repository.username());
    QCOMPARE(read.password(), repository.password());
    QCOMPARE(read.displayname(), repository.displayname());
    QVERIFY(!read.isCompressed());

    // A display name that was never set comes back unset: it follows a new URL.
    if (repository.displayname() == repository.url().toString()) {
        read.setUrl(QUrl(QStringLiteral("http://elsewhere.example.com")));
        QCOMPARE(read.displayname(), QStringLiteral("http://elsewhere.example.com"));
    }
}

void tst_Repository::streamReadsTolerantly()
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << QByteArray("aHR0cDovL2V4YW1wbGUuY29tL3JlcG8=") // http://example.com/repo
            << quint8(2) << quint8(7);
        out << QByteArray(); // null marker
        out << QByteArray("YWIAY2Q="); // "ab\0cd"
        out << QByteArray("");
    }
    QCOMPARE(bytes.mid(38, 4), QByteArray::fromHex("ffffffff"));

    QDataStream in(&bytes, QIODevice::ReadOnly);
    Repository read;
    read.setCompressed(true);
    in >> read;
    QCOMPARE(in.status(), QDataStream::Ok);
    QCOMPARE(read.url(), QUrl(QStringLiteral("http://example.com/repo")));
    QVERIFY(read.isDefault());
    QVERIFY(read.isEnabled());
    QVERIFY(read.username().isEmpty());
    QCOMPARE(read.password(), QStringLiteral("ab"));
    QCOMPARE(read.displayname(), QStringLiteral("http://example.com/repo"));
    QVERIFY(read.isCompressed());
}

void tst_Repository::truncatedStreamLeavesTargetUnchanged()
{
    const QByteArray whole = streamed(fullRepository());
    for (int size = 0; size < whole.size(); ++size) {
        QByteArray bytes = whole.left(size);
        QDataStream in(&bytes, QIODevice::ReadOnly);
        Repository read(QUrl(QStringLiteral("http://kept.example.com")), false);
        read.setUsername(QStringLiteral("kept"));
        const Repository before = read;
        in >> read;
        QVERIFY2(in.status() != QDataStream::Ok, qPrintable(QString::number(size)));
        QVERIFY2(read == before, qPrintable(QString::number(size)));
    }
}

void tst_Repository::variantRoundTrip()
{
    Repository::registerMetaType();
    Repository::registerMetaType();
    const int id = qMetaTypeId<Repository>();
    QCOMPARE(QMetaType::typeName(id), "Ovrin::Repository");
    QCOMPARE(QMetaType::type("Repository"), id);
    QCOMPARE(QMetaType::type("Ovrin::Repository"), id);

    Repository repository = fullRepository();
    repository.setCompressed(true);
    const QVariant variant = QVariant::fromValue(repository);
    QCOMPARE(variant.userType(), id);
    QVERIFY(variant.value<Repository>() == repository);
    QVERIFY(variant.value<Repository>().isCompressed());

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << variant;
        QCOMPARE(out.status(), QDataStream::Ok);
    }
    QVERIFY(bytes.contains("Ovrin::Repository"));
    // The repository's own stream form follows the variant header.
    QVERIFY(bytes.endsWith(streamed(repository)));

    QDataStream in(&bytes, QIODevice::ReadOnly);
    QVariant read;
    in >> read;
    QCOMPARE(in.status(), QDataStream::Ok);
    QCOMPARE(read.userType(), id);
    QVERIFY(read.value<Repository>() == repository);
    QVERIFY(!read.value<Repository>().isCompressed());
}

QTEST_GUILESS_MAIN(tst_Repository)

#include "tst_repository.moc"
