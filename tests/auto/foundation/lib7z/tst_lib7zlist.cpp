// SPDX-License-Identifier: LGPL-2.1-or-later
// Listing archives through the archive facade, and the entry record's comparison.

#include "lib7z_list.h"
#include "lib7ztestutils.h"

#include <QtTest>

using namespace TestUtils;

// Makes archives with the installed 7z and xz programs, lists them through listArchive from an
// open file, and compares the returned records with what is known of the sources. Expected records
// come from record(), and describe() renders both sides when they differ. The equality table then
// fixes what the record comparison itself ignores, on which the listing test relies. The tests
// share one temporary directory but use different names in it, so they do not depend on each
// other. Declaring the metatype lets a record be a test data column.
Q_DECLARE_METATYPE(Lib7z::File)

namespace {

// Used for failure messages only. Permissions are shown in hexadecimal, where Qt keeps one digit
// per class: read and write for the user is 600.
QString describe(const Lib7z::File &file)
{
    return QStringLiteral("%1 (%2,%3) dir=%4 size=%5 packed=%6 permissions=%7 time=%8")
        .arg(file.path)
        .arg(file.archiveIndex.x())
        .arg(file.archiveIndex.y())
        .arg(file.isDirectory)
        .arg(file.uncompressedSize)
        .arg(file.compressedSize)
        .arg(int(file.permissions), 0, 16)
        .arg(file.utcTime.toString(Qt::ISODate));
}

// Takes the permissions as an int so that combined masks can be passed, and the time as seconds
// since the epoch in UTC. The index may be left out because the comparison ignores it.
Lib7z::File record(const QString &path, bool isDirectory, quint64 size, quint64 packed, int permissions,
                   qint64 time, QPoint index = QPoint())
{
    Lib7z::File file;
    file.path = path;
    file.isDirectory = isDirectory;
    file.uncompressedSize = size;
    file.compressedSize = packed;
    file.permissions = QFile::Permissions(QFlag(permissions));
    file.utcTime = QDateTime::fromSecsSinceEpoch(time, Qt::UTC);
    file.archiveIndex = index;
    return file;
}

} // namespace

class tst_Lib7zList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void listMatchesSource();
    void listStream();
    void listSplitChain();
    void notAnArchive();

    void equality_data();
    void equality();

private:
    // Removed with its content when the test object is destroyed.
    QTemporaryDir m_dir;
};

// A failure here keeps Qt Test from running the test functions, so they can count on the directory
// and on 7z.
void tst_Lib7zList::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty(), "Debian's 7z is needed");
    Lib7z::initSevenZ();
}

