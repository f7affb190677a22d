// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scriptengine.h"

#include "component.h"
#include "errors.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "scriptengine_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaEnum>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>
#include <QWizard>

namespace Ovrin {

namespace {

// Calls a function with the global object as "this": with an array of arguments, with none, or
// with one, so that the common calls need no array. Whatever it throws, including values that
// are not error objects, is kept in the array and answered with the mark, so that a normal call
// allocates nothing beyond what the function itself does.
const char CallHelper[] =
    "(function(global) {"
    "    var thrown = {};"
    "    var caught = [undefined];"
    "    return [function(f, args) {"
    "        try {"
    "            return f.apply(global, args);"
    "        } catch (e) {"
    "            caught[0] = e;"
    "            return thrown;"
    "        }"
    "    }, function(f) {"
    "        try {"
    "            return f.call(global);"
    "        } catch (e) {"
    "            caught[0] = e;"
    "            return thrown;"
    "        }"
    "    }, function(f, a) {"
    "        try {"
    "            return f.call(global, a);"
    "        } catch (e) {"
    "            caught[0] = e;"
    "            return thrown;"
    "        }"
    "    }, thrown, caught];"
    "})(this)";

// A plain identifier: a letter, "_" or "$", then also digits.
bool isIdentifier(const QString &name)
{
    // The names checked here are pasted into program text by loadInContext, so an empty one is
    // refused.
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const ushort c = name.at(i).unicode();
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
        // A digit is accepted after the first character: "a1" passes and "1a" does not. Letters
        // outside ASCII are refused.
        if (!start && (i == 0 || c < '0' || c > '9'))
            return false;
    }
    return true;
}

// A new random (version 4) UUID in the toolkit's text form. The identifiers only tell script
// objects apart, so the process's seeded generator serves, without a system call per object.
QString newIdentifier()
{
    quint32 words[4];
    QRandomGenerator::global()->fillRange(words);
    // Two bit fields are fixed, the rest stays random. The third group gets version 4: a low half
    // of 0x5678 becomes 0x0678 | 0x4000 = 0x4678. The next byte gets the variant bits 10: 0xff
    // becomes 0x3f | 0x80 = 0xbf.
    const QUuid uuid(words[0], ushort(words[1] >> 16), ushort((words[1] & 0x0fff) | 0x4000),
                     uchar(((words[2] >> 24) & 0x3f) | 0x80), uchar(words[2] >> 16), uchar(words[2] >> 8),
                     uchar(words[2]), uchar(words[3] >> 24), uchar(words[3] >> 16), uchar(words[3] >> 8),
                     uchar(words[3]));
    return uuid.toString();
}

void setNativeOwnership(QObject *object)
{
    // Without this the script engine may delete a parentless object during garbage collection
    // while native code still uses it.
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
}

// Builds a lookup object for scripts: the values are named properties of an array, read like
// Ovrin.Success, and its length stays 0.
QJSValue enumArray(QJSEngine &engine, const QList<QPair<const char *, int>> &values)
{
    QJSValue array = engine.newArray();
    for (const auto &value : values)
        array.setProperty(QLatin1String(value.first), value.second);
    return array;
}

// A child property must not overwrite what the object itself offers to scripts.
bool isMetaMember(const QObject *object, const QString &name)
{
    // Methods are compared by bare name, so a single overload is enough to reserve it. The two
    // search functions are no meta members; they are named here because newQObject adds them to
    // the object.
    const QMetaObject *meta = object->metaObject();
    const QByteArray latin = name.toLatin1();
    if (meta->indexOfProperty(latin.constData()) >= 0)
        return true;
    for (int i = 0; i < meta->methodCount(); ++i) {
        if (meta->method(i).name() == latin)
            return true;
    }
    return name == QLatin1String("findChild") || name == QLatin1String("findChildren");
}

} // namespace

InstallerProxy::InstallerProxy(ScriptEngine *engine, PackageManagerCore *core)
    : m_engine(engine), m_core(core)
{ }

