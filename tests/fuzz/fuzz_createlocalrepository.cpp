// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs CreateLocalRepository with an arbitrary repository index (the Updates.xml among the
// installer's meta resources) over a fixed offline installer: whatever the index names, nothing
// appears outside the repository directory, and undo takes away all that the run made.
#include "binarycontent.h"
#include "constants.h"
#include "createlocalrepositoryoperation.h"
#include "fileio.h"
#include "lib7z_facade.h"

#include "fuzzinput.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QResource>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {

// Each package costs an archive; more do not reach more of the code.
constexpr int maximumPackages = 8;

// The repository lies this deep below the scratch tree's top, so that a way out of it with up
// to as many ".." parts (and one more) still lands in the tree.
constexpr int repositoryDepth = 4;

void appendNumber(QByteArray *out, quint32 value, int size)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out->append(bytes + 4 - size, size);
}

// The toolkit's hash of a resource name.
quint32 nameHash(const QString &name)
{
    quint32 h = 0;
    for (const QChar c : name) {
        h = (h << 4) + c.unicode();
        h ^= (h & 0xf0000000) >> 23;
        h &= 0x0fffffff;
    }
    return h;
}

// A compiled resource bundle (format 1) with one file at its root.
QByteArray resourceBundle(const QString &name, const QByteArray &content)
{
    QByteArray tree;
    // The root directory: one child, the node after it.
    appendNumber(&tree, 0, 4);
    appendNumber(&tree, 2, 2);
    appendNumber(&tree, 1, 4);
    appendNumber(&tree, 1, 4);
    // The file: any country, language C, data at 0.
    appendNumber(&tree, 0, 4);
    appendNumber(&tree, 0, 2);
    appendNumber(&tree, 0, 2);
    appendNumber(&tree, 1, 2);
    appendNumber(&tree, 0, 4);

    QByteArray payload;
    appendNumber(&payload, quint32(content.size()), 4);
    payload += content;

    QByteArray names;
    appendNumber(&names, quint32(name.size()), 2);
    appendNumber(&names, nameHash(name), 4);
    for (const QChar c : name)
        appendNumber(&names, c.unicode(), 2);

    constexpr int header = 20;
    QByteArray bundle("qres");
    appendNumber(&bundle, 1, 4);
    appendNumber(&bundle, header, 4);
    appendNumber(&bundle, quint32(header + tree.size()), 4);
    appendNumber(&bundle, quint32(header + tree.size() + payload.size()), 4);
    return bundle + tree + payload + names;
}

// The offline installer: one package's collection with an archive and its checksum.
QString installerData(const QString &directory)
{
    const QString archive = directory + QLatin1String("/archive");
    QFile file(archive);
    if (!file.open(QIODevice::WriteOnly) || file.write("7z\xbc\xaf\x27\x1c archive bytes") <= 0)
        std::abort();
    file.close();
    Ovrin::ResourceCollection collection("org.app");
    collection.appendResource(QSharedPointer<Ovrin::Resource>(new Ovrin::Resource(archive, "1.0data.7z")));
    collection.appendResource(
        QSharedPointer<Ovrin::Resource>(new Ovrin::Resource(archive, "1.0data.7z.sha1")));
    Ovrin::ResourceCollectionManager manager;
    manager.insertCollection(collection);

    const QString path = directory + QLatin1String("/installer.dat");
    QFile out(path);
    Ovrin::openForWrite(&out);
    Ovrin::BinaryContent::writeBinaryContent(&out, {}, manager, Ovrin::InstallerMarker,
                                             Ovrin::AppendedDataCookie);
    return path;
}

// Whether the tree below top holds nothing but the directories above target, and with inside
// what lies in target.
bool onlyIn(const QString &top, const QString &target, bool inside)
{
    QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (target.startsWith(path + QLatin1Char('/')) && !it.fileInfo().isSymLink())
            continue;
        if (!inside || (path != target && !path.startsWith(target + QLatin1Char('/'))))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray index(reinterpret_cast<const char *>(data), int(size));
    if (index.count("PackageUpdate") > maximumPackages)
        return 0;

    FuzzInput::useMemoryForTemporaryFiles();
    static QTemporaryDir inputs;
    static QTemporaryDir scratch;
    static const QString installer = [] {
        Lib7z::initSevenZ();
        if (!inputs.isValid() || !scratch.isValid())
            std::abort();
        return installerData(inputs.path());
    }();

    QString repository = scratch.filePath(QStringLiteral("run"));
    for (int i = 0; i < repositoryDepth; ++i)
        repository += QLatin1String("/d");
    if (!QDir().mkpath(repository))
        std::abort();
    repository += QLatin1String("/repository");

    const QByteArray bundle = resourceBundle(QStringLiteral("Updates.xml"), index);
    const auto *bundleData = reinterpret_cast<const uchar *>(bundle.constData());
    if (!QResource::registerResource(bundleData, QStringLiteral("/metadata")))
        std::abort();

    {
        Ovrin::CreateLocalRepositoryOperation operation;
        operation.setArguments({installer, repository});
        // Done or failed, the run is undone after.
        operation.performOperation();
        if (!onlyIn(scratch.path(), repository, true))
            std::abort();
        if (!operation.undoOperation())
            std::abort();
        // Undo takes the repository directory too, which the run made.
        if (!onlyIn(scratch.path(), repository, false))
            std::abort();
    }

    QResource::unregisterResource(bundleData, QStringLiteral("/metadata"));
    if (!QDir(scratch.filePath(QStringLiteral("run"))).removeRecursively())
        std::abort();
    return 0;
}
