// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_APPENDFILEOPERATION_H
#define RIVOUPDATER_APPENDFILEOPERATION_H

#include "updateoperation.h"

namespace RivoUpdater {

// Adds a text after a file's content; undo puts back the copy of the file kept beside it.
// Arguments: the file, the text (written in the file's encoding, no line end added).
class AppendFileOperation : public UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(RivoUpdater::AppendFileOperation)

public:
    explicit AppendFileOperation(Ovrin::PackageManagerCore *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace RivoUpdater

#endif // RIVOUPDATER_APPENDFILEOPERATION_H