// Builds a new array on each call, wrapping the components through ScriptEngine::newQObject so
// that scripts also reach their named children. Without a core the array is empty.
QJSValue InstallerProxy::components() const
{
    if (!m_core)
        return m_engine->newArray();
    const QList<Component *> all = m_core->components(PackageManagerCore::AllComponentKinds);
    QJSValue array = m_engine->newArray(uint(all.count()));
    for (int i = 0; i < all.count(); ++i)
        array.setProperty(quint32(i), m_engine->newQObject(all.at(i)));
    return array;
}

QJSValue InstallerProxy::componentByName(const QString &componentName)
{
    // Without a core the script gets undefined.
    if (!m_core)
        return QJSValue();
    return m_engine->newQObject(m_core->componentByName(componentName));
}

bool InstallerProxy::gainAdminRights()
{
    // A C++ exception must not pass through the script engine's frames, so it is turned into a
    // script error that the calling script can catch. The false after it merely completes the
    // function; the script sees the error instead.
    try {
        return PackageManagerCore::gainAdminRights();
    } catch (const Error &error) {
        m_engine->throwError(error.message());
    }
    return false;
}

// Sets up the global names that scripts see. Some steps depend on earlier ones: the proxy made for
// InstallerProxy later lends its members to "installer", which must exist by then.
ScriptEngine::ScriptEngine(PackageManagerCore *core)
    : QObject(core), m_guiProxy(new GuiProxy(this, this))
{
    QJSValue global = m_engine.globalObject();
    // Evaluated at global level, where "this" is the global object that the helper binds. The
    // positions read below follow the order in the helper's returned array: three call variants,
    // the mark and the array for the thrown value.
    const QJSValue helper = m_engine.evaluate(QLatin1String(CallHelper));
    m_callHelper = helper.property(0);
    m_callNoArgument = helper.property(1);
    m_callOneArgument = helper.property(2);
    m_thrownMark = helper.property(3);
    m_caught = helper.property(4);
    // Both functions look "gui" up when they are called, so they can be made before that global
    // exists. "this" is the wrapped object on which the script calls them.
    m_findChild = m_engine.evaluate(QStringLiteral("(function() { return gui.findChild(this, arguments[0]); })"));
    m_findChildren =
        m_engine.evaluate(QStringLiteral("(function() { return gui.findChildren(this, arguments[0]); })"));

    // Objects created without a parent here belong to the script engine, which deletes them once
    // they are no longer referenced.
    global.setProperty(QStringLiteral("console"), m_engine.newQObject(new ConsoleProxy));
    global.setProperty(QStringLiteral("QFileDialog"), m_engine.newQObject(new QFileDialogProxy));
    m_installerProxy = m_engine.newQObject(new InstallerProxy(this, core));
    global.setProperty(QStringLiteral("InstallerProxy"), m_installerProxy);
    // "print" uses a separate console object held by m_printConsole, so a script that replaces
    // "console" does not affect it.
    m_printConsole = m_engine.newQObject(new ConsoleProxy);
    global.setProperty(QStringLiteral("print"), m_printConsole.property(QStringLiteral("log")));

    // Gives scripts the translation functions, such as qsTr().
    m_engine.installExtensions(QJSEngine::TranslationExtension, global);

    global.setProperty(QStringLiteral("systemInfo"), m_engine.newQObject(new SystemInfo));
    // The wizard pages and status values are exposed as plain numbers under one name.
    global.setProperty(QStringLiteral("Ovrin"),
                       enumArray(m_engine, {
                           { "Introduction", PackageManagerCore::Introduction },
                           { "LicenseCheck", PackageManagerCore::LicenseCheck },
                           { "TargetDirectory", PackageManagerCore::TargetDirectory },
                           { "ComponentSelection", PackageManagerCore::ComponentSelection },
                           { "StartMenuSelection", PackageManagerCore::StartMenuSelection },
                           { "ReadyForInstallation", PackageManagerCore::ReadyForInstallation },
                           { "PerformInstallation", PackageManagerCore::PerformInstallation },
                           { "InstallationFinished", PackageManagerCore::InstallationFinished },
                           { "End", PackageManagerCore::End },
                           { "Success", PackageManagerCore::Success },
                           { "Failure", PackageManagerCore::Failure },
                           { "Running", PackageManagerCore::Running },
                           { "Canceled", PackageManagerCore::Canceled },
                           { "Unfinished", PackageManagerCore::Unfinished },
                           { "ForceUpdate", PackageManagerCore::ForceUpdate },
                       }));
    global.setProperty(QStringLiteral("buttons"),
                       enumArray(m_engine, {
                           { "BackButton", QWizard::BackButton },
                           { "NextButton", QWizard::NextButton },
                           { "CommitButton", QWizard::CommitButton },
                           { "FinishButton", QWizard::FinishButton },
                           { "CancelButton", QWizard::CancelButton },
                           { "HelpButton", QWizard::HelpButton },
                           { "CustomButton1", QWizard::CustomButton1 },
                           { "CustomButton2", QWizard::CustomButton2 },
                           { "CustomButton3", QWizard::CustomButton3 },
                       }));

    // The handler is process-wide; no engine may delete it, whether or not it has a parent.
    setNativeOwnership(MessageBoxHandler::instance());
    // Scripts use one object for both the message box functions and the button values, so the
    // values are gathered in an array that becomes its prototype.
    QJSValue messageBox = m_engine.newQObject(MessageBoxHandler::instance());
    QJSValue standardButtons = m_engine.newArray();
    // Set by hand because its value is 0 and the loop below skips small values.
    standardButtons.setProperty(QStringLiteral("NoButton"), int(QMessageBox::NoButton));
    const QMetaEnum buttonsEnum = QMetaEnum::fromType<QMessageBox::StandardButtons>();
    for (int i = 0; i < buttonsEnum.keyCount(); ++i) {
        const int value = buttonsEnum.value(i);
        // Real buttons start at QMessageBox::Ok, which is 1024; what lies below is no single
        // button.
        if (value <= 1023)
            continue;
        standardButtons.setProperty(QLatin1String(buttonsEnum.valueToKey(value)), value);
        // RestoreDefaults is the last real button in the enum. The keys declared after it are
        // aliases and masks, which scripts do not get.
        if (value == QMessageBox::RestoreDefaults)
            break;
    }
    messageBox.setPrototype(standardButtons);
    global.setProperty(QStringLiteral("QMessageBox"), messageBox);

    const QJSValue locations = enumArray(m_engine, {
        { "DesktopLocation", QStandardPaths::DesktopLocation },
        { "DocumentsLocation", QStandardPaths::DocumentsLocation },
        { "FontsLocation", QStandardPaths::FontsLocation },
        { "ApplicationsLocation", QStandardPaths::ApplicationsLocation },
        { "MusicLocation", QStandardPaths::MusicLocation },
        { "MoviesLocation", QStandardPaths::MoviesLocation },
        { "PicturesLocation", QStandardPaths::PicturesLocation },
        { "TempLocation", QStandardPaths::TempLocation },
        { "HomeLocation", QStandardPaths::HomeLocation },
        { "DataLocation", 9 },
        { "CacheLocation", QStandardPaths::CacheLocation },
        { "GenericDataLocation", QStandardPaths::GenericDataLocation },
        { "RuntimeLocation", QStandardPaths::RuntimeLocation },
        { "ConfigLocation", QStandardPaths::ConfigLocation },
        { "DownloadLocation", QStandardPaths::DownloadLocation },
        { "GenericCacheLocation", QStandardPaths::GenericCacheLocation },
        { "GenericConfigLocation", QStandardPaths::GenericConfigLocation },
    });
    QJSValue desktopServices = m_engine.newQObject(new QDesktopServicesProxy);
    // As with QMessageBox, the prototype makes the location values readable on the object that
    // offers the functions.
    desktopServices.setPrototype(locations);
    global.setProperty(QStringLiteral("QDesktopServices"), desktopServices);

    if (core) {
        // Takes over the GUI object that exists now; the connection below follows later changes.
        setGuiQObject(core->guiObject());
        setNativeOwnership(core);
        // Wrapped by the plain engine rather than by newQObject, so the core's child objects do
        // not become properties of "installer".
        global.setProperty(QStringLiteral("installer"), m_engine.newQObject(core));
        connect(core, &PackageManagerCore::guiObjectChanged, this, &ScriptEngine::setGuiQObject);
    } else {
        // A bare object stands in, so that the assignments below and scripts that read "installer"
        // still find one.
        global.setProperty(QStringLiteral("installer"), m_engine.newQObject(new QObject));
    }
    // The proxy has this object as its parent, so the script engine leaves its deletion to C++.
    global.setProperty(QStringLiteral("gui"), m_engine.newQObject(m_guiProxy));

    QJSValue installer = global.property(QStringLiteral("installer"));
    // Copies the proxy's members onto "installer", under the names scripts call. They replace what
    // the core itself offers under these names, and go through ScriptEngine::newQObject for the
    // components they return.
    installer.setProperty(QStringLiteral("components"), m_installerProxy.property(QStringLiteral("components")));
    installer.setProperty(QStringLiteral("componentByName"),
                          m_installerProxy.property(QStringLiteral("componentByName")));
    if (core) {
        installer.setProperty(QStringLiteral("gainAdminRights"),
                              m_installerProxy.property(QStringLiteral("gainAdminRights")));
    }
}

