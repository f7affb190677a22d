// SPDX-License-Identifier: LGPL-2.1-or-later
#include "licenseoperation.h"

#include "packagemanagercore.h"
#include "savefile.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace Ovrin {

namespace {

const QString scLicensesKey = QStringLiteral("licenses");

// Names come from package metadata: only the last component is used, so that no licence
// lands outside the licence directory. Empty when nothing usable is left.
QString licenseFileName(const QString &name)
{
    const QString fileName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return QString();
    return fileName;
}

} // namespace

LicenseOperation::LicenseOperation(PackageManagerCore *core) : RivoUpdater::UpdateOperation(core)
{
    setName(QStringLiteral("License"));
}

void LicenseOperation::backup() { }

bool LicenseOperation::performOperation()
{
    const QVariantMap licenses = value(scLicensesKey).toMap();
    if (licenses.isEmpty()) {
        setError(OperationFailed, tr("No license files found to copy."));
        return false;
    }

    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(OperationFailed, tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }

    const QString directory = QString::fromLatin1("%1%2%3").arg(
        core->value(QStringLiteral("TargetDir")), QString(QDir::separator()), QStringLiteral("Licenses"));
    // A failure shows when the first file cannot be written.
    QDir().mkpath(directory);
    setArguments(QStringList(directory));

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        const QString fileName = licenseFileName(it.key());
        const QString path = directory + QLatin1Char('/') + fileName;
        // Written whole or not at all: an existing licence stays as it was on a failure.
        SaveFile file(path);
        bool written = !fileName.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Text);
        if (written) {
            QTextStream stream(&file);
            stream << it.value().toString();
            stream.flush();
            written = stream.status() == QTextStream::Ok && file.commit();
        }
        if (!written) {
            setError(OperationFailed,
                     tr("Can not write license file \"%1\".")
                         .arg(QDir::toNativeSeparators(directory + QLatin1Char('/') + it.key())));
            return false;
        }
    }
    return true;
}

bool LicenseOperation::undoOperation()
{
    const QVariantMap licenses = value(scLicensesKey).toMap();
    if (licenses.isEmpty()) {
        setError(OperationFailed, tr("No license files found to delete."));
        return false;
    }

    // Without the directory that perform wrote to there is nothing known to delete.
    const QString directory = arguments().value(0);
    if (directory.isEmpty())
        return true;

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        const QString fileName = licenseFileName(it.key());
        if (!fileName.isEmpty())
            QFile::remove(directory + QDir::separator() + fileName);
    }
    QDir().rmdir(directory);
    return true;
}

bool LicenseOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
