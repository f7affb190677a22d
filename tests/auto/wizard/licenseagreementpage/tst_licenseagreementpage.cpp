// SPDX-License-Identifier: LGPL-2.1-or-later
// The licence page: the licences of the install list, singular and plural texts, acceptance
// through the buttons and their labels, kept across a change of selection, and links.

#include "componenttreefixture.h"
#include "constants.h"
#include "filetestutils.h"
#include "licenseagreementpage.h"
#include "packagemanagercore.h"
#include "wizardtestutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QStyleFactory>
#include <QTextBrowser>
#include <QtTest>

#include <memory>

using namespace Ovrin;

namespace {

// Takes the links that the desktop would open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Links in the order of the clicks, so the list also shows whether one click opened a link
    // twice.
    QList<QUrl> urls;

public Q_SLOTS:
    // QDesktopServices calls this by its name, so it must remain a slot that takes a QUrl.
    // Renaming it means changing the string in linksOpenOnTheDesktop() too.
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace

// Every test starts with build(), which ends on the selection page, and enters the licence page
// with Next. Entering it is what fills the list from the components to install, so selections must
// be changed before that step.
class tst_LicenseAgreementPage : public QObject
{
    Q_OBJECT

private:
    // The component tree with the licences ("component:name=file" each), and a wizard with a
    // selection page, the licence page and a ready page, on the selection page.
    void build(qint64 marker, const QStringList &components, const QStringList &licences)
    {
        // The component strings are the fixture's: "a c" is a component that is selected, "b" one
        // that is not.
        m_tree.reset(new ComponentTreeFixture(marker, components));
        QVERIFY(FileTest::writeFile(m_tree->target.filePath(QStringLiteral("plain.txt")), "Terms of use.\n"));
        QVERIFY(FileTest::writeFile(m_tree->target.filePath(QStringLiteral("other.txt")), "Other terms.\n"));
        QVERIFY(FileTest::writeFile(m_tree->target.filePath(QStringLiteral("linked.html")),
                                    "<p>See <a href=\"https://example.org/terms\">the terms</a>.</p>"));
        // Grouped first, so that loadLicenses() is called once per component with all its
        // licences. A map for "a" may hold both Terms and Other.
        QHash<QString, QHash<QString, QVariant>> byComponent;
        for (const QString &licence : licences) {
            // "a:Terms=plain.txt" splits at the first colon into component "a" and
            // "Terms=plain.txt", and that at the first equals sign into the name "Terms" and the
            // file "plain.txt".
            const QString component = licence.section(QLatin1Char(':'), 0, 0);
            const QString entry = licence.section(QLatin1Char(':'), 1);
            byComponent[component].insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        }
        for (auto it = byComponent.cbegin(); it != byComponent.cend(); ++it)
            (*m_tree)[it.key()]->loadLicenses(m_tree->target.path() + QLatin1Char('/'), it.value());

        m_wizard.reset(new TestWizard(m_tree->core.get()));
        m_wizard->setPage(PageId::ComponentSelection, new PackageManagerPage(m_tree->core.get()));
        m_page = new LicenseAgreementPage(m_tree->core.get());
        m_wizard->setPage(PackageManagerCore::LicenseCheck, m_page);
        // Without a page behind it the licence page would be the last one, and Next would be
        // disabled whatever the user accepts.
        m_wizard->setPage(PackageManagerCore::ReadyForInstallation, new PackageManagerPage(m_tree->core.get()));
        m_wizard->resize(700, 500);
        m_wizard->show();
        // The tests click at positions and ask for visibility, and both need a window that is
        // really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
    }

    template<typename T>
    T *child(const char *name) const
    {
        T *widget = m_page->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qWarning() << "no child" << name;
        return widget;
    }

    QStringList listed() const
    {
        // The licences have no order the tests could rely on, so the names are sorted here and the
        // expected lists are written in sorted order.
        QStringList names;
        const QListWidget *list = child<QListWidget>("LicenseListWidget");
        for (int i = 0; i < list->count(); ++i)
            names.append(list->item(i)->text());
        names.sort();
        return names;
    }

    std::unique_ptr<ComponentTreeFixture> m_tree;
    std::unique_ptr<TestWizard> m_wizard;
    LicenseAgreementPage *m_page = nullptr;

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void licences_data();
    void licences();
    void acceptance();
    void acceptanceKeptAcrossSelections();
    void linksOpenOnTheDesktop();
};

void tst_LicenseAgreementPage::initTestCase()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
}

