// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_TARGETDIRECTORYPAGE_H
#define OVRIN_TARGETDIRECTORYPAGE_H

#include "packagemanagerpage.h"

#include <QTimer>

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
QT_END_NAMESPACE

namespace Ovrin {

// The installer's page for the installation folder. The typed path is checked against the
// path rules 200 ms after the last change (the first broken rule stands in red under the field
// and Next stays disabled); Next asks about or refuses a folder that exists already. Leaving the
// page, in either direction, stores the folder as "TargetDir".
class TargetDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(TargetDirectoryPage)

public:
    explicit TargetDirectoryPage(PackageManagerCore *core);

    // The field's text without white space at either end.
    QString targetDir() const;
    void setTargetDir(const QString &dirName);

    // Proposes "TargetDir", or the product's folder in the home directory.
    void initializePage() override;
    // The existing-directory checks, also when the page is not shown.
    bool validatePage() override;
    // Shows targetDirWarning() under the field; complete when it is empty.
    bool isComplete() const override;

    // The message of the first path rule the field breaks: empty, relative, non-ASCII (unless
    // allowed), the root or the home directory, an ambiguous character; else empty.
    QString targetDirWarning() const;

    // Whether an installation may go into path: a directory that holds an installation is
    // refused ("TargetDirectoryInUse"); one that holds anything else, hidden entries included,
    // or whose entries cannot be listed, only when the question "OverwriteTargetDirectory" is
    // answered Yes; a file or a symbolic link that is not a directory is refused
    // ("WrongTargetDirectory"). Without "RemoveTargetDir" an uninstallation removes nothing
    // it did not install, and every path is accepted. The boxes go through the message-box
    // handler, so preset answers decide where nobody can be asked.
    static bool existingDirectoryAccepted(PackageManagerCore *core, const QString &path);

    // A warning box with Yes and No under the identifier: true for Yes.
    static bool askQuestion(const QString &identifier, const QString &message);
    // A critical box under the identifier; always false.
    static bool failWithError(const QString &identifier, const QString &message);

protected:
    // Next becomes the default button.
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void dirRequested();

private:
    QLineEdit *m_lineEdit;
    QLabel *m_warningLabel;
    QTimer m_recheckTimer;
};

} // namespace Ovrin

#endif // OVRIN_TARGETDIRECTORYPAGE_H
