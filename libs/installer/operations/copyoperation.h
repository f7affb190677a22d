// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_COPYOPERATION_H
#define RIVOUPDATER_COPYOPERATION_H

#include "updateoperation.h"

namespace RivoUpdater {

// A fresh name beside path: path, a dot and six random characters. Nothing exists under it
// when the function returns; empty when no such name can be made.
QString backupFileName(const QString &path);

// "Copy": copies a file over an existing one, which is kept aside until the object goes.
class CopyOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(CopyOperation)
    Q_DISABLE_COPY(CopyOperation)

public:
    explicit CopyOperation(Ovrin::PackageManagerCore *core = nullptr);
    // Deletes a backup that is still there.
    ~CopyOperation() override;

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
    // Never names the backup.
    QDomDocument toXml() const override;

    QString sourcePath() const;
    // The last argument, or the source's file name inside it when it is a directory.
    QString destinationPath() const;

private:
    // Perform ran and did not complete: what stands at the destination is not ours to remove
    // (it can be the source itself). An operation restored from its stored form was performed.
    bool m_performFailed = false;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_COPYOPERATION_H
