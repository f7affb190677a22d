// SPDX-License-Identifier: LGPL-2.1-or-later
// Small component trees written as one line per component for the selection tests:
//   "name key=value ..." with the keys v (Version), d (Dependencies), a (AutoDependOn),
//   i (installed in that version), r (Replaces), s (UncompressedSize), z (CompressedSize),
//   p (parent), and the flags c (checked), u (update available, checked), t (tristate),
//   n (not checkable), f (forced), default=... ("Default").
// Installed components are written to components.xml, so the engine knows them as packages.
#ifndef OVRIN_COMPONENTTREEFIXTURE_H
#define OVRIN_COMPONENTTREEFIXTURE_H

#include "component.h"
#include "constants.h"
#include "packagemanagercore.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Builds a core with its component tree from the lines in one go, in the constructor. A first pass
// creates the components and gathers the installed record, a second links children to parents, and
// the record is written last. Tests then pick components by name, act on the core and compare name
// lists. The target folder belongs to the fixture and goes away with it.
class ComponentTreeFixture
{
public:
    ComponentTreeFixture(qint64 marker, const QStringList &lines) : core(new Ovrin::PackageManagerCore(marker))
    {
        // QVERIFY returns from the function when it fails; a constructor allows that, as it
        // returns no value.
        QVERIFY(target.isValid());
        core->setValue(QStringLiteral("TargetDir"), target.path());
        QByteArray record = "<Packages><ApplicationName>Test</ApplicationName>"
                            "<ApplicationVersion>1.0</ApplicationVersion>";
        QList<QPair<Ovrin::Component *, QString>> parents;
        for (const QString &line : lines) {
            // Values cannot contain spaces, as these separate the tokens; extra spaces for
            // alignment do no harm. Each line needs at least a name.
            const QStringList tokens = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            auto *component = new Ovrin::Component(core.get());
            component->setValue(QStringLiteral("Name"), tokens.first());
            // The default that v replaces. The installed version is separate: "A v=2.0 i=1.0"
            // offers 2.0 while 1.0 is recorded as installed.
            component->setValue(QStringLiteral("Version"), QStringLiteral("1.0"));
            QString parent;
            for (const QString &token : tokens.mid(1)) {
                // Only the first equals sign separates key and value: "d=B->=1.2" gives the key d
                // and the value "B->=1.2". A flag such as "c" has an empty value.
                const QString key = token.section(QLatin1Char('='), 0, 0);
                const QString value = token.section(QLatin1Char('='), 1);
                // A key that matches no branch fails the test but does not stop the loop, because
                // qFail is called directly and not through the returning QFAIL macro.
                if (key == QLatin1String("v"))
                    component->setValue(QStringLiteral("Version"), value);
                else if (key == QLatin1String("d"))
                    component->setValue(QStringLiteral("Dependencies"), value);
                else if (key == QLatin1String("a"))
                    component->setValue(QStringLiteral("AutoDependOn"), value);
                else if (key == QLatin1String("r"))
                    component->setValue(QStringLiteral("Replaces"), value);
                else if (key == QLatin1String("s"))
                    component->setValue(QStringLiteral("UncompressedSize"), value);
                else if (key == QLatin1String("z"))
                    component->setValue(QStringLiteral("CompressedSize"), value);
                else if (key == QLatin1String("default"))
                    component->setValue(QStringLiteral("Default"), value);
                else if (key == QLatin1String("p"))
                    parent = value;
                else if (key == QLatin1String("c"))
                    component->setCheckState(Qt::Checked);
                else if (key == QLatin1String("u")) {
                    component->setUpdateAvailable(true);
                    component->setCheckState(Qt::Checked);
                } else if (key == QLatin1String("t"))
                    component->setTristate(true);
                else if (key == QLatin1String("n"))
                    component->setCheckable(false);
                else if (key == QLatin1String("f"))
                    component->setValue(QStringLiteral("ForcedInstallation"), QStringLiteral("true"));
                else if (key == QLatin1String("i")) {
                    // The installed state is set on the component and also recorded for
                    // components.xml, so that both agree.
                    component->setValue(QStringLiteral("CurrentState"), QStringLiteral("Installed"));
                    component->setValue(QStringLiteral("InstalledVersion"), value);
                    // The text goes into the XML unescaped, so names and versions here must not
                    // contain characters such as & or <.
                    record += "<Package><Name>" + tokens.first().toUtf8() + "</Name><Version>" + value.toUtf8()
                        + "</Version></Package>";
                } else
                    QTest::qFail(qPrintable(QStringLiteral("unknown key ") + key), __FILE__, __LINE__);
            }
            byName.insert(component->name(), component);
            parents.append(qMakePair(component, parent));
        }
        // Linking waits until all components exist, so a child's line may come before its
        // parent's. The parent named by p must have a line of its own, as its pointer is used
        // unchecked.
        for (const auto &entry : qAsConst(parents)) {
            if (entry.second.isEmpty())
                core->appendRootComponent(entry.first);
            else
                byName.value(entry.second)->appendComponent(entry.first);
        }
        record += "</Packages>";
        // The core already exists at this point, so only what reads the record after construction
        // sees it.
        QFile file(target.filePath(QStringLiteral("components.xml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(record) == record.size());
    }

    // Null for a name that no line has.
    Ovrin::Component *operator[](const QString &name) const { return byName.value(name); }

    QList<Ovrin::Component *> components(const QStringList &names) const
    {
        QList<Ovrin::Component *> result;
        // Keeps the order of the names asked for, with a null entry for an unknown one.
        for (const QString &name : names)
            result.append(byName.value(name));
        return result;
    }

    // Keeps the given order, for tests where the order itself matters; sortedNames() is for those
    // where it does not. The list must not hold null pointers.
    static QStringList names(const QList<Ovrin::Component *> &components)
    {
        QStringList result;
        for (const Ovrin::Component *component : components)
            result.append(component->name());
        return result;
    }

    static QStringList sortedNames(const QList<Ovrin::Component *> &components)
    {
        QStringList result = names(components);
        result.sort();
        return result;
    }

    // Declared before the core and so destroyed after it: the folder still exists while the core
    // is torn down.
    QTemporaryDir target;
    std::unique_ptr<Ovrin::PackageManagerCore> core;
    // Plain pointers for lookup; the fixture itself does not delete the components through them.
    QHash<QString, Ovrin::Component *> byName;
};

#endif // OVRIN_COMPONENTTREEFIXTURE_H
