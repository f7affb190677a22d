// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_BINARYDATABUILDER_H
#define OVRIN_BINARYDATABUILDER_H

#include "binarycontent.h"
#include "constants.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace Ovrin {

// Assembles program data for tests with the library's own writer: meta resources, stored
// operations and resource collections of local files, written as a data file of its own or
// appended to a copy of a program. Failures throw Ovrin::Error.
class BinaryDataBuilder
{
public:
    // A file of compiled resources (see compileResources) as the next meta resource.
    void addMetaResource(const QString &path);
    void addOperation(const QString &name, const QString &xml);
    // The whole local file as a resource of the collection; name defaults to the file name.
    void addResource(const QByteArray &collection, const QString &path,
                     const QByteArray &name = QByteArray());
    // An empty collection of that name.
    void addCollection(const QByteArray &collection);
    void setMarker(qint64 marker);

    ResourceCollectionManager manager() const;
    QList<OperationBlob> operations() const;

    // Writes the block alone (the data starts at 0) and returns the file's size.
    qint64 writeDataFile(const QString &path, quint64 cookie = DataFileCookie) const;
    // Copies program to target and appends the block; returns the position where the block starts.
    qint64 appendToProgram(const QString &program, const QString &target,
                           quint64 cookie = AppendedDataCookie) const;

    // Compiles every file below directory into a binary resource file at output, each under its
    // path relative to directory, as the program's meta resources are. Returns output.
    static QString compileResources(const QString &directory, const QString &output);

private:
    void write(QFile *out, quint64 cookie) const;

    QList<QString> m_metaResources;
    QList<OperationBlob> m_operations;
    QList<QPair<QByteArray, QPair<QString, QByteArray>>> m_resources;
    QList<QByteArray> m_collections;
    qint64 m_marker = InstallerMarker;
};

} // namespace Ovrin

#endif // OVRIN_BINARYDATABUILDER_H
