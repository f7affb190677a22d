// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_UNZIPARCHIVETASK_H
#define OVRIN_UNZIPARCHIVETASK_H

#include "abstracttask.h"

#include <QException>
#include <QString>

namespace Ovrin {

// Failure of an unpack task, carried back through its future.
class UnzipArchiveException : public QException
{
public:
    explicit UnzipArchiveException(const QString &message);
    UnzipArchiveException(const UnzipArchiveException &other);
    ~UnzipArchiveException() override;

    QString message() const { return m_message; }

    void raise() const override { throw *this; }
    UnzipArchiveException *clone() const override { return new UnzipArchiveException(*this); }

private:
    QString m_message;
};

// Unpacks one archive into an existing directory on a pool thread; reports no result and no
// progress, failures as UnzipArchiveException. Must outlive its future.
class UnzipArchiveTask : public AbstractTask<void>
{
    Q_DISABLE_COPY(UnzipArchiveTask)

public:
    // With a top folder, every file of the archive must lie in that folder of the target
    // directory; an archive that holds anything else is refused.
    UnzipArchiveTask(const QString &archive, const QString &targetDirectory,
                     const QString &topFolder = QString());
    ~UnzipArchiveTask() override;

    QString archive() const { return m_archive; }
    QString targetDirectory() const { return m_targetDirectory; }

    void doTask(QFutureInterface<void> &fi) override;

private:
    const QString m_archive;
    const QString m_targetDirectory;
    const QString m_topFolder;
    const bool m_confined;
};

} // namespace Ovrin

#endif // OVRIN_UNZIPARCHIVETASK_H
