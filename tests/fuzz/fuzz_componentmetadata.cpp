// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary package metadata ("Key=Value" lines) to both component loaders, mirrors it into
// item data and builds a small tree from it; names that would become paths outside the package
// are load errors, and the run requests of the component stay inside their directories.

#include "component.h"
#include "errors.h"
#include "localpackagehub.h"
#include "packagemanagercore.h"
#include "update.h"

#include "fuzzinput.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

namespace {

// Unlike assert(), this still aborts in builds with NDEBUG, and the abort is how the fuzzer learns
// of a broken rule.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkMirrored(const Ovrin::Component &component)
{
    // Whatever the metadata spells for Default, even nothing, the loaded component must hold
    // exactly "true" or "false".
    const QString isDefault = component.value(QStringLiteral("Default"));
    check(isDefault == QLatin1String("true") || isDefault == QLatin1String("false"));
    check(component.data(Qt::DisplayRole).toString() == component.displayName());
    check(component.name() == component.value(QStringLiteral("Name")));
    const QHash<QString, QString> variables = component.variables();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        check(!it.value().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // QGuiApplication keeps references to argc and argv, so they must live as long as it does.
    // Being static, all are set up once and serve every input.
    static int argc = 1;
    static char name[] = "fuzz_componentmetadata";
    static char *argv[] = { name, nullptr };
    static QGuiApplication app(argc, argv);

    RivoUpdater::UpdateInfo info;
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // Splits at the first '=', so "A=b=c" gives key "A" and value "b=c". Lines without '='
        // (-1) or with an empty key (0) are skipped.
        const int separator = line.indexOf(QLatin1Char('='));
        if (separator > 0)
            info.data.insert(line.left(separator), line.mid(separator + 1));
    }

    Ovrin::PackageManagerCore core;
    core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/@Name@"));
    auto *root = new Ovrin::Component(&core);
    try {
        root->loadDataFromPackage(RivoUpdater::Update(Ovrin::PackageSource(QUrl(info.data.value(
            QStringLiteral("Source")).toString()), 0), info));
    } catch (const Ovrin::Error &error) {
        // Refused before anything was stored.
        check(error.message().startsWith(QLatin1String("Invalid file name")));
        // The check above accepts one kind of message only, so a new reason to refuse a package
        // has to be added there. root is not in the core's tree yet and is deleted by hand.
        check(root->variables().isEmpty() && root->localTempPath().isEmpty());
        delete root;
        return 0;
    }
    checkMirrored(*root);

    // Requests from scripts: entries stay one file name, paths stay in the target directory.
    const QString request = info.data.value(QStringLiteral("Request")).toString();
    root->addDownloadableArchive(request);
    for (const QString &archive : root->downloadableArchives()) {
        check(!archive.contains(QLatin1Char('/')) && archive != QLatin1String("..") && archive != QLatin1String("."));
    }
    root->registerPathForUninstallation(request);
    // With the request "../x" this spells a path beside the target directory, which must not be
    // registered.
    root->registerPathForUninstallation(QStringLiteral("@TargetDir@/") + request);
    // Cleaned, and resolved through symbolic links if it exists, to compare with the registered
    // paths. canonicalFilePath() returns an empty string for a missing path, hence the test.
    QString target = QDir::cleanPath(core.value(QStringLiteral("TargetDir")));
    if (QFileInfo::exists(target))
        target = QFileInfo(target).canonicalFilePath();
    // The added slash keeps "/opt/ab" from passing as inside "/opt/a".
    for (const auto &path : root->pathsForUninstallation())
        check(path.first == target || path.first.startsWith(target + QLatin1Char('/')));

    RivoUpdater::LocalPackage entry;
    entry.name = info.data.value(QStringLiteral("Name")).toString();
    entry.title = info.data.value(QStringLiteral("DisplayName")).toString();
    entry.version = info.data.value(QStringLiteral("Version")).toString();
    entry.uncompressedSize = info.data.value(QStringLiteral("UncompressedSize")).toULongLong();
    entry.virtualComponent = size % 2;
    // Splitting an empty string yields one empty entry, so the loader never gets an empty list
    // here.
    entry.dependencies = info.data.value(QStringLiteral("Dependencies")).toString().split(QLatin1Char(','));
    auto *child = new Ovrin::Component(&core);
    // Outside any try block: an exception from this loader ends the run as a crash.
    child->loadDataFromPackage(entry);
    checkMirrored(*child);

    root->appendComponent(child);
    // Sets the opposite value so that it really changes while the child is in the tree; the child
    // must stay attached and counted.
    child->setValue(QStringLiteral("Virtual"), child->isVirtual() ? QStringLiteral("false") : QStringLiteral("true"));
    check(child->parentComponent() == root);
    check(root->descendantComponents().count() == 1);
    // The input length picks the action, 0 to 3, as it picked the virtual flag: 7 bytes give a
    // virtual entry and action 3.
    root->setInstallAction(Ovrin::ComponentModelHelper::InstallAction(size % 4));
    root->updateUncompressedSize();
    core.appendRootComponent(root);
    return 0;
}