ScriptEngine::~ScriptEngine() = default;

// Wraps an object for scripts together with its named children, recursively. The children are read
// at this moment: one that is added or named later is not a property, though findChild can still
// be called for a search.
QJSValue ScriptEngine::newQObject(QObject *object)
{
    QJSValue value = m_engine.newQObject(object);
    // Null does not become an object wrapper and is handed back before anything is attached to it.
    if (!value.isQObject())
        return value;
    // Applies to the children as well through the recursion, so garbage collection deletes none of
    // the wrapped objects.
    setNativeOwnership(object);
    value.setProperty(QStringLiteral("findChild"), m_findChild);
    value.setProperty(QStringLiteral("findChildren"), m_findChildren);
    addChildren(object, value);
    return value;
}

void ScriptEngine::addChildren(QObject *object, QJSValue &value)
{
    const QObjectList children = object->children();
    for (QObject *child : children) {
        const QString name = child->objectName();
        // Skipping a child skips its whole subtree here, even if there are named objects below it.
        // Of two siblings with the same name, the later one replaces the earlier.
        if (name.isEmpty() || isMetaMember(object, name))
            continue;
        value.setProperty(name, newQObject(child));
    }
}

QJSValue ScriptEngine::newArray(uint length)
{
    return m_engine.newArray(length);
}

