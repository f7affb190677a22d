// SPDX-License-Identifier: LGPL-2.1-or-later
#include "component.h"
#include "componentmodel.h"
#include "constants.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using Ovrin::Component;
using Ovrin::ComponentModel;
using Ovrin::ComponentModelHelper;
using Ovrin::PackageManagerCore;
using Ovrin::PackageManagerCorePrivate;

namespace {

// Without a parent the component is attached to nothing, and the caller must place it in a root
// list or own it, as the tests with unique_ptr do. The display name equals the name, so the text
// shown in column 0 can be compared with the name.
Component *newComponent(PackageManagerCore *core, const QString &name, Component *parent = nullptr)
{
    auto *component = new Component(core);
    component->setValue(QStringLiteral("Name"), name);
    component->setValue(QStringLiteral("DisplayName"), name);
    component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
    if (parent)
        parent->appendComponent(component);
    return component;
}

// a: a.1, a.2 and the forced a.forced; b: b.fixed (marked "Checkable" "false") and b.auto
// (automatic dependency); c alone.
struct Tree
{
    // Builds the components but leaves the model empty. A test first adjusts check states or
    // values and then calls reset(), because the states present at a reset become the default
    // state.
    explicit Tree(qint64 marker = Ovrin::InstallerMarker) : core(marker), model(6, &core)
    {
        a = newComponent(&core, QStringLiteral("a"));
        a1 = newComponent(&core, QStringLiteral("a.1"), a);
        a2 = newComponent(&core, QStringLiteral("a.2"), a);
        aForced = newComponent(&core, QStringLiteral("a.forced"), a);
        // Not the same as the "Checkable" value used for b.fixed: this component keeps its state
        // when the parent is clicked, whereas b.fixed follows its parent.
        aForced->setCheckable(false);
        b = newComponent(&core, QStringLiteral("b"));
        bFixed = newComponent(&core, QStringLiteral("b.fixed"), b);
        bFixed->setValue(QStringLiteral("Checkable"), QStringLiteral("false"));
        bAuto = newComponent(&core, QStringLiteral("b.auto"), b);
        bAuto->setValue(QStringLiteral("AutoDependOn"), QStringLiteral("c"));
        c = newComponent(&core, QStringLiteral("c"));
        // The root list is written directly, past the public functions, so the core has to be told
        // about the change by the call that follows.
        PackageManagerCorePrivate::get(&core)->m_rootComponents = { a, b, c };
        PackageManagerCorePrivate::get(&core)->componentListsChanged();
    }

    // Passes the roots as the core reports them at this moment, so changes made to the components
    // since the last call are taken in.
    void reset() { model.setRootComponents(core.components(PackageManagerCore::RootComponents)); }
    // Looked up by name on each call, since a model reset invalidates indexes obtained earlier.
    QModelIndex indexOf(const Component *component) { return model.indexFromComponentName(component->name()); }
    // Goes through setData() like a click in a view, so the change spreads to children and
    // parents. Calling setCheckState() on a component before reset() prepares a starting state
    // instead.
    bool click(const Component *component, Qt::CheckState state)
    {
        return model.setData(indexOf(component), state, Qt::CheckStateRole);
    }

    // The order of these members matters: the model is constructed with the address of the core,
    // so the core must be built before it and destroyed after it.
    PackageManagerCore core;
    ComponentModel model;
    Component *a, *a1, *a2, *aForced, *b, *bFixed, *bAuto, *c;
};

// One digit for each component, in the order given: 0 unchecked, 1 partially checked, 2 checked.
// For a.1, a.2, a.forced and a, "2201" thus means two checked children, an unchecked forced one
// and a partially checked parent.
QString states(const QList<Component *> &components)
{
    QString text;
    for (const Component *component : components)
        text += QString::number(int(component->checkState()));
    return text;
}

} // namespace

