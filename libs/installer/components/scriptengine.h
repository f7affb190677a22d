// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_SCRIPTENGINE_H
#define OVRIN_SCRIPTENGINE_H

#include <QHash>
#include <QJSEngine>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

namespace Ovrin {

class GuiProxy;
class PackageManagerCore;

// One JavaScript engine with the installer's script objects as globals: the engine object as
// "installer", the wizard as "gui", the enumerations scripts need and a few utility objects.
class ScriptEngine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ScriptEngine)

public:
    // A value bound to a parameter name of a loaded script's enclosing function.
    using Binding = QPair<QString, QJSValue>;

    explicit ScriptEngine(PackageManagerCore *core = nullptr);
    ~ScriptEngine() override;

    // The object with native ownership, findChild and findChildren, and its named children as
    // properties; null for a null object.
    QJSValue newQObject(QObject *object);
    QJSValue newArray(uint length = 0);
    QJSValue evaluate(const QString &program, const QString &fileName = QString(), int lineNumber = 1);
    QJSValue globalObject() const;

    // Publishes the object under its object name; objects without a name are ignored.
    void addToGlobalObject(QObject *object);
    void removeFromGlobalObject(QObject *object);

    // Runs the script file inside a function and returns the object that its constructor named
    // context built, tagged with a new "Uuid". scriptInjection runs before the file's text; each
    // binding is a parameter of the enclosing function, so values reach the script without being
    // written into its text. Throws Ovrin::Error.
    QJSValue loadInContext(const QString &context, const QString &fileName,
                           const QString &scriptInjection = QString(),
                           const QList<Binding> &bindings = QList<Binding>());

    // Calls the method of the script object unless a call of that very method is already in
    // progress on the object. Undefined when nothing was called, null when the method returned
    // nothing, else its result. A script error is thrown as Ovrin::Error.
    QJSValue callScriptMethod(const QJSValue &scriptContext, const QString &methodName,
                              const QJSValueList &arguments = QJSValueList());

    // Raises a script error in the script call in progress; native code called by a script
    // reports its failures this way instead of throwing through the engine.
    void throwError(const QString &message);

    // The text of a script error value with its file and line when the value has them.
    static QString errorText(const QJSValue &error);

private Q_SLOTS:
    void setGuiQObject(QObject *guiQObject);

private:
    QJSValue callGuarded(const QJSValue &function, const QJSValueList &arguments, bool *thrown);
    QJSValue wrapOwned(QObject *object);
    void addChildren(QObject *object, QJSValue &value);

    QJSEngine m_engine;
    QHash<QString, QStringList> m_callstack;
    GuiProxy *m_guiProxy;
    QJSValue m_callHelper;
    QJSValue m_callNoArgument;
    QJSValue m_callOneArgument;
    QJSValue m_thrownMark;
    QJSValue m_caught;
    QJSValue m_findChild;
    QJSValue m_findChildren;
    // The objects behind print and installer's proxied methods, which only a method value refers to.
    QJSValue m_printConsole;
    QJSValue m_installerProxy;
};

} // namespace Ovrin

#endif // OVRIN_SCRIPTENGINE_H
