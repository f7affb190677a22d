// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REPOSITORY_H
#define OVRIN_REPOSITORY_H

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

QT_BEGIN_NAMESPACE
class QDataStream;
QT_END_NAMESPACE

namespace Ovrin {

// One package repository: the URL of the directory that holds its Updates.xml (or of the
// archive of a compressed repository), its flags, credentials and the name shown for it.
class Repository
{
public:
    // The empty repository: no URL, not default, not enabled, not compressed.
    Repository();
    Repository(const Repository &other);
    // Enabled, with empty credentials and display name.
    Repository(const QUrl &url, bool isDefault, bool compressed = false);
    ~Repository();

    Repository &operator=(const Repository &other);
    void swap(Repository &other) noexcept { d.swap(other.d); }

    // A repository from a URL, host name or local path typed by a user; credentials in the
    // URL move into the user name and password. A text whose scheme is not among the
    // supported schemes (those of the downloader registry) and that names an existing path
    // becomes a file URL.
    static Repository fromUserInput(const QString &text, const QStringList &supportedSchemes,
                                    bool compressed = false);

    // Registers "Ovrin::Repository" (alias "Repository") and its stream operators; may be
    // called any number of times.
    static void registerMetaType();

    bool isValid() const;
    bool isDefault() const;

    QUrl url() const;
    void setUrl(const QUrl &url);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    QString username() const;
    void setUsername(const QString &username);

    QString password() const;
    void setPassword(const QString &password);

    // The display name, or the URL without its user information when none is set.
    QString displayname() const;
    void setDisplayName(const QString &displayName);

    bool isCompressed() const;
    void setCompressed(bool compressed);

    // Compares everything but the compressed flag.
    bool operator==(const Repository &other) const;
    bool operator!=(const Repository &other) const { return !(*this == other); }

private:
    friend QDataStream &operator<<(QDataStream &out, const Repository &repository);
    friend QDataStream &operator>>(QDataStream &in, Repository &repository);

    class Private;
    QSharedDataPointer<Private> d;
};

// Hashes the URL only.
uint qHash(const Repository &repository, uint seed = 0) noexcept;

// Six items: Base64 of the encoded URL, the default and enabled flags, Base64 of the UTF-8
// user name, password and display name. The compressed flag is not written.
QDataStream &operator<<(QDataStream &out, const Repository &repository);
// Leaves the repository unchanged when the stream fails.
QDataStream &operator>>(QDataStream &in, Repository &repository);

} // namespace Ovrin

Q_DECLARE_SHARED(Ovrin::Repository)
Q_DECLARE_METATYPE(Ovrin::Repository)

#endif // OVRIN_REPOSITORY_H
