// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_SAVEFILE_H
#define OVRIN_SAVEFILE_H

#include <QFile>

namespace Ovrin {

// Replaces a file atomically, as QSaveFile does, through the file engines registered for the
// name (QSaveFile always writes with the program's own rights): open() makes a new file beside
// the final one, commit() renames it over the final file. An existing file's permissions are
// kept; a link is kept and the file it points to replaced. Until commit() has succeeded the final file is untouched; a file not committed is
// removed. fileName() is the final name except while the new file is open.
class SaveFile : public QFile
{
    Q_OBJECT
    Q_DISABLE_COPY(SaveFile)

public:
    explicit SaveFile(const QString &name, QObject *parent = nullptr);
    ~SaveFile() override;

    bool open(OpenMode mode) override;
    // False when a write failed, the writing was canceled or the rename failed; the new file
    // is removed then.
    bool commit();
    void cancelWriting();

private:
    void discard();

    QString m_finalName;
    bool m_canceled = false;
};

} // namespace Ovrin

#endif // OVRIN_SAVEFILE_H