QJSValue ScriptEngine::evaluate(const QString &program, const QString &fileName, int lineNumber)
{
    return m_engine.evaluate(program, fileName, lineNumber);
}

QJSValue ScriptEngine::globalObject() const
{
    return m_engine.globalObject();
}

void ScriptEngine::addToGlobalObject(QObject *object)
{
    // The object name becomes the global variable's name, so an unnamed object cannot be added. An
    // existing global of that name is overwritten.
    if (!object || object->objectName().isEmpty())
        return;
    m_engine.globalObject().setProperty(object->objectName(), newQObject(object));
}

void ScriptEngine::removeFromGlobalObject(QObject *object)
{
    if (!object)
        return;
    // The name is read again now, so it must still be the one under which the object was added.
    m_engine.globalObject().deleteProperty(object->objectName());
}

void ScriptEngine::throwError(const QString &message)
{
    m_engine.throwError(message);
}

QString ScriptEngine::errorText(const QJSValue &error)
{
    QString text = error.toString();
    if (text.isEmpty() || !error.isObject())
        return text;
    const int line = error.property(QStringLiteral("lineNumber")).toInt();
    const QJSValue file = error.property(QStringLiteral("fileName"));
    // Objects without a usable line number, such as ones a script threw as plain data, are
    // reported without a place.
    if (line <= 0)
        return text;
    QString fileName = file.isString() ? file.toString() : QString();
    // A file URL is shortened to the local path for reading.
    if (fileName.startsWith(QLatin1String("file:")))
        fileName = QUrl(fileName).toLocalFile();
    if (!fileName.isEmpty())
        return QStringLiteral("%1 (%2:%3)").arg(text, fileName).arg(line);
    return QStringLiteral("%1 (line %2)").arg(text).arg(line);
}