void tst_LicenseAgreementPage::cleanup()
{
    // The pages use the core that belongs to the tree, so the wizard goes first.
    m_wizard.reset();
    m_tree.reset();
    m_page = nullptr;
}

void tst_LicenseAgreementPage::licences_data()
{
    QTest::addColumn<qint64>("marker");
    QTest::addColumn<QStringList>("components");
    QTest::addColumn<QStringList>("licences");
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("one licence") << qint64(InstallerMarker) << QStringList { "a c", "b c" }
                                 << QStringList { "a:Terms=plain.txt" } << QStringList { "Terms" };
    QTest::newRow("two licences of one component")
        << qint64(InstallerMarker) << QStringList { "a c" } << QStringList { "a:Terms=plain.txt", "a:Other=other.txt" }
        << QStringList { "Other", "Terms" };
    QTest::newRow("two components") << qint64(InstallerMarker) << QStringList { "a c", "b c" }
                                    << QStringList { "a:Terms=plain.txt", "b:Other=other.txt" }
                                    << QStringList { "Other", "Terms" };
    // Two licences with the same name from different components stay two entries; neither replaces
    // the other.
    QTest::newRow("one name from two components")
        << qint64(InstallerMarker) << QStringList { "a c", "b c" }
        << QStringList { "a:Terms=plain.txt", "b:Terms=other.txt" } << QStringList { "Terms", "Terms" };
    // "b" has a licence but is not going to be installed, so its licence must not be asked for.
    QTest::newRow("unselected component") << qint64(InstallerMarker) << QStringList { "a c", "b" }
                                          << QStringList { "a:Terms=plain.txt", "b:Other=other.txt" }
                                          << QStringList { "Terms" };
    // Once shown, the licences of an installed component that is updated are listed too.
    QTest::newRow("maintenance tool lists installed ones")
        << qint64(PackageManagerMarker) << QStringList { "a u i=0.9", "b c" }
        << QStringList { "a:Terms=plain.txt", "b:Other=other.txt" } << QStringList { "Other", "Terms" };
}

void tst_LicenseAgreementPage::licences()
{
    QFETCH(qint64, marker);
    QFETCH(QStringList, components);
    QFETCH(QStringList, licences);
    QFETCH(QStringList, listed);

    build(marker, components, licences);
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::LicenseCheck));
    // The fetched variable listed hides the method of that name, hence this->.
    QCOMPARE(this->listed(), listed);

    auto *list = child<QListWidget>("LicenseListWidget");
    auto *browser = child<QTextBrowser>("LicenseTextBrowser");
    // With a single licence there is nothing to choose, so the list is hidden, though it is still
    // filled.
    QCOMPARE(list->isVisible(), listed.count() > 1);
    QCOMPARE(list->currentRow(), 0);
    // The item carries the licence text as its user data, and the browser must show the text of
    // the current row.
    QCOMPARE(browser->toPlainText(), list->item(0)->data(Qt::UserRole).toString());
    // For two licences this changes the row and must change the text. For one it is the same row,
    // and the text simply stays.
    list->setCurrentRow(list->count() - 1);
    QCOMPARE(browser->toPlainText(), list->item(list->count() - 1)->data(Qt::UserRole).toString());

    // Picks singular or plural for the three texts below. It counts licences, not components: two
    // licences of one component already need the plural.
    const bool one = listed.count() == 1;
    QCOMPARE(m_page->subTitle(),
             QStringLiteral("<font color=\"%1\">%2</font>")
                 .arg(m_page->titleColor(),
                      one ? QStringLiteral("Please read the following license agreement. You must accept the terms "
                                           "contained in this agreement before continuing with the installation.")
                          : QStringLiteral("Please read the following license agreements. You must accept the terms "
                                           "contained in these agreements before continuing with the installation.")));
    QCOMPARE(child<QLabel>("AcceptLicenseLabel")->text(),
             one ? QStringLiteral("I accept the license.") : QStringLiteral("I accept the licenses."));
    QCOMPARE(child<QLabel>("RejectLicenseLabel")->text(),
             one ? QStringLiteral("I do not accept the license.") : QStringLiteral("I do not accept the licenses."));
    QCOMPARE(m_page->title(), QStringLiteral("<font color=\"%1\">License Agreement</font>").arg(m_page->titleColor()));
}

