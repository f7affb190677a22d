// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_CREATESHORTCUTOPERATION_H
#define OVRIN_CREATESHORTCUTOPERATION_H

#include "updateoperation.h"

#include <QStringList>

namespace Ovrin {

// Removes the first element that starts with prefix and returns its rest; a null text, and the
// list unchanged, when there is none.
QString takeArgument(const QString &prefix, QStringList *arguments);

// Prepares the place of a shortcut: creates the missing directories of the link location and
// removes a file standing there. No shortcut file exists on this platform. Arguments: the
// target, the link location, optionally the target's arguments, and anywhere "iconId=",
// "iconPath=", "workingDirectory=" and "description=" values, which are taken out.
class CreateShortcutOperation : public RivoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Ovrin::CreateShortcutOperation)

public:
    explicit CreateShortcutOperation(PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

private:
    void ensureOptionalArgumentsRead();

    bool m_optionalArgumentsRead;
    QString m_iconId;
    QString m_iconPath;
    QString m_workingDirectory;
    QString m_description;
};

} // namespace Ovrin

#endif // OVRIN_CREATESHORTCUTOPERATION_H