// Calls a script function and reports through "thrown" whether it failed; the return value is then
// the thrown value itself, so errorText can still read its line and file. The shorter helpers
// spare the argument array for the usual calls.
QJSValue ScriptEngine::callGuarded(const QJSValue &function, const QJSValueList &arguments, bool *thrown)
{
    QJSValue outcome;
    if (arguments.isEmpty()) {
        outcome = m_callNoArgument.call({ function });
    } else if (arguments.count() == 1) {
        outcome = m_callOneArgument.call({ function, arguments.first() });
    } else {
        QJSValue args = m_engine.newArray(uint(arguments.count()));
        for (int i = 0; i < arguments.count(); ++i)
            args.setProperty(quint32(i), arguments.at(i));
        outcome = m_callHelper.call({ function, args });
    }
    // An error object that the function returns normally is also treated as thrown here.
    if (outcome.isError()) { // the engine itself failed, for example on a too deep recursion
        *thrown = true;
        return outcome;
    }
    *thrown = outcome.strictlyEquals(m_thrownMark);
    // The mark is an object of its own, compared by identity, so an ordinary result, even an empty
    // object, is not mistaken for it.
    if (!*thrown)
        return outcome;
    const QJSValue value = m_caught.property(0);
    // Emptied after reading, so that the array does not keep the thrown value alive.
    m_caught.setProperty(0, QJSValue());
    return value;
}

