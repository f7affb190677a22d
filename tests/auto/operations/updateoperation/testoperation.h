// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef TESTOPERATION_H
#define TESTOPERATION_H

#include "updateoperation.h"

// The smallest concrete operation; opens the helpers that only operations use.
class TestOperation : public RivoUpdater::UpdateOperation
{
public:
    explicit TestOperation(Ovrin::PackageManagerCore *core = nullptr,
                           const QString &name = QStringLiteral("Copy"))
        : UpdateOperation(core)
    {
        // The name appears in messages and in operationCommand(), so the tests' expected texts
        // contain "Copy" unless another name is passed.
        setName(name);
    }

    // The four work methods do nothing or report success, so what a test observes comes from
    // UpdateOperation itself.
    void backup() override { }
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }

    using UpdateOperation::checkArgumentCount;
    using UpdateOperation::registerForDelayedDeletion;
    using UpdateOperation::setError;
    using UpdateOperation::setErrorString;
};

#endif // TESTOPERATION_H