// Packs a small tree with known modes, sizes and times, and expects one record per entry, the
// directory included. Only the packed sizes are taken from 7z.
void tst_Lib7zList::listMatchesSource()
{
    const QString root = m_dir.filePath(QStringLiteral("src"));
    // 8 bytes repeated 100 times give the 800 expected below.
    QVERIFY(writeFile(root + QStringLiteral("/dir/file.txt"), QByteArray("content\n").repeated(100), 0640));
    QVERIFY(writeFile(root + QStringLiteral("/dir/run.sh"), "#!/bin/sh\n", 0755, sampleTime + 3600));
    QVERIFY(::chmod(QFile::encodeName(root + QStringLiteral("/dir")).constData(), 0750) == 0);
    // Has to come after the files are written, since creating an entry changes the directory's
    // modification time.
    QVERIFY(setTime(root + QStringLiteral("/dir"), sampleTime - 60));
    const QString archive = m_dir.filePath(QStringLiteral("list.7z"));
    // Run inside the root with a relative name, so that the stored paths begin with "dir".
    const ProcessResult made = run7z({QStringLiteral("a"), archive, QStringLiteral("dir")}, root);
    QVERIFY2(made.exitCode == 0, made.output.constData());

    QFile file(archive);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QVector<Lib7z::File> files = Lib7z::listArchive(&file);

    // 7z's own listing tells the packed sizes, which depend on the compression.
    QMap<QString, quint64> packed;
    // A packed size that 7z leaves blank converts to 0, and so does a path missing from the map.
    for (const auto &entry : technicalListing(archive))
        packed.insert(entry.value(QStringLiteral("Path")),
                      entry.value(QStringLiteral("Packed Size")).toULongLong());

    const int rw = int(QFile::ReadUser | QFile::WriteUser);
    QMap<QString, Lib7z::File> expected;
    // Mode 0750: the user has all three rights, the group read and execute, others none.
    expected.insert(QStringLiteral("dir"),
                    record(QStringLiteral("dir"), true, 0, 0,
                           rw | int(QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup), sampleTime - 60));
    expected.insert(QStringLiteral("dir/file.txt"),
                    record(QStringLiteral("dir/file.txt"), false, 800,
                           packed.value(QStringLiteral("dir/file.txt")), rw | int(QFile::ReadGroup),
                           sampleTime));
    expected.insert(QStringLiteral("dir/run.sh"),
                    record(QStringLiteral("dir/run.sh"), false, 10,
                           packed.value(QStringLiteral("dir/run.sh")),
                           rw
                               | int(QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                     | QFile::ExeOther),
                           sampleTime + 3600));

    // Checked before the loop: together with the lookup by path and the distinct indexes below, it
    // rules out missing and repeated entries.
    QCOMPARE(files.size(), expected.size());
    QSet<int> indexes;
    for (const Lib7z::File &entry : files) {
        QVERIFY2(expected.contains(entry.path), qPrintable(describe(entry)));
        const Lib7z::File want = expected.value(entry.path);
        // Compared field by field, permissions included: -1 would match anything.
        QVERIFY2(entry == want && entry.permissions == want.permissions,
                 qPrintable(describe(entry) + QStringLiteral(" != ") + describe(want)));
        QCOMPARE(entry.archiveIndex.x(), 0);
        indexes.insert(entry.archiveIndex.y());
    }
    // The order of the entries is left open, but each index from 0 to 2 must occur.
    QCOMPARE(indexes, QSet<int>({0, 1, 2}));
}

