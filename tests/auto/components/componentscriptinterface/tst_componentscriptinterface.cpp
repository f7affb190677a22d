// SPDX-License-Identifier: LGPL-2.1-or-later
// What scripts see of a component: its properties, signals, slots and invokable methods by
// signature, and the registered types that carry components and name sets.

#include "component.h"
#include "packagemanagercore.h"

#include <QMetaMethod>
#include <QtTest>

using Ovrin::Component;

// Compares the meta-object of Component with fixed tables of names and signatures, because Qt's
// script engine finds an object's members through that meta-object. QtTest calls a _data function
// first to fill a table, then runs the test of the same name once per row, with QFETCH reading the
// row. Both table tests read the static meta-object and create no component; metaTypes() works
// with live objects instead.
class tst_ComponentScriptInterface : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void properties_data();
    void properties();
    void methods_data();
    void methods();
    void metaTypes();
};

void tst_ComponentScriptInterface::properties_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("writable");
    // Read-only properties. The name serves as row tag and as data, so a failure names the
    // property; making one of them writable fails its row.
    for (const char *name : {"name", "displayName", "archives", "userInterfaces", "dependencies",
                             "autoDependencies", "fromOnlineRepository", "repositoryUrl", "default", "installed"})
        QTest::newRow(name) << QByteArray(name) << false;
    QTest::newRow("autoCreateOperations") << QByteArray("autoCreateOperations") << true;
    QTest::newRow("enabled") << QByteArray("enabled") << true;
}

void tst_ComponentScriptInterface::properties()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, writable);
    const QMetaObject &meta = Component::staticMetaObject;
    // The lookup gives -1 for an unknown name, so the next check has to stop the row before the
    // index is used.
    const int index = meta.indexOfProperty(name);
    QVERIFY2(index >= 0, name.constData());
    QCOMPARE(meta.property(index).isWritable(), writable);
    QVERIFY(!meta.property(index).hasNotifySignal());
}

void tst_ComponentScriptInterface::methods_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<int>("type");
    const int invokable = QMetaMethod::Method;
    // Signatures are in Qt's normalized form, without spaces, parameter names or const references,
    // because the lookup compares text. Overloads and default arguments have entries of their own,
    // so isInstalled() and isInstalled(QString) are separate rows.
    for (const char *signature :
         {"setValue(QString,QString)", "value(QString)", "value(QString,QString)", "userInterface(QString)",
          "beginInstallation()", "createOperations()", "createOperationsForArchive(QString)",
          "createOperationsForPath(QString)", "registerPathForUninstallation(QString)",
          "registerPathForUninstallation(QString,bool)", "addDownloadableArchive(QString)",
          "removeDownloadableArchive(QString)", "addStopProcessForUpdateRequest(QString)",
          "removeStopProcessForUpdateRequest(QString)", "setStopProcessForUpdateRequest(QString,bool)",
          "addDependency(QString)", "isDefault()", "isAutoDependOn(QSet<QString>)", "setInstalled()",
          "isInstalled()", "isInstalled(QString)", "installationRequested()", "setUninstalled()",
          "isUninstalled()", "uninstallationRequested()", "isFromOnlineRepository()", "setUpdateAvailable(bool)",
          "updateRequested()", "componentChangeRequested()"})
        QTest::newRow(signature) << QByteArray(signature) << invokable;
    QTest::newRow("loaded") << QByteArray("loaded()") << int(QMetaMethod::Signal);
    QTest::newRow("virtualStateChanged") << QByteArray("virtualStateChanged()") << int(QMetaMethod::Signal);
    QTest::newRow("valueChanged") << QByteArray("valueChanged(QString,QString)") << int(QMetaMethod::Signal);
    QTest::newRow("setAutoCreateOperations") << QByteArray("setAutoCreateOperations(bool)") << int(QMetaMethod::Slot);
}

void tst_ComponentScriptInterface::methods()
{
    QFETCH(QByteArray, signature);
    QFETCH(int, type);
    const QMetaObject &meta = Component::staticMetaObject;
    const int index = meta.indexOfMethod(signature);
    QVERIFY2(index >= 0, signature.constData());
    const QMetaMethod method = meta.method(index);
    if (type == QMetaMethod::Method) {
        // Slots are callable too; what matters is that scripts can call it.
        QVERIFY(method.methodType() == QMetaMethod::Method || method.methodType() == QMetaMethod::Slot);
        // Being listed in the meta-object is not enough: a private invokable is listed too, so
        // access is checked as well.
        QCOMPARE(method.access(), QMetaMethod::Public);
    } else {
        QCOMPARE(int(method.methodType()), type);
    }
    // The private model slot is never part of what scripts reach.
    const int modelSlot = meta.indexOfMethod("updateModelData(QString,QString)");
    // A missing slot gives -1 and passes; one that is listed has to be private.
    if (modelSlot >= 0)
        QCOMPARE(meta.method(modelSlot).access(), QMetaMethod::Private);
}

void tst_ComponentScriptInterface::metaTypes()
{
    // Type names are looked up at run time and are known only once registered, so the core and the
    // component are created before the first lookup.
    Ovrin::PackageManagerCore core;
    Component component(&core);
    QVERIFY(QMetaType::type("Ovrin::Component*") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QList<Ovrin::Component*>") != QMetaType::UnknownType);
    // This converter lets code that holds the list in a QVariant iterate it without knowing the
    // element type.
    QVERIFY(QMetaType::hasRegisteredConverterFunction(QMetaType::type("QList<Ovrin::Component*>"),
                                                       qMetaTypeId<QtMetaTypePrivate::QSequentialIterableImpl>()));
}

QTEST_GUILESS_MAIN(tst_ComponentScriptInterface)
#include "tst_componentscriptinterface.moc"
