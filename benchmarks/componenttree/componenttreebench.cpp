// SPDX-License-Identifier: LGPL-2.1-or-later
// Builds a component tree of N packages from local repository data (one Updates.xml and one
// metadata directory per package) and times the build (wall and CPU time of the thread) and one
// check click on the model.
// With "dependencies", each child depends on two earlier children (one with a version
// requirement) and one child in twenty has two automatic dependencies. With "page", the tree is
// also shown on the component page of a wizard: the time until the page is open and painted,
// and of one click on a check box in the view until the view has painted the change.
//
// Usage: componenttreebench [N] [scripts|-] [dependencies|-] [page]
#include "component.h"
#include "componentmodel.h"
#include "componentselectionpage.h"
#include "constants.h"
#include "init.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "packagemanagergui.h"
#include "update.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstdio>
#include <ctime>
#include <random>

using namespace Ovrin;

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

class BenchWizard : public PackageManagerGui
{
public:
    explicit BenchWizard(PackageManagerCore *core) : PackageManagerGui(core) { }
    ~BenchWizard() override = default;
};

// Paints what is pending: the events posted so far, then the paint events they caused.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// CPU time of this thread in milliseconds: what the work cost, however busy the machine is.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void click(QWidget *viewport, const QPoint &position)
{
    QMouseEvent press(QEvent::MouseButtonPress, position, viewport->mapToGlobal(position), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, position, viewport->mapToGlobal(position), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
}

} // namespace

int main(int argc, char *argv[])
{
    // Debug lines off; the component checker's warnings stay on, so its checks run.
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.debug=false");
    QApplication app(argc, argv);
    // A failed build ends with its message instead of waiting for a box nobody can answer.
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AutoReject);
    const QStringList args = app.arguments();
    const int count = args.value(1, QStringLiteral("1000")).toInt();
    const bool scripts = args.value(2) == QLatin1String("scripts");
    const bool withDependencies = args.value(3) == QLatin1String("dependencies");

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary directory: %s\n", qPrintable(dir.errorString()));
        return 1;
    }
    const int roots = qMax(1, count / 100);
    QSet<PackageSource> sources;
    std::mt19937 random(42);
    QList<QByteArray> leaves;
    int dependencies = 0;
    for (int i = 0; i < count; ++i) {
        const int root = i % roots;
        QByteArray name = "r" + QByteArray::number(root);
        if (i >= roots)
            name += ".c" + QByteArray::number(i);
        const QString repo = dir.path() + QLatin1String("/repo") + QString::number(i);
        QByteArray xml = "<Updates><ApplicationName>Bench</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>"
                         "<PackageUpdate><Name>" + name + "</Name><Version>1.0</Version>"
                         "<ReleaseDate>2024-01-01</ReleaseDate><DisplayName>" + name + "</DisplayName>";
        if (scripts)
            xml += "<Script>script.qs</Script>";
        if (withDependencies && i >= roots) {
            if (!leaves.isEmpty()) {
                std::uniform_int_distribution<int> earlier(0, leaves.size() - 1);
                const QByteArray first = leaves.at(earlier(random));
                const QByteArray second = leaves.at(earlier(random));
                xml += "<Dependencies>" + first + ", " + second + "-&gt;=1.0</Dependencies>";
                dependencies += 2;
            }
            if (leaves.size() > 2 && std::uniform_int_distribution<int>(0, 19)(random) == 0) {
                std::uniform_int_distribution<int> any(0, leaves.size() - 1);
                xml += "<AutoDependOn>" + leaves.at(any(random)) + ", " + leaves.at(any(random)) + "</AutoDependOn>";
            }
            leaves.append(name);
        }
        xml += "</PackageUpdate></Updates>";
        bool written = writeFile(repo + QLatin1String("/Updates.xml"), xml);
        if (scripts) {
            written = written
                && writeFile(repo + QLatin1Char('/') + QString::fromLatin1(name) + QLatin1String("/script.qs"),
                             "function Component() { component.setValue('Seen', 'yes'); }\n");
        }
        if (!written) {
            std::fprintf(stderr, "cannot write the repository %s\n", qPrintable(repo));
            return 1;
        }
        sources.insert(PackageSource(QUrl::fromLocalFile(repo), 1));
    }

    PackageManagerCore core(InstallerMarker);
    PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(&core);
    d->m_localPackageHub->setApplicationName(QStringLiteral("Bench"));
    d->m_remotePackageSources = sources;
    ComponentModel *model = core.defaultComponentModel();

    QElapsedTimer timer;
    timer.start();
    const QList<RivoUpdater::Update *> packages = d->remotePackages();
    const double findMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    const double buildCpu = threadCpuMs();
    if (!core.fetchPackagesTree(packages, {})) {
        std::fprintf(stderr, "build failed: %s\n", qPrintable(core.error()));
        return 1;
    }
    const double buildMs = timer.nsecsElapsed() / 1e6;
    const double buildCpuMs = threadCpuMs() - buildCpu;

    bool signalled = false;
    QObject::connect(model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged),
                     [&signalled] { signalled = true; });
    const QModelIndex first = model->index(0, 0);
    timer.restart();
    model->setData(first, Qt::Checked, Qt::CheckStateRole);
    const double clickMs = timer.nsecsElapsed() / 1e6;
    if (!signalled) {
        std::fprintf(stderr, "the model did not signal its change\n");
        return 1;
    }

    QByteArray pageFields;
    if (args.value(4) == QLatin1String("page")) {
        BenchWizard wizard(&core);
        wizard.resize(800, 600);
        auto *page = new ComponentSelectionPage(&core);
        wizard.setPage(PackageManagerCore::ComponentSelection, page);
        auto *ready = new QWizardPage;
        new QVBoxLayout(ready);
        wizard.setPage(PackageManagerCore::ReadyForInstallation, ready);

        timer.restart();
        double cpu = threadCpuMs();
        wizard.show();
        settle();
        const double openMs = timer.nsecsElapsed() / 1e6;
        const double openCpuMs = threadCpuMs() - cpu;

        auto *view = page->findChild<QTreeView *>(QStringLiteral("ComponentsTreeView"));
        // The first child of the open first root, as a user sees it.
        const QModelIndex target = model->index(0, 0, model->index(0, 0));
        const QVariant before = model->data(target, Qt::CheckStateRole);
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(target);
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
        signalled = false;
        timer.restart();
        cpu = threadCpuMs();
        click(view->viewport(), box.center());
        settle();
        const double pageClickMs = timer.nsecsElapsed() / 1e6;
        const double pageClickCpuMs = threadCpuMs() - cpu;
        if (!signalled || model->data(target, Qt::CheckStateRole) == before) {
            std::fprintf(stderr, "the click on the page's tree changed nothing\n");
            return 1;
        }
        pageFields = " page_open_ms=" + QByteArray::number(openMs, 'f', 2)
            + " page_open_cpu_ms=" + QByteArray::number(openCpuMs, 'f', 2)
            + " page_click_ms=" + QByteArray::number(pageClickMs, 'f', 2)
            + " page_click_cpu_ms=" + QByteArray::number(pageClickCpuMs, 'f', 2);
    }

    std::printf("components=%d scripts=%s dependencies=%d find_ms=%.2f build_ms=%.2f build_cpu_ms=%.2f "
                "click_ms=%.2f%s\n",
                count, scripts ? "yes" : "no", dependencies, findMs, buildMs, buildCpuMs, clickMs,
                pageFields.constData());
    return 0;
}