// A bare compressed stream lists as a single entry. The xz format stores no file name, so the name
// has to come from the archive's own, with ".xz" dropped.
void tst_Lib7zList::listStream()
{
    const QString xz = QStandardPaths::findExecutable(QStringLiteral("xz"));
    if (xz.isEmpty())
        QSKIP("xz is not installed");
    const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
    QVERIFY(writeFile(text, QByteArray("notes\n").repeated(1000)));
    // The option keeps the source file; the result is written beside it as notes.txt.xz.
    QCOMPARE(QProcess::execute(xz, {QStringLiteral("-k"), text}), 0);

    QFile file(text + QStringLiteral(".xz"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QVector<Lib7z::File> files = Lib7z::listArchive(&file);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().path, QStringLiteral("notes.txt"));
    QVERIFY(!files.first().isDirectory);
    // 6 bytes repeated 1000 times.
    QCOMPARE(files.first().uncompressedSize, quint64(6000));
    // The stream stores no time.
    QVERIFY(files.first().utcTime.isNull());
}

void tst_Lib7zList::listSplitChain()
{
    const QString root = m_dir.filePath(QStringLiteral("split"));
    // Noise hardly compresses, so the archive stays near 100000 bytes. With volumes of 30720
    // bytes, three hold 92160, and a fourth is needed.
    QVERIFY(writeFile(root + QStringLiteral("/noise.bin"), pseudoRandom(100000, 5)));
    const ProcessResult made = run7z({QStringLiteral("a"), QStringLiteral("-v30k"),
                                      QStringLiteral("parts.7z"), QStringLiteral("noise.bin")},
                                     root);
    QVERIFY2(made.exitCode == 0, made.output.constData());

    // Only the first volume is handed over. The header of a 7z archive lies at its end, so listing
    // the entry requires the other volumes as well.
    QFile file(root + QStringLiteral("/parts.7z.001"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QVector<Lib7z::File> files = Lib7z::listArchive(&file);
    // The chain: the joined archive in the split one, then its entry.
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.at(0).path, QStringLiteral("parts.7z"));
    // In the index, x is the level in the chain and y the entry within that level.
    QCOMPARE(files.at(0).archiveIndex, QPoint(0, 0));
    QCOMPARE(files.at(1).path, QStringLiteral("noise.bin"));
    QCOMPARE(files.at(1).archiveIndex, QPoint(1, 0));
    QCOMPARE(files.at(1).uncompressedSize, quint64(100000));
}

// A file that is no archive gives an exception naming its path, and the device must be left where
// it was.
void tst_Lib7zList::notAnArchive()
{
    const QString text = m_dir.filePath(QStringLiteral("plain.txt"));
    QVERIFY(writeFile(text, "no archive here\n"));
    QFile file(text);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A start other than 0 makes the last check meaningful: a position rewound to the start or
    // left at the end would show.
    QVERIFY(file.seek(4));
    try {
        Lib7z::listArchive(&file);
        QFAIL("no exception");
    } catch (const Lib7z::SevenZipException &error) {
        QCOMPARE(error.message(), QStringLiteral("Cannot open archive \"%1\".").arg(text));
    }
    QCOMPARE(file.pos(), qint64(4));
}

// Each row but the first changes a single field of the base record, so a wrong result points at
// that field.
void tst_Lib7zList::equality_data()
{
    QTest::addColumn<Lib7z::File>("left");
    QTest::addColumn<Lib7z::File>("right");
    QTest::addColumn<bool>("equal");

    const int rw = int(QFile::ReadUser | QFile::WriteUser);
    const Lib7z::File base = record(QStringLiteral("d/f"), false, 10, 5, rw, sampleTime, QPoint(0, 1));
    // Works on a copy, so the base stays the same for all rows.
    auto changed = [&](auto change) {
        Lib7z::File copy = base;
        change(copy);
        return copy;
    };

    QTest::newRow("same") << base << base << true;
    QTest::newRow("other index") << base << changed([](Lib7z::File &f) { f.archiveIndex = QPoint(3, 7); })
                                 << true;
    // Permissions of -1 stand for unknown and match any others. The next row swaps the sides, as
    // the comparison must be symmetric.
    QTest::newRow("unknown permissions")
        << base << changed([](Lib7z::File &f) { f.permissions = QFile::Permissions(QFlag(-1)); }) << true;
    QTest::newRow("unknown permissions, left")
        << changed([](Lib7z::File &f) { f.permissions = QFile::Permissions(QFlag(-1)); }) << base << true;
    QTest::newRow("other permissions")
        << base << changed([](Lib7z::File &f) { f.permissions = QFile::ReadUser; }) << false;
    QTest::newRow("other path") << base << changed([](Lib7z::File &f) { f.path = QStringLiteral("d/g"); })
                                << false;
    QTest::newRow("other time") << base << changed([](Lib7z::File &f) { f.utcTime = f.utcTime.addSecs(1); })
                                << false;
    QTest::newRow("directory") << base << changed([](Lib7z::File &f) { f.isDirectory = true; }) << false;
    QTest::newRow("other size") << base << changed([](Lib7z::File &f) { f.uncompressedSize = 11; }) << false;
    QTest::newRow("other packed size")
        << base << changed([](Lib7z::File &f) { f.compressedSize = 6; }) << false;
}

// Checks both operators, so that they cannot drift apart.
void tst_Lib7zList::equality()
{
    QFETCH(Lib7z::File, left);
    QFETCH(Lib7z::File, right);
    QFETCH(bool, equal);
    QCOMPARE(left == right, equal);
    QCOMPARE(left != right, !equal);
}

QTEST_GUILESS_MAIN(tst_Lib7zList)
#include "tst_lib7zlist.moc"
