// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_REMOTEFILEENGINE_H
#define OVRIN_REMOTEFILEENGINE_H

#include "remoteobject.h"

#include <QStringList>

#include <private/qabstractfileengine_p.h>
#include <private/qfsfileengine_p.h>

namespace Ovrin {

// While it exists, plain file paths opened while the privileged-server client is active are
// served inside the server: every name that is not empty, does not start with ":" (a resource)
// and does not start with a lower-case scheme and "://" gets a RemoteFileEngine. When the
// server cannot be reached the toolkit's own engine serves the name with the program's rights.
class RemoteFileEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(RemoteFileEngineHandler)

public:
    RemoteFileEngineHandler() = default;
    QAbstractFileEngine *create(const QString &fileName) const override;
};

// A file engine whose operations run on a native engine inside the privileged server over a
// connection of its own, or on a local native engine while it is not connected. Names travel
// absolute. A call that breaks off (the server gone) fails with the read error as the
// engine's error text; nothing is thrown through the toolkit's file classes. A fresh
// connection gets the engine's name before the next operation.
class RemoteFileEngine : public RemoteObject, public QAbstractFileEngine
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteFileEngine)

public:
    RemoteFileEngine();
    ~RemoteFileEngine() override;

    bool open(QIODevice::OpenMode mode) override;
    bool close() override;
    bool flush() override;
    bool syncToDisk() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 offset) override;
    bool isSequential() const override;
    bool remove() override;
    bool copy(const QString &newName) override;
    bool rename(const QString &newName) override;
    bool renameOverwrite(const QString &newName) override;
    bool link(const QString &newName) override;
    bool mkdir(const QString &dirName, bool createParentDirectories) const override;
    bool rmdir(const QString &dirName, bool recurseParentDirectories) const override;
    bool setSize(qint64 size) override;
    bool caseSensitive() const override;
    bool isRelativePath() const override;
    QStringList entryList(QDir::Filters filters, const QStringList &filterNames) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    bool setPermissions(uint permissions) override;
    QString fileName(FileName file = DefaultName) const override;
    uint ownerId(FileOwner owner) const override;
    QString owner(FileOwner owner) const override;
    QDateTime fileTime(FileTime time) const override;
    bool setFileTime(const QDateTime &newDate, FileTime time) override;
    void setFileName(const QString &fileName) override;
    int handle() const override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &filterNames) override;
    Iterator *endEntryList() override;
    qint64 read(char *data, qint64 maxlen) override;
    qint64 readLine(char *data, qint64 maxlen) override;
    qint64 write(const char *data, qint64 len) override;
    bool extension(Extension extension, const ExtensionOption *option = nullptr,
                   ExtensionReturn *output = nullptr) override;
    bool supportsExtension(Extension extension) const override;

    // Of the server's engine while connected, of the local one otherwise.
    bool atEnd() const;
    QFile::FileError error() const;
    QString errorString() const;

private:
    bool connected() const;
    template<typename T, typename... Args> T call(T failure, const char *command, const Args &...args) const;
    bool checked(bool succeeded) const;
    qint64 readInto(const char *command, char *data, qint64 maxlen);

    QFSFileEngine m_localEngine;
    // As the caller gave it, and made absolute for the server.
    QString m_givenName;
    QString m_fileName;
    // The last call broke off; its error is the engine's.
    bool m_callBroke = false;
};

// The entries of a listing fetched from the server when it began.
class RemoteFileEngineIterator : public QAbstractFileEngineIterator
{
public:
    RemoteFileEngineIterator(QDir::Filters filters, const QStringList &nameFilters, const QStringList &names);

    QString next() override;
    bool hasNext() const override;
    QString currentFileName() const override;

private:
    int m_current = -1;
    QStringList m_names;
};

} // namespace Ovrin

#endif // OVRIN_REMOTEFILEENGINE_H
