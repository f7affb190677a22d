// SPDX-License-Identifier: LGPL-2.1-or-later
#include "createlinkoperation.h"

#include "symboliclink.h"

#include <QDir>
#include <QFileInfo>

namespace Ovrin {

namespace {
// Creates a symbolic link and removes it on undo. performOperation() records under existedKey
// whether a link was there before it creates its own, and that order matters: afterwards the two
// cases look alike. undoOperation() reads the value and leaves an older link in place.
const QString existedKey = QStringLiteral("linkExisted");
}

CreateLinkOperation::CreateLinkOperation(PackageManagerCore *core) : UpdateOperation(core)
{
    setName(QStringLiteral("CreateLink"));
}

void CreateLinkOperation::backup() { }

bool CreateLinkOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QString linkPath = arguments().at(0);
    const QString targetPath = arguments().at(1);

    // A link that stands there already belongs to someone else and outlives the undo.
    setValue(existedKey, Link(linkPath).exists());
    // Success is judged by whether the returned link exists, as create() hands back a Link and no
    // error code.
    if (!Link::create(linkPath, targetPath).exists()) {
        setError(OperationFailed,
                 tr("Cannot create link from \"%1\" to \"%2\".")
                     .arg(QDir::toNativeSeparators(linkPath), QDir::toNativeSeparators(targetPath)));
        return false;
    }
    return true;
}

bool CreateLinkOperation::undoOperation()
{
    const QStringList args = arguments();
    if (args.isEmpty() || value(existedKey).toBool())
        return true;

    const QString linkPath = args.at(0);
    Link link(linkPath);
    // Covers a perform that failed before making the link, and a link removed by other means.
    if (!link.exists())
        return true;

    if (link.remove())
        return !QFileInfo::exists(linkPath);

    setError(OperationFailed,
             tr("Cannot remove link from \"%1\" to \"%2\".")
                 .arg(QDir::toNativeSeparators(linkPath), QDir::toNativeSeparators(args.value(1))));
    return false;
}

bool CreateLinkOperation::testOperation()
{
    return true;
}

} // namespace Ovrin