// Most tests build a Tree, adjust it, call reset() and then click or use setCheckedState(),
// comparing the component states with what the model reports. Tests that need another kind of core
// or single components create these themselves.
class tst_ComponentModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The setting is static and thus shared by all cores in the process, so it is set again before
    // each test and each data row.
    void init() { PackageManagerCore::setVirtualComponentsVisible(false); }

    void structureUnderTester()
    {
        Tree tree;
        // The tester follows the signals of the model and checks its structure each time. It is
        // attached before the first reset so that the change from empty to filled is covered as
        // well.
        QAbstractItemModelTester tester(&tree.model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        tree.reset();
        QCOMPARE(tree.model.rowCount(), 3);
        QCOMPARE(tree.model.columnCount(), 6);
        QCOMPARE(tree.model.rowCount(tree.indexOf(tree.a)), 3);
        QCOMPARE(tree.model.componentFromIndex(tree.model.index(1, 0)), tree.b);
        QCOMPARE(tree.model.componentFromIndex(tree.model.parent(tree.indexOf(tree.a2))), tree.a);
        QVERIFY(!tree.model.parent(tree.indexOf(tree.a)).isValid());
        // The first positions past the end: three roots take rows 0 to 2, six columns take 0 to 5,
        // and a has three children. Each must give an invalid index.
        QVERIFY(!tree.model.index(3, 0).isValid());
        QVERIFY(!tree.model.index(0, 6).isValid());
        QVERIFY(!tree.model.index(3, 0, tree.indexOf(tree.a)).isValid());
        QVERIFY(!tree.model.indexFromComponentName(QStringLiteral("nothing")).isValid());

        // Clicks, buttons and a reset under the tester.
        QVERIFY(tree.click(tree.a, Qt::Checked));
        QVERIFY(tree.click(tree.b, Qt::Checked));
        tree.model.setCheckedState(ComponentModel::AllUnchecked);
        tree.model.setCheckedState(ComponentModel::AllChecked);
        tree.reset();
        tree.model.setCheckedState(ComponentModel::DefaultChecked);
    }

    // A forced child keeps its state; the parent then shows partially checked.
    void propagation()
    {
        Tree tree;
        tree.reset();
        // checkStateChanged is overloaded: one form reports a single index, the other the state of
        // the whole model. They are counted separately.
        QSignalSpy items(&tree.model, QOverload<const QModelIndex &>::of(&ComponentModel::checkStateChanged));
        QSignalSpy modelStates(&tree.model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged));

        QVERIFY(tree.click(tree.a, Qt::Checked));
        QCOMPARE(states({ tree.a1, tree.a2, tree.aForced, tree.a }), QStringLiteral("2201"));
        // One signal each for a.1, a.2 and a. The forced child did not change and so sends none,
        // and the model as a whole reports once for the click.
        QCOMPARE(items.count(), 3);
        QCOMPARE(modelStates.count(), 1);
        QCOMPARE(modelStates.at(0).at(0).value<ComponentModel::ModelState>(),
                 ComponentModel::ModelState(ComponentModel::PartiallyChecked));
        QVERIFY(tree.model.partially().contains(tree.a));
        QVERIFY(tree.model.checked().contains(tree.a1));
        QVERIFY(tree.model.uncheckable().contains(tree.aForced));

        // Unchecking one child leaves the parent partially checked; the last one unchecks it.
        QVERIFY(tree.click(tree.a1, Qt::Unchecked));
        // a.2 is still checked at this point. After the next click no child is checked, so the
        // parent drops to unchecked.
        QCOMPARE(tree.a->checkState(), Qt::PartiallyChecked);
        QVERIFY(tree.click(tree.a2, Qt::Unchecked));
        QCOMPARE(tree.a->checkState(), Qt::Unchecked);
        // Nothing was checked at the reset, so having everything unchecked is also the default
        // state, and both flags are set.
        QCOMPARE(tree.model.checkedState(), ComponentModel::DefaultChecked | ComponentModel::AllUnchecked);
    }

    // "Checkable" "false": no box, but it follows the parent; an automatic dependency never
    // changes here and still counts for its parent.
    void notCheckableAndAutomatic()
    {
        Tree tree;
        tree.reset();
        // An invalid value for this role makes a view draw no check box, which is different from a
        // box that is unchecked.
        QVERIFY(!tree.model.data(tree.indexOf(tree.bFixed), Qt::CheckStateRole).isValid());
        QVERIFY(!tree.model.data(tree.indexOf(tree.bAuto), Qt::CheckStateRole).isValid());
        QVERIFY(tree.model.data(tree.indexOf(tree.c), Qt::CheckStateRole).isValid());

        QVERIFY(tree.click(tree.b, Qt::Checked));
        QCOMPARE(tree.bFixed->checkState(), Qt::Checked);
        QCOMPARE(tree.bAuto->checkState(), Qt::Unchecked);
        // The children are now 2 for b.fixed and 0 for b.auto. The mixture makes b partially
        // checked although the click asked for checked.
        QCOMPARE(tree.b->checkState(), Qt::PartiallyChecked);
        // The call succeeds and the state still does not change, so a true result does not prove
        // that the component was checked.
        QVERIFY(tree.click(tree.bAuto, Qt::Checked));
        QCOMPARE(tree.bAuto->checkState(), Qt::Unchecked);
    }

    // States are plain integers: 0 unchecked, 1 partially checked, 2 checked. A request for 1 acts
    // as a toggle on a component without children: 2 becomes 0, and 0 becomes 2. Any column but
    // the first refuses the request and leaves the state alone.
    void checkRequests_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("after");

        QTest::newRow("check") << 0 << 2 << 0 << true << 2;
        QTest::newRow("uncheck") << 2 << 0 << 0 << true << 0;
        QTest::newRow("partially on checked") << 2 << 1 << 0 << true << 0;
        QTest::newRow("partially on unchecked") << 0 << 1 << 0 << true << 2;
        QTest::newRow("column 1") << 0 << 2 << 1 << false << 0;
        QTest::newRow("column 5") << 2 << 0 << 5 << false << 2;
    }

    void checkRequests()
    {
        QFETCH(int, before);
        QFETCH(int, requested);
        QFETCH(int, column);
        QFETCH(bool, result);
        QFETCH(int, after);

        Tree tree;
        // Set before the reset so that the model starts from this state and the request is the
        // first change it sees.
        tree.c->setCheckState(Qt::CheckState(before));
        tree.reset();
        // The lookup supplies the row and the test case the column. No parent index is needed
        // because c is a root.
        const QModelIndex index = tree.model.index(tree.indexOf(tree.c).row(), column);
        QCOMPARE(tree.model.setData(index, requested, Qt::CheckStateRole), result);
        QCOMPARE(int(tree.c->checkState()), after);
    }

    void defaultState()
    {
        Tree tree;
        tree.c->setCheckState(Qt::Checked);
        tree.a1->setCheckState(Qt::Checked);
        tree.reset();
        // The reset brings a in line with its children.
        QCOMPARE(tree.a->checkState(), Qt::PartiallyChecked);
        // Although the components are mixed, the state counts as default, since it equals what the
        // model found at the reset.
        QCOMPARE(tree.model.checkedState(), ComponentModel::ModelState(ComponentModel::DefaultChecked));

        QVERIFY(tree.click(tree.c, Qt::Unchecked));
        // c is unchecked and a.1 is still checked, so this is neither the default nor all
        // unchecked. Checking c again restores the default without a new reset.
        QCOMPARE(tree.model.checkedState(), ComponentModel::ModelState(ComponentModel::PartiallyChecked));
        QVERIFY(tree.click(tree.c, Qt::Checked));
        QCOMPARE(tree.model.checkedState(), ComponentModel::ModelState(ComponentModel::DefaultChecked));

        QSignalSpy modelStates(&tree.model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged));
        // Partially checked describes a result and is not something that can be requested: the
        // call changes nothing and sends no signal.
        tree.model.setCheckedState(ComponentModel::PartiallyChecked);
        QCOMPARE(modelStates.count(), 0);

        tree.model.setCheckedState(ComponentModel::AllChecked);
        // In the order given: a.1 and a.2 are 2, a.forced stays 0 and keeps a at 1, b is 1 because
        // b.auto is not touched, and b.fixed and c are 2. Several components change, yet the model
        // state is signalled once.
        QCOMPARE(states({ tree.a1, tree.a2, tree.aForced, tree.a, tree.b, tree.bFixed, tree.c }),
                 QStringLiteral("2201122"));
        QCOMPARE(modelStates.count(), 1);
        tree.model.setCheckedState(ComponentModel::AllUnchecked);
        QCOMPARE(states({ tree.a1, tree.a2, tree.a, tree.b, tree.c }), QStringLiteral("00000"));
        tree.model.setCheckedState(ComponentModel::DefaultChecked);
        // Back to the states found at the reset: a.1 and c checked, a.2 unchecked, and a partially
        // checked as a consequence.
        QCOMPARE(states({ tree.a1, tree.a2, tree.a, tree.c }), QStringLiteral("2012"));
        QCOMPARE(tree.model.checkedState(), ComponentModel::ModelState(ComponentModel::DefaultChecked));
    }

    void emptyAndAllChecked()
    {
        PackageManagerCore core(Ovrin::InstallerMarker);
        ComponentModel model(6, &core);
        model.setRootComponents({});
        // With no components at all, several flags hold at the same time. The single checked
        // component below gives 0x5, so it is the bit 0x2 that no longer applies.
        QCOMPARE(int(model.checkedState()), 0x7);

        std::unique_ptr<Component> single(newComponent(&core, QStringLiteral("s")));
        single->setCheckState(Qt::Checked);
        model.setRootComponents({ single.get() });
        QCOMPARE(int(model.checkedState()), 0x5);
        // The component is declared after the model and is therefore destroyed before it. Emptying
        // the model first keeps it from holding a pointer to a deleted component.
        model.setRootComponents({});
    }

    void virtualComponents()
    {
        Tree tree;
        tree.a2->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        tree.c->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        // Checked while still hidden, so that the test can see below whether the state survives
        // the component becoming visible.
        tree.c->setCheckState(Qt::Checked);
        tree.reset();
        // Of the three roots, c is left out. The virtual child a.2 is missing in the same way, so
        // its lookup gives an invalid index.
        QCOMPARE(tree.model.rowCount(), 2);
        QVERIFY(!tree.indexOf(tree.a2).isValid());
        QVERIFY(!tree.indexOf(tree.c).isValid());

        // Turning c visible again resets the model; c's state stays and becomes the default.
        QSignalSpy resets(&tree.model, &QAbstractItemModel::modelReset);
        tree.c->setValue(QStringLiteral("Virtual"), QStringLiteral("false"));
        // Changing the value is enough to cause the reset; the test does not call reset() here.
        QCOMPARE(resets.count(), 1);
        QCOMPARE(tree.model.rowCount(), 3);
        QCOMPARE(tree.c->checkState(), Qt::Checked);
        QVERIFY(tree.model.checked().contains(tree.c));
        QVERIFY(tree.model.checkedState().testFlag(ComponentModel::DefaultChecked));
    }

    // In the updater only the roots are collected, virtual ones included.
    void updaterRoots()
    {
        PackageManagerCore core(Ovrin::UpdaterMarker);
        ComponentModel model(6, &core);
        std::unique_ptr<Component> u(newComponent(&core, QStringLiteral("u")));
        std::unique_ptr<Component> v(newComponent(&core, QStringLiteral("v")));
        // In the installer tree above such a component gets no row; here it has to get one and
        // appear among the unchecked components.
        v->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        u->setCheckState(Qt::Checked);
        model.setRootComponents({ u.get(), v.get() });
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.checked(), QSet<Component *>({ u.get() }));
        QCOMPARE(model.unchecked(), QSet<Component *>({ v.get() }));
        // Emptied before the two components are deleted, since they are destroyed ahead of the
        // model.
        model.setRootComponents({});
    }

    // The engine's models: headers, columns, reset by the engine, recalculation after a click.
    void engineModels()
    {
        Tree tree;
        // This model is created by the core and is separate from the model member of the tree.
        // Asking twice must return the same object.
        ComponentModel *model = tree.core.defaultComponentModel();
        QCOMPARE(model, tree.core.defaultComponentModel());
        QCOMPARE(model->objectName(), QStringLiteral("AllComponentsModel"));
        QCOMPARE(tree.core.updaterComponentModel()->objectName(), QStringLiteral("UpdaterComponentsModel"));
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QStringList headers = { QStringLiteral("Component Name"), QStringLiteral("Action"),
                                      QStringLiteral("Installed Version"), QStringLiteral("New Version"),
                                      QStringLiteral("Release Date"), QStringLiteral("Size") };
        for (int i = 0; i < headers.count(); ++i)
            QCOMPARE(model->headerData(i, Qt::Horizontal).toString(), headers.at(i));
        // Six headers occupy sections 0 to 5, so 6 is the first one without a text.
        QVERIFY(!model->headerData(6, Qt::Horizontal).isValid());
        QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
        QVERIFY(!model->setHeaderData(0, Qt::Horizontal, QStringLiteral("x"), Qt::ToolTipRole));

        // One reset per tree however often the model was asked for; every row then signals its
        // data once, parents before their children.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
        // The signal of the core is sent by hand in place of a reset on the model, so this also
        // checks that the core has connected its model to it.
        Q_EMIT tree.core.finishAllComponentsReset(tree.core.components(PackageManagerCore::RootComponents));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model->rowCount(), 3);
        QStringList changed;
        for (const QList<QVariant> &arguments : qAsConst(changes)) {
            const QModelIndex index = arguments.at(0).toModelIndex();
            // The first and last index are equal, so each signal covers a single cell and the list
            // below has one name per signal, eight in all.
            QCOMPARE(arguments.at(1).toModelIndex(), index);
            changed.append(model->componentFromIndex(index)->name());
        }
        // b.auto comes before b.fixed although the tree appended them the other way round, so the
        // order is not the order of insertion.
        QCOMPARE(changed, QStringList({ QStringLiteral("a"), QStringLiteral("a.1"), QStringLiteral("a.2"),
                                        QStringLiteral("a.forced"), QStringLiteral("b"), QStringLiteral("b.auto"),
                                        QStringLiteral("b.fixed"), QStringLiteral("c") }));
        const QModelIndex c = model->indexFromComponentName(QStringLiteral("c"));
        QCOMPARE(model->data(c).toString(), QStringLiteral("c"));
        QVERIFY(model->setData(c, Qt::Checked, Qt::CheckStateRole));
        // The test calls no calculation itself: the click on the model must make the core work out
        // the install actions anew.
        QCOMPARE(tree.c->installAction(), ComponentModelHelper::Install);
        // b.auto depends on c alone, so it comes along.
        QCOMPARE(tree.bAuto->installAction(), ComponentModelHelper::Install);
        QCOMPARE(tree.a->installAction(), ComponentModelHelper::KeepUninstalled);
        // The cell beside c in column 1, whose header is "Action". Its tool tip and icon reflect
        // the action just worked out, and it has no check box.
        const QModelIndex action = model->index(c.row(), 1);
        QCOMPARE(model->data(action, Qt::ToolTipRole).toString(), QStringLiteral("Component is marked for installation."));
        QVERIFY(!model->data(action, Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(!model->data(action, Qt::CheckStateRole).isValid());
        // Column 3 has the header "New Version" and must show what the component stores under the
        // role for the remote display version.
        QCOMPARE(model->data(model->index(c.row(), 3), Qt::DisplayRole),
                 tree.c->data(ComponentModelHelper::RemoteDisplayVersionRole));
        QCOMPARE(model->flags(c), tree.c->flags());
    }
};

QTEST_MAIN(tst_ComponentModel)

#include "tst_componentmodel.moc"
