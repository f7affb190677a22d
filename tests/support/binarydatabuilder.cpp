// SPDX-License-Identifier: LGPL-2.1-or-later
#include "binarydatabuilder.h"

#include "errors.h"
#include "fileio.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace Ovrin {

// Collects what the program data shall hold and turns it into bytes on demand. The add calls only
// record names and paths; manager() builds the collections from them anew each time, and write()
// passes these with the operations and the marker to BinaryContent. One builder can therefore
// write several files, with more added in between. compileResources() uses none of this state: it
// makes the kind of file that addMetaResource() takes.
void BinaryDataBuilder::addMetaResource(const QString &path)
{
    m_metaResources.append(path);
}

void BinaryDataBuilder::addOperation(const QString &name, const QString &xml)
{
    m_operations.append(OperationBlob(name, xml));
}

void BinaryDataBuilder::addResource(const QByteArray &collection, const QString &path, const QByteArray &name)
{
    m_resources.append(qMakePair(collection, qMakePair(path, name)));
}

void BinaryDataBuilder::addCollection(const QByteArray &collection)
{
    m_collections.append(collection);
}

void BinaryDataBuilder::setMarker(qint64 marker)
{
    m_marker = marker;
}

ResourceCollectionManager BinaryDataBuilder::manager() const
{
    ResourceCollectionManager manager;

    ResourceCollection meta(QByteArrayLiteral("QResources"));
    for (const QString &path : m_metaResources)
        meta.appendResource(QSharedPointer<Resource>(new Resource(path)));
    // Without meta resources the data has no QResources collection at all, not an empty one.
    if (!m_metaResources.isEmpty())
        manager.insertCollection(meta);

    for (const QByteArray &name : m_collections)
        manager.insertCollection(ResourceCollection(name));
    for (const auto &entry : m_resources) {
        // Resources of one collection may be recorded with others in between, so each is added to
        // what the manager already holds. The append works on a local object, which is why it is
        // inserted again afterwards.
        ResourceCollection collection = manager.collectionByName(entry.first);
        collection.setName(entry.first);
        const QString &path = entry.second.first;
        const QByteArray &name = entry.second.second;
        collection.appendResource(
            QSharedPointer<Resource>(name.isEmpty() ? new Resource(path) : new Resource(path, name)));
        manager.insertCollection(collection);
    }
    return manager;
}

QList<OperationBlob> BinaryDataBuilder::operations() const
{
    return m_operations;
}

void BinaryDataBuilder::write(QFile *out, quint64 cookie) const
{
    BinaryContent::writeBinaryContent(out, m_operations, manager(), m_marker, cookie);
}

qint64 BinaryDataBuilder::writeDataFile(const QString &path, quint64 cookie) const
{
    QFile out(path);
    openForWrite(&out);
    write(&out, cookie);
    // QFile flushes its buffer before it tells the size, so bytes still buffered are counted.
    return out.size();
}

qint64 BinaryDataBuilder::appendToProgram(const QString &program, const QString &target, quint64 cookie) const
{
    QFile in(program);
    openForRead(&in);
    QFile out(target);
    openForWrite(&out);
    blockingCopy(&in, &out, in.size());
    // Taken before write() moves the position: after a program of 1000 bytes the block starts at
    // 1000.
    const qint64 start = out.pos();
    write(&out, cookie);
    // Keeps the executable bit, without which the copy could not be started.
    out.setPermissions(in.permissions());
    return start;
}

QString BinaryDataBuilder::compileResources(const QString &directory, const QString &output)
{
    const QDir root(directory);
    const QString qrcPath = output + QLatin1String(".qrc");
    {
        // The file appears under its name only on commit, so this has to be complete before rcc
        // starts.
        QSaveFile qrc(qrcPath);
        if (!qrc.open(QIODevice::WriteOnly))
            throw Error(QStringLiteral("Cannot write %1: %2").arg(qrcPath, qrc.errorString()));
        QXmlStreamWriter xml(&qrc);
        xml.setAutoFormatting(true);
        xml.writeStartElement(QStringLiteral("RCC"));
        xml.writeStartElement(QStringLiteral("qresource"));
        xml.writeAttribute(QStringLiteral("prefix"), QStringLiteral("/"));
        QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            xml.writeStartElement(QStringLiteral("file"));
            // For the directory /tmp/in, the file /tmp/in/sub/a.txt becomes sub/a.txt, found as
            // :/sub/a.txt once loaded.
            xml.writeAttribute(QStringLiteral("alias"), root.relativeFilePath(file));
            // Absolute, since rcc looks up relative names from the folder of the .qrc file, which
            // need not be this directory.
            xml.writeCharacters(QFileInfo(file).absoluteFilePath());
            xml.writeEndElement();
        }
        xml.writeEndElement();
        xml.writeEndElement();
        if (!qrc.commit())
            throw Error(QStringLiteral("Cannot write %1: %2").arg(qrcPath, qrc.errorString()));
    }

    QProcess rcc;
    rcc.setProcessChannelMode(QProcess::MergedChannels);
    rcc.start(QStringLiteral(OVRIN_RCC_EXECUTABLE),
              {QStringLiteral("--binary"), QStringLiteral("-o"), output, qrcPath});
    // The wait also fails when rcc cannot be started or runs for over a minute. On any failure the
    // .qrc file stays beside the output.
    if (!rcc.waitForFinished(60000) || rcc.exitStatus() != QProcess::NormalExit || rcc.exitCode() != 0) {
        throw Error(QStringLiteral("Cannot compile resources of %1: %2")
                        .arg(directory, QString::fromLocal8Bit(rcc.readAll())));
    }
    QFile::remove(qrcPath);
    return output;
}

} // namespace Ovrin
