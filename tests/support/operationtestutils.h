// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OPERATIONTESTUTILS_H
#define OPERATIONTESTUTILS_H

#include "filetestutils.h"

#include "updateoperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace OperationTest {

using FileTest::linkTarget;
using FileTest::LockedDirectory;
using FileTest::readFile;
using FileTest::systemErrorText;
using FileTest::writeFile;

// Every entry below root as a relative path, sorted; directories end with "/".
inline QStringList tree(const QString &root)
{
    QStringList result;
    const QFileInfoList entries = QDir(root).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            result << entry.fileName() + QLatin1Char('/');
            const QStringList below = tree(entry.filePath());
            for (const QString &path : below)
                result << entry.fileName() + QLatin1Char('/') + path;
        } else {
            result << entry.fileName();
        }
    }
    return result;
}

// Entries beside path that are named like its backups: path, a dot and six characters.
inline QStringList backupsOf(const QString &path)
{
    const QFileInfo info(path);
    const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(info.fileName())
                                     + QLatin1String("\\.[^.]{6}$"));
    QStringList result;
    const QStringList entries
        = QDir(info.absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        if (pattern.match(entry).hasMatch())
            result << info.absolutePath() + QLatin1Char('/') + entry;
    }
    return result;
}

// A new operation of the same kind restored from the text of the XML form of operation.
template<typename T> std::unique_ptr<T> restored(const RivoUpdater::UpdateOperation &operation)
{
    std::unique_ptr<T> copy(new T(operation.packageManager()));
    if (!copy->fromXml(operation.toXml().toString(1)))
        return nullptr;
    return copy;
}

// Copies or moves a file onto itself through destination (relative to the file's directory):
// the operation refuses it with nothing changed, the rollback's undo then removes nothing (not
// the file, not the link), and the file stays whole after the object is gone (it deletes its
// backups then). Call it from a test function; it uses QTest's checks.
template<typename T> void checkOntoItself(const QString &destination)
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath("file.txt");
    QVERIFY(writeFile(source, "precious"));
    QVERIFY(QFile::link(source, dir.filePath("link.txt")));
    {
        T op(nullptr);
        op.setArguments({source, QDir::cleanPath(dir.filePath(destination))});
        op.backup();
        QCOMPARE(op.error(), int(RivoUpdater::UpdateOperation::NoError));
        QVERIFY(!op.performOperation());
        QCOMPARE(op.error(), int(RivoUpdater::UpdateOperation::InvalidArguments));
        QCOMPARE(op.errorString(),
                 QStringLiteral("Source and destination are the same file: \"%1\".").arg(source));
        QCOMPARE(readFile(source), QByteArray("precious"));

        QVERIFY2(op.undoOperation(), qPrintable(op.errorString()));
        QCOMPARE(readFile(source), QByteArray("precious"));
        QVERIFY(QFileInfo(dir.filePath("link.txt")).isSymLink());
    }
    QCOMPARE(readFile(source), QByteArray("precious"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2);
}

} // namespace OperationTest

#endif // OPERATIONTESTUTILS_H
