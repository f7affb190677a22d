// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_METADATAJOB_P_H
#define OVRIN_METADATAJOB_P_H

#include <QList>
#include <QString>

QT_BEGIN_NAMESPACE
class QDomDocument;
QT_END_NAMESPACE

namespace Ovrin {

// What the metadata job reads of one repository index.
struct RepositoryIndex
{
    struct Package
    {
        QString name;
        QString version;
        QString sha1; // only while checksums are tested
    };

    // One Repository element of RepositoryUpdate; missing attributes read as empty texts.
    struct RepositoryChange
    {
        QString action;
        QString url;
        QString oldUrl;
        QString newUrl;
        QString username;
        QString password;
        QString displayname;
        int line = -1;
    };

    bool testChecksum = true;
    QList<Package> packages;
    bool hasRepositoryUpdate = false;
    QList<RepositoryChange> repositoryChanges;
};

// Reads the root's first Checksum, every PackageUpdate's Name, Version and SHA1 (versions
// stay empty for a repository that is not online) and the first RepositoryUpdate.
RepositoryIndex readRepositoryIndex(const QDomDocument &document, bool online);

// A new directory "<name>-XXXXXX" in the temporary directory that stays until removed; empty
// when it cannot be made.
QString makeTemporaryDirectory(const QString &name);

// Whether the text can stand as one component of a path: no separator, no NUL, not "." or
// "..". An empty text is allowed (a local repository's versions are empty).
bool isSinglePathComponent(const QString &text);

} // namespace Ovrin

#endif // OVRIN_METADATAJOB_P_H
