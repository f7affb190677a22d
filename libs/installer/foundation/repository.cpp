// SPDX-License-Identifier: LGPL-2.1-or-later
#include "repository.h"

#include <QDataStream>
#include <QFileInfo>
#include <QHash>

namespace Ovrin {

// Keeps a package repository's address, flags and credentials in one implicitly shared block, so a
// copy is cheap and the first write through it gives it a block of its own. The constructors
// register the type with Qt's meta-object system, so that a value can travel in a QVariant and be
// streamed. fromUserInput() builds a repository from typed text, and the two stream operators save
// and restore one as a fixed sequence of items that both must keep in step.
class Repository::Private : public QSharedData
{
public:
    QUrl url;
    bool isDefault = false;
    bool enabled = false;
    QString username;
    QString password;
    QString displayname;
    bool compressed = false;
};

Repository::Repository() : d(new Private)
{
    registerMetaType();
}

Repository::Repository(const Repository &other) : d(other.d)
{
    registerMetaType();
}

Repository::Repository(const QUrl &url, bool isDefault, bool compressed) : d(new Private)
{
    registerMetaType();
    d->url = url;
    d->isDefault = isDefault;
    d->enabled = true;
    d->compressed = compressed;
}

Repository::~Repository() = default;

Repository &Repository::operator=(const Repository &other) = default;

Repository Repository::fromUserInput(const QString &text, const QStringList &supportedSchemes,
                                     bool compressed)
{
    QUrl url = QUrl::fromUserInput(text);
    // A URL with a supported scheme is used as parsed and the disk is not asked.
    if (!supportedSchemes.contains(url.scheme())) {
        const QString path = url.toString();
        if (QFileInfo::exists(path))
            url = QUrl(QLatin1String("file:///") + path);
    }

    // Taken out decoded, so p%40ss in the text is kept as p@ss. This has to come before the two
    // calls that strip the URL.
    const QString username = url.userName(QUrl::FullyDecoded);
    const QString password = url.password(QUrl::FullyDecoded);
    url.setUserName(QString(), QUrl::DecodedMode);
    url.setPassword(QString(), QUrl::DecodedMode);

    Repository repository(url, false, compressed);
    repository.setUsername(username);
    repository.setPassword(password);
    return repository;
}

void Repository::registerMetaType()
{
    // The initializer of a local static runs once, even when several threads create their first
    // repository together.
    static const bool registered = [] {
        qRegisterMetaType<Repository>("Ovrin::Repository");
        qRegisterMetaType<Repository>("Repository");
        // Both names lead to one type id, so the operators serve the alias too.
        qRegisterMetaTypeStreamOperators<Repository>("Ovrin::Repository");
        return true;
    }();
    Q_UNUSED(registered)
}

bool Repository::isValid() const
{
    // Only the URL counts. An empty QUrl is not valid, so neither is a default-constructed
    // repository.
    return d->url.isValid();
}

bool Repository::isDefault() const
{
    return d->isDefault;
}

QUrl Repository::url() const
{
    return d->url;
}

void Repository::setUrl(const QUrl &url)
{
    // Credentials inside the URL stay there; only fromUserInput() moves them to the user name and
    // password.
    d->url = url;
}

bool Repository::isEnabled() const
{
    return d->enabled;
}

void Repository::setEnabled(bool enabled)
{
    d->enabled = enabled;
}

QString Repository::username() const
{
    return d->username;
}

void Repository::setUsername(const QString &username)
{
    d->username = username;
}

QString Repository::password() const
{
    return d->password;
}

void Repository::setPassword(const QString &password)
{
    d->password = password;
}

QString Repository::displayname() const
{
    if (!d->displayname.isEmpty())
        return d->displayname;
    // The text is shown to users and written to logs: keep credentials of the URL out of it.
    return d->url.toString(QUrl::RemoveUserInfo);
}

void Repository::setDisplayName(const QString &displayName)
{
    d->displayname = displayName;
}

bool Repository::isCompressed() const
{
    return d->compressed;
}

void Repository::setCompressed(bool compressed)
{
    d->compressed = compressed;
}

bool Repository::operator==(const Repository &other) const
{
    // Copies that still share a block are equal without a look at the fields.
    if (d == other.d)
        return true;
    return d->url == other.d->url && d->isDefault == other.d->isDefault && d->enabled == other.d->enabled
        && d->username == other.d->username && d->password == other.d->password
        && d->displayname == other.d->displayname;
}

uint qHash(const Repository &repository, uint seed) noexcept
{
    // Equal repositories have equal URLs and so equal hashes, as QHash requires. Those that differ
    // only in flags or credentials collide and are told apart by operator==.
    return qHash(repository.url(), seed);
}

namespace {

// An empty array is written with length 0, never as the null marker.
void writeBase64(QDataStream &out, const QByteArray &data)
{
    const QByteArray encoded = data.toBase64();
    // writeBytes() puts the length before the bytes, the layout readBase64() expects: abc goes out
    // as length 4 and YWJj.
    out.writeBytes(encoded.constData(), uint(encoded.size()));
}

QByteArray readBase64(QDataStream &in)
{
    QByteArray encoded;
    in >> encoded;
    return QByteArray::fromBase64(encoded);
}

QString textUpToZero(const QByteArray &utf8)
{
    // Text ends at the first zero byte: ab, zero, c gives ab.
    const int zero = utf8.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? utf8 : utf8.left(zero));
}

} // namespace

QDataStream &operator<<(QDataStream &out, const Repository &repository)
{
    writeBase64(out, repository.url().toEncoded(QUrl::FullyEncoded));
    out << repository.isDefault() << repository.isEnabled();
    writeBase64(out, repository.username().toUtf8());
    writeBase64(out, repository.password().toUtf8());
    // The stored name, not displayname(): that would turn the URL shown for an unnamed repository
    // into a fixed name on reading.
    writeBase64(out, repository.d->displayname.toUtf8());
    return out;
}

QDataStream &operator>>(QDataStream &in, Repository &repository)
{
    const QUrl url = QUrl::fromEncoded(readBase64(in), QUrl::TolerantMode);
    bool isDefault = false;
    bool enabled = false;
    in >> isDefault >> enabled;
    const QString username = textUpToZero(readBase64(in));
    const QString password = textUpToZero(readBase64(in));
    const QString displayname = textUpToZero(readBase64(in));
    if (in.status() != QDataStream::Ok)
        return in;

    // data() detaches, so copies keep their old values. The compressed flag is not in the stream
    // and stays as it was.
    Repository::Private *d = repository.d.data();
    d->url = url;
    d->isDefault = isDefault;
    d->enabled = enabled;
    d->username = username;
    d->password = password;
    d->displayname = displayname;
    return in;
}

} // namespace Ovrin
