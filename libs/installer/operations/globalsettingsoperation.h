// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_GLOBALSETTINGSOPERATION_H
#define OVRIN_GLOBALSETTINGSOPERATION_H

#include "updateoperation.h"

#include <memory>

namespace Ovrin {

class QSettingsWrapper;

// "GlobalConfig": writes one key of a settings store and puts the old value back on undo when
// nobody changed it meanwhile. Arguments: file, key, value; or organization, application, key,
// value; or scope ("SystemScope" or another word for the user scope), organization,
// application, key, value.
class GlobalSettingsOperation : public RivoUpdater::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Ovrin::GlobalSettingsOperation)

public:
    explicit GlobalSettingsOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

private:
    std::unique_ptr<QSettingsWrapper> setup(QString *key, QString *value, const QStringList &arguments);
};

} // namespace Ovrin

#endif // OVRIN_GLOBALSETTINGSOPERATION_H
