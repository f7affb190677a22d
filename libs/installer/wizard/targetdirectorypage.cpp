// SPDX-License-Identifier: LGPL-2.1-or-later
#include "targetdirectorypage.h"

#include "fileutils.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "settings.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QVariant>
#include <QWizard>

#include <dirent.h>

namespace Ovrin {

namespace {

// Characters that shells, URLs or the maintenance tool's own arguments would read as more than
// a name. Compiled once per process for each space setting.
const QRegularExpression &ambiguousCharacters(bool allowSpace)
{
    // Four backslashes in the literal make two in the pattern, which match a single one in the
    // path.
    static const QRegularExpression withSpace(QStringLiteral("[~<>|?*!@#$%^&:,; \\\\]"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression withoutSpace(QStringLiteral("[~<>|?*!@#$%^&:,;\\\\]"),
                                                 QRegularExpression::CaseInsensitiveOption);
    // The names tell what a pattern matches: withSpace also finds spaces, so it is the one to use
    // when they are not allowed.
    return allowSpace ? withoutSpace : withSpace;
}

// An uninstallation removes the whole directory, hidden entries with it, so they count. A
// directory that cannot be listed may hold anything.
bool holdsEntries(const QString &path)
{
    // The encoded name is a temporary that lives until the end of this statement, long enough for
    // opendir().
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return true;
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        // These two entries are listed even in an empty directory, so they do not count.
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0) {
            found = true;
            // Leaves the loop and not the function, so that closedir() still releases the handle.
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

// Sets up the path from typing to stored value. An edit starts m_recheckTimer, whose timeout makes
// QWizard call isComplete(), and that shows the result of targetDirWarning(). Next leads to
// validatePage(), which repeats this check and then looks at what is already on the disk, and
// leaving() stores the folder as "TargetDir".
TargetDirectoryPage::TargetDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_lineEdit(new QLineEdit(this))
    , m_warningLabel(new QLabel(this))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("TargetDirectoryPage"));
    setColoredTitle(tr("Installation Folder"));

    auto *layout = new QVBoxLayout(this);

    auto *message = new QLabel(tr("Please specify the directory where %1 will be installed.").arg(productName()),
                               this);
    message->setWordWrap(true);
    message->setObjectName(QStringLiteral("MessageLabel"));
    layout->addWidget(message);

    auto *row = new QHBoxLayout;
    m_lineEdit->setObjectName(QStringLiteral("TargetDirectoryLineEdit"));
    row->addWidget(m_lineEdit);
    auto *browse = new QPushButton(tr("B&rowse..."), this);
    browse->setObjectName(QStringLiteral("BrowseDirectoryButton"));
    browse->setShortcut(QKeySequence(tr("Alt+R", "browse file system to choose a file")));
    row->addWidget(browse);
    layout->addLayout(row);

    QPalette palette = m_warningLabel->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    m_warningLabel->setPalette(palette);
    m_warningLabel->setWordWrap(true);
    m_warningLabel->setObjectName(QStringLiteral("WarningLabel"));
    layout->addWidget(m_warningLabel);

    // Each edit restarts the 200 ms, so the path is checked once after typing pauses: edits at 0,
    // 100 and 150 ms lead to one check at 350 ms.
    m_recheckTimer.setSingleShot(true);
    m_recheckTimer.setInterval(200);
    connect(m_lineEdit, &QLineEdit::textChanged, &m_recheckTimer, QOverload<>::of(&QTimer::start));
    connect(&m_recheckTimer, &QTimer::timeout, this, &QWizardPage::completeChanged);
    connect(browse, &QAbstractButton::clicked, this, &TargetDirectoryPage::dirRequested);
}

// The checks and leaving() both read the path through this method, so the text that was checked is
// the text that is stored.
QString TargetDirectoryPage::targetDir() const
{
    return m_lineEdit->text().trimmed();
}

void TargetDirectoryPage::setTargetDir(const QString &dirName)
{
    m_lineEdit->setText(dirName);
}

// A "TargetDir" that is already set is kept; otherwise the folder is the product name under the
// home directory. Where spaces are not allowed, a home path with a space is given up for the root
// directory and the name loses its spaces, so "My App" becomes "/MyApp".
void TargetDirectoryPage::initializePage()
{
    QString targetDir = packageManagerCore()->value(QStringLiteral("TargetDir"));
    if (targetDir.isEmpty()) {
        targetDir = QDir::homePath() + QDir::separator();
        if (packageManagerCore()->settings().allowSpaceInPath()) {
            targetDir += productName();
        } else {
            if (targetDir.contains(QLatin1Char(' ')))
                targetDir = QDir::rootPath();
            targetDir += productName().remove(QLatin1Char(' '));
        }
    }
    m_lineEdit->setText(QDir::toNativeSeparators(QDir(targetDir).absolutePath()));
}

// Although const, it also updates the warning label, and an empty warning clears it. The page is
// complete exactly when there is no warning.
bool TargetDirectoryPage::isComplete() const
{
    const QString warning = targetDirWarning();
    m_warningLabel->setText(warning);
    return warning.isEmpty();
}

// Returns the message of the first rule the path breaks, or an empty string when it breaks none.
QString TargetDirectoryPage::targetDirWarning() const
{
    const QString path = targetDir();
    // Tested before the QDir is made, because QDir takes an empty path as the current directory
    // and the user would be told of a relative path.
    if (path.isEmpty())
        return tr("The installation path cannot be empty, please specify a valid directory.");

    QDir target(path);
    if (target.isRelative())
        return tr("The installation path cannot be relative, please specify an absolute path.");

    const Settings &settings = packageManagerCore()->settings();
    const QString nativePath = QDir::toNativeSeparators(target.absolutePath());
    if (!settings.allowNonAsciiCharacters()) {
        for (const QChar character : nativePath) {
            // ASCII ends at 0x7F, so a letter such as U+00E9 is refused.
            if (character.unicode() >= 0x80) {
                return tr("The path or installation directory contains non ASCII characters. This is currently "
                          "not supported! Please choose a different path or installation directory.");
            }
        }
    }

    // A directory that does not exist has no canonical path and is neither of them.
    const QString canonical = target.canonicalPath();
    // The canonical path has symbolic links and ".." resolved, so a link to the home directory is
    // refused as well. Directories below these two pass.
    if (!canonical.isEmpty() && (QDir(canonical) == QDir::root() || QDir(canonical) == QDir::home())) {
        return tr("As the install directory is completely deleted, installing in %1 is forbidden.")
            .arg(QDir::toNativeSeparators(canonical));
    }

    const QRegularExpressionMatch match = ambiguousCharacters(settings.allowSpaceInPath()).match(nativePath);
    if (match.hasMatch()) {
        // Names only the first character found: for "/a;b*c" the message speaks of ";".
        return tr("The installation path must not contain \"%1\", please specify a valid directory.")
            .arg(match.captured(0));
    }
    return QString();
}

bool TargetDirectoryPage::validatePage()
{
    // The check follows right here, so a pending one is dropped. It has to be made again because
    // Next may be pressed within 200 ms of the last edit, while the button still reflects the
    // older text.
    m_recheckTimer.stop();
    if (!isComplete())
        return false;
    return existingDirectoryAccepted(packageManagerCore(), targetDir());
}

// Decides whether a path that already exists may be used, asking the user where needed. An empty
// directory or a path with nothing at it is accepted without a message.
bool TargetDirectoryPage::existingDirectoryAccepted(PackageManagerCore *core, const QString &path)
{
    // QVariant reads an empty string, "0" and "false" as false, and in these cases the directory
    // is not examined at all.
    if (!QVariant(core->value(QStringLiteral("RemoveTargetDir"))).toBool())
        return true;

    const QFileInfo info(path);
    if (info.isDir()) {
        if (!holdsEntries(path))
            return true;
        QString toolName = core->settings().maintenanceToolName();
        // Within a bundle the program lies deeper: "Tool" becomes "Tool.app/Contents/MacOS/Tool".
        if (isInBundle(QCoreApplication::applicationDirPath()))
            toolName += QLatin1String(".app/Contents/MacOS/") + toolName;
        // Comes before the question below, so a directory with an installation in it is refused
        // outright and the user cannot choose to go on.
        if (QFileInfo::exists(path + QDir::separator() + toolName)) {
            return failWithError(QStringLiteral("TargetDirectoryInUse"),
                                 tr("The directory you selected already exists and contains an installation. "
                                    "Choose a different target for installation."));
        }
        return askQuestion(QStringLiteral("OverwriteTargetDirectory"),
                           tr("You have selected an existing, non-empty directory for installation.\n"
                              "Note that it will be completely wiped on uninstallation of this application.\n"
                              "It is not advisable to install into this directory as installation might fail.\n"
                              "Do you want to continue?"));
    }
    // isDir() and isFile() follow links, so a link to a directory was handled above, and
    // isSymLink() catches one whose target is missing.
    if (info.isFile() || info.isSymLink()) {
        return failWithError(QStringLiteral("WrongTargetDirectory"),
                             tr("You have selected an existing file or symlink, please choose a different target "
                                "for installation."));
    }
    return true;
}

bool TargetDirectoryPage::askQuestion(const QString &identifier, const QString &message)
{
    const QMessageBox::StandardButton answer =
        MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(), identifier, tr("Warning"), message,
                                   QMessageBox::Yes | QMessageBox::No);
    // Anything but Yes counts as a refusal.
    return answer == QMessageBox::Yes;
}

bool TargetDirectoryPage::failWithError(const QString &identifier, const QString &message)
{
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), identifier, tr("Error"), message);
    // The constant false lets a caller show the error and refuse the path in one return statement.
    return false;
}

void TargetDirectoryPage::entering()
{
    QWizard *owner = wizard();
    // button() returns a QAbstractButton, which has no setDefault(), hence the cast. As the
    // default button, Next reacts to the Enter key.
    if (auto *next = owner ? qobject_cast<QPushButton *>(owner->button(QWizard::NextButton)) : nullptr)
        next->setDefault(true);
}

void TargetDirectoryPage::leaving()
{
    packageManagerCore()->setValue(QStringLiteral("TargetDir"), targetDir());
}

void TargetDirectoryPage::dirRequested()
{
    const QString current = targetDir();
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Select Installation Folder"), current);
    // A cancelled dialog returns an empty string and leaves the text alone. A new folder goes
    // through the line edit, so it is checked like typed text.
    if (!chosen.isEmpty() && chosen != current)
        m_lineEdit->setText(QDir::toNativeSeparators(chosen));
}

} // namespace Ovrin