void tst_LicenseAgreementPage::acceptance()
{
    build(InstallerMarker, { QStringLiteral("a c") }, { QStringLiteral("a:Terms=plain.txt") });
    m_wizard->next();
    QAbstractButton *next = m_wizard->button(QWizard::NextButton);
    auto *accept = child<QRadioButton>("AcceptLicenseRadioButton");
    auto *reject = child<QRadioButton>("RejectLicenseRadioButton");
    // The wording stands on separate labels, which is why clicks on those labels have to be passed
    // on to the buttons.
    QVERIFY(accept->text().isEmpty() && reject->text().isEmpty());

    // A new page starts not accepted.
    QVERIFY(reject->isChecked());
    QVERIFY(!m_page->isComplete());
    QVERIFY(!next->isEnabled());

    // A click on a label selects its button.
    QTest::mouseClick(child<QLabel>("AcceptLicenseLabel"), Qt::LeftButton);
    QVERIFY(accept->isChecked());
    QVERIFY(m_page->isComplete());
    QVERIFY(next->isEnabled());
    QTest::mouseClick(child<QLabel>("RejectLicenseLabel"), Qt::LeftButton);
    QVERIFY(reject->isChecked());
    // Rejecting after accepting has to switch Next off again, so acceptance is not final.
    QVERIFY(!next->isEnabled());

    // A button takes a shortcut from the ampersand in its text. These have no text, so the
    // shortcuts must be set on their own.
    QCOMPARE(accept->shortcut(), QKeySequence(QStringLiteral("Alt+A")));
    QCOMPARE(reject->shortcut(), QKeySequence(QStringLiteral("Alt+D")));
}

void tst_LicenseAgreementPage::acceptanceKeptAcrossSelections()
{
    build(InstallerMarker, { QStringLiteral("a c"), QStringLiteral("b") },
          { QStringLiteral("a:Terms=plain.txt"), QStringLiteral("b:Other=other.txt") });
    m_wizard->next();
    child<QRadioButton>("AcceptLicenseRadioButton")->click();
    QCOMPARE(listed(), QStringList { QStringLiteral("Terms") });

    m_wizard->back();
    (*m_tree)[QStringLiteral("b")]->setCheckState(Qt::Checked);
    // The check state was set directly on the component. This tells the core that its list of
    // components to install is out of date; otherwise the licence page would be filled from the
    // old one.
    m_tree->core->componentsToInstallNeedsRecalculation();
    m_wizard->next();
    QCOMPARE(m_wizard->currentId(), int(PackageManagerCore::LicenseCheck));
    QCOMPARE(listed(), QStringList({ QStringLiteral("Other"), QStringLiteral("Terms") }));
    // The list grew from one licence to two, and the earlier acceptance still holds. A page that
    // reset its buttons on entry would fail here.
    QVERIFY(child<QRadioButton>("AcceptLicenseRadioButton")->isChecked());
    QVERIFY(m_wizard->button(QWizard::NextButton)->isEnabled());
}

void tst_LicenseAgreementPage::linksOpenOnTheDesktop()
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    // Declared after the catcher, so it runs before the catcher is destroyed, also when a check
    // fails half-way. The handler would otherwise point to a dead object.
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });

    build(InstallerMarker, { QStringLiteral("a c") }, { QStringLiteral("a:Terms=linked.html") });
    m_wizard->next();
    auto *browser = child<QTextBrowser>("LicenseTextBrowser");
    // The licence is shown as HTML: the tags are gone and the link is ordinary text.
    QCOMPARE(browser->toPlainText(), QStringLiteral("See the terms."));

    // A click on the link, where the text browser draws it.
    QTextCursor cursor = browser->document()->find(QStringLiteral("the terms"));
    QVERIFY(!cursor.isNull());
    // Two characters into the link, past "th", so that the click falls inside it and not on its
    // edge. Setting the position also drops the selection made by find().
    cursor.setPosition(cursor.selectionStart() + 2);
    const QPoint at = browser->cursorRect(cursor).center();
    // cursorRect() gives viewport coordinates, and the viewport is also the widget that receives
    // the mouse.
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Retries for a while instead of comparing once, so the link may also arrive after the click
    // has returned.
    QTRY_COMPARE(catcher.urls, QList<QUrl> { QUrl(QStringLiteral("https://example.org/terms")) });
    // The browser itself stays on the licence.
    QCOMPARE(browser->toPlainText(), QStringLiteral("See the terms."));
    // A browser that had followed the link itself would have the link as its source.
    QVERIFY(browser->source().isEmpty());
}

QTEST_MAIN(tst_LicenseAgreementPage)

#include "tst_licenseagreementpage.moc"