// Loads a script file and returns the object that its constructor makes. The text is wrapped into
// a function whose parameters are the bindings, so its top-level variables stay local and scripts
// do not overwrite one another's. Failures at any stage leave as an Error.
QJSValue ScriptEngine::loadInContext(const QString &context, const QString &fileName,
                                     const QString &scriptInjection, const QList<Binding> &bindings)
{
    QFile file(fileName);
    // Scripts are small and read at once: no buffer in between.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw Error(tr("Cannot open script file at %1: %2").arg(fileName, file.errorString()));
    }
    QByteArray bytes = file.readAll();
    file.close();
    // The text ends at the first zero byte; what follows it is ignored.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);

    // Gives the load failures one form, with the absolute path in the platform's notation and a
    // substitute for an empty text.
    auto loadError = [&fileName](const QString &text) {
        const QString scriptPath = QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
        return Error(tr("Exception while loading the component script \"%1\": %2")
                         .arg(scriptPath, text.isEmpty() ? tr("Unknown error.") : text));
    };

    // Names and values are collected in the same order, because the call matches them by position.
    // Bindings called a and b make the program start with "(function(a, b) {".
    QString parameters;
    QJSValueList values;
    values.reserve(bindings.size());
    for (const Binding &binding : bindings) {
        // The name becomes part of the source text; anything but an identifier could change the
        // meaning of the program.
        if (!isIdentifier(binding.first))
            throw loadError(tr("Invalid parameter name \"%1\".").arg(binding.first));
        if (!values.isEmpty())
            parameters += QLatin1String(", ");
        parameters += binding.first;
        values.append(binding.second);
    }
    // The constructor name is inserted into the source twice and has to meet the same rule.
    if (!isIdentifier(context))
        throw loadError(tr("Invalid constructor name \"%1\".").arg(context));

    // The line break after the file's text ends a closing line comment; the file's own lines keep
    // their numbers as long as the injection has no line break. Without a constructor the
    // function answers false, which "new" never yields: the tail stays short, since every token
    // of it is compiled again for each script.
    const QString program = QLatin1String("(function(") + parameters + QLatin1String(") {") + scriptInjection
        + QString::fromUtf8(bytes) + QLatin1String("\n;return typeof ") + context
        + QLatin1String(" != \"undefined\" && new ") + context + QLatin1String("})");

    // This only compiles the wrapper and yields the function; the script's own code runs in the
    // call below. Syntax errors therefore show up here, and errors at run time there.
    const QJSValue function = m_engine.evaluate(program, fileName, 1);
    if (function.isError() || !function.isCallable())
        throw loadError(errorText(function));

    bool thrown = false;
    QJSValue result = callGuarded(function, values, &thrown);
    // Tested before the general failure to give a clearer message. The check of "thrown" comes
    // first because a script can also throw a boolean, which is reported as a thrown value.
    if (!thrown && result.isBool())
        throw loadError(QStringLiteral("Missing Component constructor. Please check your script."));
    // The file's text sits in a function body, so a "return" at its top level would skip the
    // constructor; a result that is no object is refused for that reason too.
    if (thrown || result.isError() || !result.isObject())
        throw loadError(errorText(result));
    // callScriptMethod uses this identifier as the key of the object's call stack.
    result.setProperty(QStringLiteral("Uuid"), newIdentifier());
    return result;
}

QJSValue ScriptEngine::callScriptMethod(const QJSValue &scriptContext, const QString &methodName,
                                        const QJSValueList &arguments)
{
    // Most hooks are not defined: nothing to call, and no call stack to keep for that.
    const QJSValue method = scriptContext.property(methodName);
    // Undefined tells the caller that no script code ran, in contrast to the null returned further
    // down.
    if (!method.isCallable())
        return QJSValue();

    // The context should come from loadInContext: objects without the property would share the key
    // "undefined" and block one another's calls.
    const QString id = scriptContext.property(QStringLiteral("Uuid")).toString();
    const QStringList saved = m_callstack.value(id);
    // A call of this method already in progress on the object asks for the built-in behaviour.
    if (saved.contains(methodName))
        return QJSValue();

    // The list names the methods in progress on this object. If the first method calls the second
    // and that one asks for the first again, the list holds both and the third call returns
    // undefined at once, which ends the recursion.
    QStringList calls = saved;
    calls.append(methodName);
    m_callstack.insert(id, calls);
    // Puts the earlier list back on every way out, including the exception below; otherwise the
    // method would count as running for good. It holds references, so "id" and "saved" must be
    // declared before it and thus outlive it.
    struct Restore {
        QHash<QString, QStringList> &table;
        const QString &id;
        const QStringList &saved;
        ~Restore() { table.insert(id, saved); }
    } restore { m_callstack, id, saved };

    bool thrown = false;
    const QJSValue result = callGuarded(method, arguments, &thrown);
    // A script failure becomes a C++ exception here, after the call has returned from the script
    // engine.
    if (thrown || result.isError()) {
        const QString text = errorText(result);
        throw Error(text.isEmpty() ? QStringLiteral("Unknown error.") : text);
    }
    // A method that ran without returning a value gives null, so callers can tell it from one that
    // was not called.
    if (result.isUndefined())
        return QJSValue(QJSValue::NullValue);
    return result;
}

void ScriptEngine::setGuiQObject(QObject *guiQObject)
{
    // The "gui" object in scripts stays the same; just the object behind the proxy is exchanged.
    m_guiProxy->setGuiObject(guiQObject);
}

} // namespace Ovrin
