// SPDX-License-Identifier: LGPL-2.1-or-later
// The script engine without a GUI: globals, loading scripts, hook calls and their guard.

#include "component.h"
#include "errors.h"
#include "filetestutils.h"
#include "messageboxhandler.h"
#include "packagemanagercore.h"
#include "scriptengine.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace Ovrin;

// Native code that scripts call back into; it asks the script again for the hook it names.
class Native : public QObject
{
    Q_OBJECT

public:
    // The object name is what addToGlobalObject() publishes under, so scripts reach this object as
    // "native".
    explicit Native(ScriptEngine *engine) : m_engine(engine) { setObjectName(QStringLiteral("native")); }

    // The loaded script object whose hooks call() runs. It has to be set before call() is used:
    // with an undefined context callScriptMethod() gives undefined, and call() would report the
    // built-in answer.
    QJSValue context;
    QStringList fired;

    // Plays the part of a native method that a script may override. An undefined result means that
    // no script code answered, either because the hook is missing or because it is already
    // running, and "builtin " plus the method name stands for the native behaviour. Any other
    // result, null included, counts as the script's answer.
    Q_INVOKABLE QString call(const QString &method)
    {
        try {
            const QJSValue result = m_engine->callScriptMethod(context, method);
            return result.isUndefined() ? QStringLiteral("builtin ") + method : result.toString();
        } catch (const Error &error) {
            // A C++ exception must not unwind through the script engine's own frames, so it is
            // handed over as a script error. The empty string only satisfies the return type.
            m_engine->throwError(error.message());
            return QString();
        }
    }
    Q_INVOKABLE void fire(const QString &name) { fired.append(name); }

private:
    // Not owned. The tests declare the engine before the Native object, so the engine is destroyed
    // after it.
    ScriptEngine *const m_engine;
};

// Each test builds its own ScriptEngine, or a PackageManagerCore that supplies its component and
// control engines, so globals and running hooks do not carry over between tests. Fixture scripts
// come from the data directory; loadOutcomes() writes its scripts itself. Two reporting styles
// matter throughout: evaluate() hands a script error back as a value, while loadInContext() and
// callScriptMethod() throw Error.
class tst_ScriptEngine : public QObject
{
    Q_OBJECT

private:
    // QFINDTESTDATA looks in several places, among them the source directory, and gives an empty
    // string when the file is found in none of them.
    QString data(const QString &name) const { return QFINDTESTDATA(QStringLiteral("data/") + name); }

    // The context argument is the name of the constructor that the script has to define. Errors
    // from the load pass through to the caller.
    QJSValue load(ScriptEngine &engine, const QString &name, const QString &context = QStringLiteral("Component"))
    {
        return engine.loadInContext(context, data(name));
    }

    // The hook fixture, with native code published as "native" that asks it again.
    void hooksWithNative(ScriptEngine &engine, Native &native)
    {
        // Published first, so that the global exists by the time the script's text runs. The
        // context can only be filled in afterwards, from the object that the load returns.
        engine.addToGlobalObject(&native);
        native.context = load(engine, QStringLiteral("hooks.qs"));
    }

private Q_SLOTS:
    void globals_data();
    void globals();
    void globalsWithoutCore();
    void messageBoxFromScript();
    void consoleAndPrint();
    void loadErrors_data();
    void loadErrors();
    void loadOutcomes_data();
    void loadOutcomes();
    void trailingLineComment();
    void uuids();
    void bindingsAreValues();
    void bindingNames_data();
    void bindingNames();
    void loadsStaySeparate();
    void callResults();
    void callArguments_data();
    void callArguments();
    void scriptErrors_data();
    void scriptErrors();
    void guardBuiltinFallback();
    void guardExactName();
    void guardMutualRecursion();
    void guardPerObject();
    void runawayRecursion();
    void controlScript();
    void installerComponents();
    void wrappedChildren();
    void globalObjectPublishing();
    void headlessGui_data();
    void headlessGui();
    void headlessStyleSheet();
    void timers();
};

// Expected values are text because globals() compares the result's string form. Numbers therefore
// appear in decimal: 0x7000 is expected as "28672".
void tst_ScriptEngine::globals_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");

    QTest::newRow("page") << "Ovrin.PerformInstallation" << QString::number(0x7000);
    QTest::newRow("end") << "Ovrin.End" << QString::number(0xFFFF);
    QTest::newRow("status") << "Ovrin.ForceUpdate" << "5";
    QTest::newRow("button") << "buttons.CustomButton1" << "6";
    // typeof yields "undefined" for a property that does not exist, so the absence of a name can
    // be tested without a script error.
    QTest::newRow("no stretch") << "typeof buttons.Stretch" << "undefined";
    // The values have to work as bit flags in script arithmetic: 0x4000 | 0x10000 is 0x14000, or
    // "81920" as text.
    QTest::newRow("yes or no") << "QMessageBox.Yes | QMessageBox.No" << QString::number(0x14000);
    QTest::newRow("no button") << "QMessageBox.NoButton" << "0";
    QTest::newRow("restore defaults") << "QMessageBox.RestoreDefaults" << QString::number(0x8000000);
    QTest::newRow("no alias") << "typeof QMessageBox.YesAll" << "undefined";
    QTest::newRow("no flag") << "typeof QMessageBox.Default" << "undefined";
    // These numbers are the values of the QStandardPaths enumeration, so they can be passed on to
    // storageLocation() and displayName().
    QTest::newRow("temp location") << "QDesktopServices.TempLocation" << "7";
    QTest::newRow("generic config") << "QDesktopServices.GenericConfigLocation" << "16";
    // This expectation and those of the display name and system rows come from Qt at run time,
    // which keeps the table independent of the machine and its language.
    QTest::newRow("storage location") << "QDesktopServices.storageLocation(QDesktopServices.TempLocation)"
                                      << QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    QTest::newRow("display name") << "QDesktopServices.displayName(QDesktopServices.HomeLocation)"
                                  << QStandardPaths::displayName(QStandardPaths::HomeLocation);
    // The text is unescaped twice. Eight backslashes in the C++ literal are four in the script and
    // two in the string that openUrl() gets; the later four end up as one. The argument is
    // therefore a\\b\c, and the call reports false without a GUI.
    QTest::newRow("open url headless") << "QDesktopServices.openUrl('a\\\\\\\\b\\\\c')" << "false";
    QTest::newRow("architecture") << "systemInfo.currentCpuArchitecture" << QSysInfo::currentCpuArchitecture();
    QTest::newRow("kernel") << "systemInfo.kernelType" << QSysInfo::kernelType();
    QTest::newRow("kernel version") << "systemInfo.kernelVersion" << QSysInfo::kernelVersion();
    QTest::newRow("product type") << "systemInfo.productType" << QSysInfo::productType();
    QTest::newRow("product version") << "systemInfo.productVersion" << QSysInfo::productVersion();
    QTest::newRow("pretty name") << "systemInfo.prettyProductName" << QSysInfo::prettyProductName();
    // With no translation installed, the translate functions return their source text.
    QTest::newRow("translate") << "qsTr('Next')" << "Next";
    QTest::newRow("translate in context") << "qsTranslate('Ctx', 'Back')" << "Back";
    // arg() is an addition to script strings that fills the lowest numbered marker: "%1 of %2"
    // becomes "1 of %2" and then "1 of 2".
    QTest::newRow("arg") << "'%1 of %2'.arg(1).arg(2)" << "1 of 2";
    // Without a GUI the choosers return an empty string at once, as if nothing had been picked,
    // instead of waiting for a user.
    QTest::newRow("directory chooser") << "QFileDialog.getExistingDirectory('Pick', '/')" << "";
    QTest::newRow("file chooser") << "QFileDialog.getOpenFileName('Pick', '/', '*.txt')" << "";
    QTest::newRow("installer proxy") << "typeof InstallerProxy.components" << "function";
    QTest::newRow("print") << "typeof print" << "function";
}

void tst_ScriptEngine::globals()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);

    PackageManagerCore core;
    // Component and control scripts run in separate engines, yet both have to offer the same
    // globals, so every row is evaluated in both.
    for (ScriptEngine *engine : { core.componentScriptEngine(), core.controlScriptEngine() }) {
        const QJSValue result = engine->evaluate(expression);
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toString(), expected);
    }
    QVERIFY(core.componentScriptEngine() != core.controlScriptEngine());
}

// An engine with no core still defines installer and gui, so a script that touches them gets empty
// answers and not a ReferenceError.
void tst_ScriptEngine::globalsWithoutCore()
{
    ScriptEngine engine;
    QCOMPARE(engine.evaluate(QStringLiteral("installer.components().length")).toInt(), 0);
    // Undefined here means that there is no core to ask. With a core, an unknown name gives null,
    // as installerComponents() checks.
    QVERIFY(engine.evaluate(QStringLiteral("installer.componentByName('a')")).isUndefined());
    QCOMPARE(engine.evaluate(QStringLiteral("Ovrin.Introduction")).toInt(), 0x1000);
    QVERIFY(engine.evaluate(QStringLiteral("gui.pageById(Ovrin.Introduction)")).isUndefined());
}

void tst_ScriptEngine::messageBoxFromScript()
{
    // The answer is filed under the identifier that the script passes as first argument. It has to
    // be set before the script runs, since nobody is there to press a button.
    MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("scriptQuestion"), QMessageBox::No);
    ScriptEngine engine;
    const QJSValue answer = engine.evaluate(QStringLiteral(
        "QMessageBox.question('scriptQuestion', 'Title', 'Text', QMessageBox.Yes | QMessageBox.No)"));
    QVERIFY2(!answer.isError(), qPrintable(answer.toString()));
    QCOMPARE(answer.toInt(), int(QMessageBox::No));
}

void tst_ScriptEngine::consoleAndPrint()
{
    ScriptEngine engine;
    // The expected message has to be announced before it is logged, and the test fails if it does
    // not appear. The text must match exactly, so the inner quotes show that the string is logged
    // without added quoting or escaping.
    QTest::ignoreMessage(QtDebugMsg, "logged \"as is\"");
    engine.evaluate(QStringLiteral("console.log('logged \"as is\"')"));
    QTest::ignoreMessage(QtDebugMsg, "printed");
    engine.evaluate(QStringLiteral("print('printed')"));
    // The object behind print is referenced by nothing else a script can reach.
    QObject anchor;
    // The anchor gives access to the underlying QJSEngine: once an object has been wrapped for
    // scripts, qjsEngine() returns the engine it belongs to. Collecting garbage on demand needs
    // that engine.
    anchor.setObjectName(QStringLiteral("anchor"));
    engine.addToGlobalObject(&anchor);
    QJSEngine *jsEngine = qjsEngine(&anchor);
    QVERIFY(jsEngine);
    jsEngine->collectGarbage();
    // The collector disposes of script-owned QObjects with deleteLater(), and no event loop runs
    // here. Without sending the deferred deletions by hand, a collected helper would still exist
    // and print would appear to work.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::ignoreMessage(QtDebugMsg, "printed after a collection");
    const QJSValue printed = engine.evaluate(QStringLiteral("print('printed after a collection')"));
    QVERIFY2(!printed.isError(), qPrintable(printed.toString()));

    // installer's proxied methods keep working when the script replaces the proxy's global.
    const QJSValue replaced = engine.evaluate(QStringLiteral("InstallerProxy = null; 'replaced'"));
    QCOMPARE(replaced.toString(), QStringLiteral("replaced"));
    jsEngine->collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Goes through the proxy after its global is gone and a collection has run. It gives 0 only if
    // something besides that global keeps the proxy alive.
    const QJSValue components = engine.evaluate(QStringLiteral("installer.components().length"));
    QVERIFY2(!components.isError(), qPrintable(components.toString()));
    QCOMPARE(components.toInt(), 0);
}

// The detail is a fragment to be found in the message, because the full text holds a path or
// engine wording. The "(" that ends the top-level throw row shows that a location follows the
// text.
void tst_ScriptEngine::loadErrors_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("detail");

    QTest::newRow("missing constructor") << "missing_constructor.qs"
                                         << "Missing Component constructor. Please check your script.";
    QTest::newRow("syntax error") << "syntax_error.qs" << "SyntaxError";
    QTest::newRow("top-level throw") << "top_level_throw.qs" << "Error: thrown while loading (";
    QTest::newRow("thrown object") << "throws_object.qs" << "[object Object]";
}

void tst_ScriptEngine::loadErrors()
{
    QFETCH(QString, file);
    QFETCH(QString, detail);

    PackageManagerCore core;
    ScriptEngine *engine = core.componentScriptEngine();
    // The message names the script by its absolute path with native separators, so the expected
    // path is built in the same way.
    const QString path = QDir::toNativeSeparators(QFileInfo(data(file)).absoluteFilePath());
    try {
        load(*engine, file);
        // Reached only when the load did not throw. QFAIL records the failure and returns from the
        // test, so the handler below is not involved.
        QFAIL("no error");
    } catch (const Error &error) {
        const QString prefix = QStringLiteral("Exception while loading the component script \"%1\": ").arg(path);
        QVERIFY2(error.message().startsWith(prefix), qPrintable(error.message()));
        QVERIFY2(error.message().contains(detail), qPrintable(error.message()));
    }
}

void tst_ScriptEngine::loadOutcomes_data()
{
    QTest::addColumn<QByteArray>("text");
    // The error's detail with "FILE" for the script's URL; empty when the load succeeds.
    QTest::addColumn<QString>("error");
    // What the loaded object's "seen" holds, with "FILE" for the script's URL.
    QTest::addColumn<QString>("seen");

    const QString missing = QStringLiteral("Missing Component constructor. Please check your script.");
    // The binding named "component" is visible inside the constructor as an object, which the
    // other rows also receive even if they do not use it.
    QTest::newRow("constructor") << QByteArray("function Component() { this.seen = typeof component; }") << QString()
                                 << "object";
    QTest::newRow("undeclared") << QByteArray("var other = 1;") << missing << QString();
    QTest::newRow("declared without a value") << QByteArray("var Component;") << missing << QString();
    QTest::newRow("assigned undefined") << QByteArray("var Component = function() {};\nComponent = undefined;")
                                        << missing << QString();
    QTest::newRow("not a constructor") << QByteArray("var Component = 5;\n// two lines")
                                       << "TypeError: Type error (FILE:3)" << QString();
    QTest::newRow("arrow is no constructor") << QByteArray("var Component = () => 1;")
                                             << "TypeError: Function is not a constructor. (FILE:2)" << QString();
    QTest::newRow("constructor throws") << QByteArray("function Component()\n{\n    throw new Error('inside');\n}")
                                        << "Error: inside (FILE:3)" << QString();
    // An Error object that is returned counts as a failed load, just like one that is thrown.
    QTest::newRow("constructor returns an error")
        << QByteArray("function Component() { return new Error('returned'); }") << "Error: returned (FILE:1)"
        << QString();
    // JavaScript's new ignores a primitive return value, so the constructed object is kept. An
    // object that is returned, as in the next row, takes its place.
    QTest::newRow("constructor returns false") << QByteArray("function Component() { this.seen = 'x'; return false; }")
                                               << QString() << "x";
    QTest::newRow("constructor returns an object")
        << QByteArray("function Component() { return { seen: 'own' }; }") << QString() << "own";
    QTest::newRow("stack of the constructor")
        << QByteArray("function Component()\n{\n    this.seen = new Error('x').stack;\n}") << QString()
        << "Component@FILE:3\n@FILE:5\n@:1";
    // The file's text runs inside a function whose parameters are the bindings. The test passes
    // one binding, so arguments.length is 1.
    QTest::newRow("arguments of the enclosing function")
        << QByteArray("var n = arguments.length;\nfunction Component() { this.seen = String(n); }") << QString()
        << "1";
}

void tst_ScriptEngine::loadOutcomes()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(QString, seen);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("script.qs"));
    QVERIFY(FileTest::writeFile(path, text));
    // Stack traces name the script by URL while error messages use its path, so "FILE" is replaced
    // by one in "seen" and by the other in "error".
    const QString url = QUrl::fromLocalFile(path).toString();

    PackageManagerCore core;
    ScriptEngine *engine = core.componentScriptEngine();
    QObject component;
    try {
        const QJSValue context = engine->loadInContext(QStringLiteral("Component"), path, QString(),
                                                       { { QStringLiteral("component"), engine->newQObject(&component) } });
        // A load that succeeds although the row expects an error stops here. The opposite case
        // ends in the handler, where the thrown message cannot match an expectation without
        // detail.
        QVERIFY2(error.isEmpty(), "loaded");
        QCOMPARE(context.property(QStringLiteral("seen")).toString(), QString(seen).replace(QLatin1String("FILE"), url));
        // The Uuid is added to whatever object the load returns, including one that the
        // constructor supplied itself.
        QVERIFY(!context.property(QStringLiteral("Uuid")).toString().isEmpty());
    } catch (const Error &thrown) {
        // Passing both values to one arg() call matters: they are replaced together, so a "%2"
        // inside the path would not be taken for the second marker.
        const QString expected = QStringLiteral("Exception while loading the component script \"%1\": %2")
                                     .arg(QDir::toNativeSeparators(path), QString(error).replace(QLatin1String("FILE"), path));
        QCOMPARE(thrown.message(), expected);
    }
}

// What the loader appends must begin on a new line, or a // comment at the end of the script would
// swallow it and the constructor would not be called.
void tst_ScriptEngine::trailingLineComment()
{
    ScriptEngine engine;
    const QJSValue context = load(engine, QStringLiteral("trailing_comment.qs"));
    QVERIFY(context.property(QStringLiteral("loaded")).toBool());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    try {
        // The temporary directory is new and empty, so the file cannot exist. Failing to open a
        // script has a message of its own, without the "Exception while loading" prefix of errors
        // raised by the script.
        engine.loadInContext(QStringLiteral("Component"), dir.filePath(QStringLiteral("no-such-file.qs")));
        QFAIL("no error");
    } catch (const Error &error) {
        QVERIFY2(error.message().startsWith(QStringLiteral("Cannot open script file at ")), qPrintable(error.message()));
    }
}

// Loading one file twice must give two different ids, so an id stands for a load and not for a
// script file.
void tst_ScriptEngine::uuids()
{
    ScriptEngine engine;
    const QJSValue first = load(engine, QStringLiteral("hooks.qs"));
    const QJSValue second = load(engine, QStringLiteral("hooks.qs"));
    const QRegularExpression uuid(
        QStringLiteral("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$"));
    const QString firstId = first.property(QStringLiteral("Uuid")).toString();
    QVERIFY2(uuid.match(firstId).hasMatch(), qPrintable(firstId));
    QVERIFY(firstId != second.property(QStringLiteral("Uuid")).toString());
    // Adding the Uuid leaves the properties that the script set itself in place.
    QCOMPARE(first.property(QStringLiteral("value")).toInt(), 42);
}

void tst_ScriptEngine::bindingsAreValues()
{
    ScriptEngine engine;
    QObject component;
    // A name that would end the string and run code if it were spliced into the script text.
    const QString hostile = QStringLiteral("a'); throw 'injected'; ('");
    component.setObjectName(hostile);
    // Bindings are handed over as values. The object name arrives in "seen" character for
    // character, and the number stays a number.
    const QJSValue context = engine.loadInContext(
        QStringLiteral("Component"), data(QStringLiteral("bound.qs")), QString(),
        { { QStringLiteral("component"), engine.newQObject(&component) }, { QStringLiteral("answer"), QJSValue(7) } });
    QCOMPARE(context.property(QStringLiteral("seen")).toString(), hostile);
    QCOMPARE(context.property(QStringLiteral("answer")).toInt(), 7);

    // Names, unlike values, have to be identifiers. A binding name with a blank and a constructor
    // name with further code behind it are both refused with an Error.
    QVERIFY_EXCEPTION_THROWN(engine.loadInContext(QStringLiteral("Component"), data(QStringLiteral("bound.qs")),
                                                  QString(), { { QStringLiteral("a b"), QJSValue(1) } }),
                             Error);
    QVERIFY_EXCEPTION_THROWN(engine.loadInContext(QStringLiteral("Component; evil()"), data(QStringLiteral("bound.qs"))),
                             Error);
}

void tst_ScriptEngine::bindingNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("letters") << "other" << true;
    QTest::newRow("dollar, underscore, digits") << "$_a1" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading digit") << "1a" << false;
    QTest::newRow("blank inside") << "a b" << false;
    // In a regular expression, $ also matches just before a final line break, so a check that
    // relies on it would accept this name.
    QTest::newRow("line break at the end") << "component\n" << false;
    // JavaScript itself allows this letter in identifiers; the engine's check is stricter and
    // refuses it.
    QTest::newRow("non-Latin letter") << QString::fromUtf8("k\xc3\xb6") << false;
}

void tst_ScriptEngine::bindingNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);

    ScriptEngine engine;
    QObject component;
    // The name under test comes last, behind two valid ones, so the check has to cover the whole
    // list and not just its start.
    const QList<ScriptEngine::Binding> bindings { { QStringLiteral("component"), engine.newQObject(&component) },
                                                  { QStringLiteral("answer"), QJSValue(1) },
                                                  { name, QJSValue(2) } };
    // The flag lets one comparison cover both outcomes: a valid name that is refused and an
    // invalid one that is accepted both fail.
    bool loaded = false;
    try {
        engine.loadInContext(QStringLiteral("Component"), data(QStringLiteral("bound.qs")), QString(), bindings);
        loaded = true;
    } catch (const Error &error) {
        QVERIFY2(error.message().contains(QLatin1String("Invalid parameter name")), qPrintable(error.message()));
    }
    QCOMPARE(loaded, valid);
    if (!valid) {
        // The same check guards the constructor's name.
        QVERIFY_EXCEPTION_THROWN(engine.loadInContext(name, data(QStringLiteral("bound.qs"))), Error);
    }
}

void tst_ScriptEngine::loadsStaySeparate()
{
    ScriptEngine engine;
    QObject first;
    first.setObjectName(QStringLiteral("first"));
    QObject second;
    second.setObjectName(QStringLiteral("second"));
    const QString file = data(QStringLiteral("counter.qs"));
    const QJSValue a = engine.loadInContext(QStringLiteral("Component"), file, QString(),
                                            { { QStringLiteral("component"), engine.newQObject(&first) } });
    const QJSValue b = engine.loadInContext(QStringLiteral("Component"), file, QString(),
                                            { { QStringLiteral("component"), engine.newQObject(&second) } });
    // Each load has its own top-level variables and its own bound component.
    QCOMPARE(a.property(QStringLiteral("id")).toInt(), 1);
    QCOMPARE(b.property(QStringLiteral("id")).toInt(), 1);
    QCOMPARE(a.property(QStringLiteral("owner")).toString(), QStringLiteral("first"));
    QCOMPARE(b.property(QStringLiteral("owner")).toString(), QStringLiteral("second"));
    // Both objects start at 1. Two bumps take the first to 2 and 3, while the second goes from its
    // own 1 to 2. With a shared variable the third call would give 4.
    QCOMPARE(engine.callScriptMethod(a, QStringLiteral("bump")).toString(), QStringLiteral("2 first"));
    QCOMPARE(engine.callScriptMethod(a, QStringLiteral("bump")).toString(), QStringLiteral("3 first"));
    QCOMPARE(engine.callScriptMethod(b, QStringLiteral("bump")).toString(), QStringLiteral("2 second"));
    // Top-level declarations of a loaded script stay inside its load; neither the variable nor the
    // constructor becomes a global.
    QVERIFY(engine.evaluate(QStringLiteral("typeof count")).toString() == QLatin1String("undefined"));
    QVERIFY(engine.evaluate(QStringLiteral("typeof Component")).toString() == QLatin1String("undefined"));

    // A failure of one object's method leaves nothing behind for the next call of another.
    for (const QJSValue &context : { a, b }) {
        try {
            engine.callScriptMethod(context, QStringLiteral("fail"));
            QFAIL("no error");
        } catch (const Error &error) {
            QCOMPARE(error.message(), QStringLiteral("failed in ") + context.property(QStringLiteral("owner")).toString());
        }
    }
    // The counters go on from where they stood before the failures, 2 for the second object and 3
    // for the first, so a failed call does not reset an object's state.
    QCOMPARE(engine.callScriptMethod(b, QStringLiteral("bump")).toString(), QStringLiteral("3 second"));
    QCOMPARE(engine.callScriptMethod(a, QStringLiteral("bump")).toString(), QStringLiteral("4 first"));
}

void tst_ScriptEngine::callResults()
{
    ScriptEngine engine;
    const QJSValue context = load(engine, QStringLiteral("hooks.qs"));
    QCOMPARE(engine.callScriptMethod(context, QStringLiteral("hello"), { QJSValue(1), QJSValue(QStringLiteral("two")) })
                 .toString(),
             QStringLiteral("hello 1 two"));
    // Null is an answer given by the script and must stay distinct from undefined, which tells the
    // caller that no hook answered.
    QVERIFY(engine.callScriptMethod(context, QStringLiteral("nothing")).isNull());
    QVERIFY(engine.callScriptMethod(context, QStringLiteral("missing")).isUndefined());
    // hooks.qs has a property of this name, but it holds the number 42. Something that cannot be
    // called is treated like a missing hook and not as an error.
    QVERIFY(engine.callScriptMethod(context, QStringLiteral("value")).isUndefined());
    QVERIFY(engine.callScriptMethod(context, QStringLiteral("thisIsGlobal")).toBool());
    // With no script object at all the call gives undefined too, so callers need not check for one
    // first.
    QVERIFY(engine.callScriptMethod(QJSValue(), QStringLiteral("hello")).isUndefined());
}

void tst_ScriptEngine::callArguments_data()
{
    QTest::addColumn<QString>("method");
    // "<undefined>" passes an undefined value.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("error");

    QTest::newRow("none") << "described" << QStringList() << "true 0" << QString();
    QTest::newRow("one") << "described" << QStringList { "a" } << "true 1 a" << QString();
    // An undefined argument is still passed and counted: the result is "true 1 undefined", whereas
    // a call with no arguments gives "true 0".
    QTest::newRow("one undefined") << "described" << QStringList { "<undefined>" } << "true 1 undefined" << QString();
    QTest::newRow("two") << "described" << QStringList { "a", "b" } << "true 2 a b" << QString();
    QTest::newRow("three") << "described" << QStringList { "a", "<undefined>", "c" } << "true 3 a undefined c"
                           << QString();
    // A thrown value that is not an Error object becomes the message as plain text, with no type
    // or location added.
    QTest::newRow("one, thrown back") << "throwsWith" << QStringList { "thrown text" } << QString() << "thrown text";
    QTest::newRow("undefined, thrown back") << "throwsWith" << QStringList { "<undefined>" } << QString()
                                            << "undefined";
    // A parameter that was not supplied is undefined in the script, so this row ends with the same
    // message as the one before.
    QTest::newRow("none, thrown back") << "throwsWith" << QStringList() << QString() << "undefined";
}

void tst_ScriptEngine::callArguments()
{
    QFETCH(QString, method);
    QFETCH(QStringList, arguments);
    QFETCH(QString, result);
    QFETCH(QString, error);

    ScriptEngine engine;
    const QJSValue context = load(engine, QStringLiteral("hooks.qs"));
    QJSValueList values;
    // A default-constructed QJSValue is undefined. The marker is needed because a list of strings
    // cannot hold that value.
    for (const QString &argument : qAsConst(arguments))
        values.append(argument == QLatin1String("<undefined>") ? QJSValue() : QJSValue(argument));
    // Twice: a failed call leaves nothing behind for the next one.
    for (int round = 0; round < 2; ++round) {
        try {
            const QJSValue value = engine.callScriptMethod(context, method, values);
            // Catches a call that returns although the row expects an error; the failure text
            // shows what came back.
            QVERIFY2(error.isEmpty(), qPrintable(value.toString()));
            QCOMPARE(value.toString(), result);
        } catch (const Error &thrown) {
            QCOMPARE(thrown.message(), error);
        }
    }
}

// "%1" stands for the script's path and the number after it is a line in hooks.qs. Moving the code
// in that script means changing the numbers here.
void tst_ScriptEngine::scriptErrors_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("message");

    QTest::newRow("error object") << "fails" << "Error: hook failed (%1:18)";
    QTest::newRow("returned error object") << "returnsError" << "TypeError: returned, not thrown (%1:72)";
    QTest::newRow("thrown text") << "throwsText" << "plain text";
    // An empty thrown text is replaced, so that the message of an Error still says something.
    QTest::newRow("thrown empty text") << "throwsEmpty" << "Unknown error.";
}

void tst_ScriptEngine::scriptErrors()
{
    QFETCH(QString, method);
    QFETCH(QString, message);

    ScriptEngine engine;
    const QJSValue context = load(engine, QStringLiteral("hooks.qs"));
    // The guard is released after a failure: the same hook runs and fails again.
    for (int i = 0; i < 2; ++i) {
        try {
            engine.callScriptMethod(context, method);
            QFAIL("no error");
        } catch (const Error &error) {
            // The first round fills in the path and keeps the result, so in the second round there
            // is no marker left and arg() is not called again.
            if (message.contains(QLatin1String("%1")))
                message = message.arg(data(QStringLiteral("hooks.qs")));
            QCOMPARE(error.message(), message);
        }
    }
}

void tst_ScriptEngine::guardBuiltinFallback()
{
    ScriptEngine engine;
    Native native(&engine);
    hooksWithNative(engine, native);
    // The script's hook asks for the built-in behaviour of the same hook and is not entered again.
    QCOMPARE(native.call(QStringLiteral("createOperations")), QStringLiteral("script ops, builtin createOperations"));
    QCOMPARE(native.call(QStringLiteral("createOperations")), QStringLiteral("script ops, builtin createOperations"));
}

void tst_ScriptEngine::guardExactName()
{
    ScriptEngine engine;
    Native native(&engine);
    hooksWithNative(engine, native);
    // A nested hook whose name is a prefix of the running one is a different hook and runs.
    QCOMPARE(native.call(QStringLiteral("createOperationsForArchive")),
             QStringLiteral("archive, script ops, builtin createOperations"));
}

void tst_ScriptEngine::guardMutualRecursion()
{
    ScriptEngine engine;
    Native native(&engine);
    hooksWithNative(engine, native);
    // ping is in progress further down the stack, so the second ping gets the built-in answer.
    QCOMPARE(native.call(QStringLiteral("ping")), QStringLiteral("ping(pong(builtin ping))"));
    // Starting from the other end shows that neither name was left marked as running by the call
    // before.
    QCOMPARE(native.call(QStringLiteral("pong")), QStringLiteral("pong(ping(builtin pong))"));
}

void tst_ScriptEngine::guardPerObject()
{
    ScriptEngine engine;
    Native native(&engine);
    hooksWithNative(engine, native);
    const QJSValue other = load(engine, QStringLiteral("hooks.qs"));

    // While "createOperations" runs on one object, the same hook of another object is called.
    native.context = other;
    // The object loaded here runs its hook first. Its script asks native, whose context is the
    // other object, so that hook runs too. The other script asks native again, the context is
    // unchanged, and this time the guard answers. Guarding by method name alone would give just
    // one "script ops".
    QCOMPARE(engine.callScriptMethod(load(engine, QStringLiteral("hooks.qs")), QStringLiteral("createOperations"))
                 .toString(),
             QStringLiteral("script ops, script ops, builtin createOperations"));
}

void tst_ScriptEngine::runawayRecursion()
{
    ScriptEngine engine;
    const QJSValue context = load(engine, QStringLiteral("hooks.qs"));
    try {
        // The engine's own limit on call depth ends the recursion with a RangeError, which reaches
        // the caller as an Error like any other script failure.
        engine.callScriptMethod(context, QStringLiteral("runaway"));
        QFAIL("no error");
    } catch (const Error &error) {
        QVERIFY2(error.message().startsWith(QStringLiteral("RangeError")), qPrintable(error.message()));
    }
    // The engine has to remain usable after the overflow, so an ordinary call follows.
    QCOMPARE(engine.callScriptMethod(context, QStringLiteral("hello"), { QJSValue(1), QJSValue(2) }).toString(),
             QStringLiteral("hello 1 2"));
}

void tst_ScriptEngine::controlScript()
{
    PackageManagerCore core;
    ScriptEngine *engine = core.controlScriptEngine();
    const QJSValue controller = load(*engine, QStringLiteral("controller.qs"), QStringLiteral("Controller"));
    QVERIFY(controller.property(QStringLiteral("pages")).isArray());
    // Without a wizard the click does nothing and the callback completes.
    QCOMPARE(engine->callScriptMethod(controller, QStringLiteral("IntroductionPageCallback")).toString(),
             QStringLiteral("introduction"));
    // The constructor's name is part of the request: hooks.qs loads as a Component elsewhere in
    // these tests, but it has no Controller to offer.
    QVERIFY_EXCEPTION_THROWN(load(*engine, QStringLiteral("hooks.qs"), QStringLiteral("Controller")), Error);
}

void tst_ScriptEngine::installerComponents()
{
    PackageManagerCore core;
    auto *root = new Component(&core);
    root->setValue(QStringLiteral("Name"), QStringLiteral("root"));
    auto *child = new Component(&core);
    child->setValue(QStringLiteral("Name"), QStringLiteral("root.child"));
    // A virtual component has to appear in the script's list like the others.
    child->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
    root->appendComponent(child);
    core.appendRootComponent(root);

    ScriptEngine *engine = core.componentScriptEngine();
    const QJSValue context = load(*engine, QStringLiteral("hooks.qs"));
    // The list covers the tree and not just the root components, with the parent ahead of its
    // child.
    QCOMPARE(engine->callScriptMethod(context, QStringLiteral("installerComponents")).toString(),
             QStringLiteral("root,root.child"));
    QCOMPARE(engine->evaluate(QStringLiteral("installer.componentByName('root.child').name")).toString(),
             QStringLiteral("root.child"));
    QCOMPARE(engine->evaluate(QStringLiteral("installer.componentByName('root').value('Name')")).toString(),
             QStringLiteral("root"));
    // Null means that the core was asked and has no such component.
    QVERIFY(engine->evaluate(QStringLiteral("installer.componentByName('nothing')")).isNull());
    QVERIFY(engine->evaluate(QStringLiteral("installer.componentByName('root').findChild")).isCallable());
    // The script works on the C++ object itself and not on a copy, so the value can be read back
    // through root.
    engine->evaluate(QStringLiteral("installer.componentByName('root').setValue('Description', 'from script')"));
    QCOMPARE(root->value(QStringLiteral("Description")), QStringLiteral("from script"));
}

void tst_ScriptEngine::wrappedChildren()
{
    ScriptEngine engine;
    QObject root;
    root.setObjectName(QStringLiteral("root"));
    auto *a = new QObject(&root);
    a->setObjectName(QStringLiteral("a"));
    // The object between a and deep has no name, so deep is two levels below a. Finding it takes a
    // search through all levels that does not stop at unnamed objects.
    auto *deep = new QObject(new QObject(a));
    deep->setObjectName(QStringLiteral("deep"));
    auto *clash = new QObject(&root);
    clash->setObjectName(QStringLiteral("objectName"));
    // The tree is built and named before publishing, because named children become properties at
    // that moment.
    engine.addToGlobalObject(&root);

    QCOMPARE(engine.evaluate(QStringLiteral("root.findChild('deep').objectName")).toString(), QStringLiteral("deep"));
    // A child reached as a property has findChild() as well, so a search can start further down.
    QCOMPARE(engine.evaluate(QStringLiteral("root.a.findChild('deep').objectName")).toString(), QStringLiteral("deep"));
    // A failed search for one object gives null, while a failed search for several gives an empty
    // list, so scripts can read its length without a check.
    QVERIFY(engine.evaluate(QStringLiteral("root.findChild('none')")).isNull());
    QCOMPARE(engine.evaluate(QStringLiteral("root.findChildren('deep').length")).toInt(), 1);
    QCOMPARE(engine.evaluate(QStringLiteral("root.findChildren('none').length")).toInt(), 0);
    QCOMPARE(engine.evaluate(QStringLiteral("typeof root.a")).toString(), QStringLiteral("object"));
    // A child named like a property of its parent does not replace that property.
    QCOMPARE(engine.evaluate(QStringLiteral("root.objectName")).toString(), QStringLiteral("root"));
    QCOMPARE(root.objectName(), QStringLiteral("root"));
    // A null pointer becomes a script null and not a wrapper around nothing.
    QVERIFY(engine.newQObject(nullptr).isNull());
}

void tst_ScriptEngine::globalObjectPublishing()
{
    ScriptEngine engine;
    QObject page;
    // The object has no name yet, so there is nothing to publish it under. The call has to
    // tolerate that.
    engine.addToGlobalObject(&page);
    QCOMPARE(engine.evaluate(QStringLiteral("typeof Page")).toString(), QStringLiteral("undefined"));

    page.setObjectName(QStringLiteral("Page"));
    engine.addToGlobalObject(&page);
    QCOMPARE(engine.evaluate(QStringLiteral("Page.objectName")).toString(), QStringLiteral("Page"));
    // typeof on the missing child fixes the state before it is added, which gives the check after
    // the second publishing its meaning.
    QCOMPARE(engine.evaluate(QStringLiteral("typeof Page.widget")).toString(), QStringLiteral("undefined"));

    // Publishing again after a named child was added shows the child.
    auto *widget = new QObject(&page);
    widget->setObjectName(QStringLiteral("widget"));
    engine.addToGlobalObject(&page);
    QCOMPARE(engine.evaluate(QStringLiteral("Page.widget.objectName")).toString(), QStringLiteral("widget"));

    // Removal goes by the object's name, so the name must still be the one it was published under.
    engine.removeFromGlobalObject(&page);
    QCOMPARE(engine.evaluate(QStringLiteral("typeof Page")).toString(), QStringLiteral("undefined"));
    // A null pointer has to be accepted without effect.
    engine.removeFromGlobalObject(nullptr);
}

void tst_ScriptEngine::headlessGui_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");

    QTest::newRow("pageById") << "String(gui.pageById(Ovrin.Introduction))" << "undefined";
    QTest::newRow("pageByObjectName") << "String(gui.pageByObjectName('x'))" << "undefined";
    QTest::newRow("currentPageWidget") << "String(gui.currentPageWidget())" << "undefined";
    QTest::newRow("pageWidgetByObjectName") << "String(gui.pageWidgetByObjectName('x'))" << "undefined";
    QTest::newRow("getButton") << "String(gui.getButton(buttons.NextButton))" << "undefined";
    QTest::newRow("showProtocol") << "String(gui.showProtocol())" << "undefined";
    QTest::newRow("showTipLabel") << "String(gui.showTipLabel('tip', 1, 2))" << "undefined";
    // The brackets make an empty string visible in the result. An undefined value would show up as
    // "[undefined]".
    QTest::newRow("defaultButtonText") << "'[' + gui.defaultButtonText(buttons.NextButton) + ']'" << "[]";
    QTest::newRow("isButtonEnabled") << "gui.isButtonEnabled(buttons.NextButton)" << "false";
    QTest::newRow("windowFlags") << "gui.windowFlags()" << "0";
    // The final 'ok' becomes the result only if the calls before it ran without an error,
    // including both forms of clickButton().
    QTest::newRow("clickButton") << "gui.clickButton(buttons.NextButton); gui.clickButton(1, 10); 'ok'" << "ok";
    // The adjacent literals form one script, so a setter that is missing or throws fails the whole
    // row, with the error text as the reason.
    QTest::newRow("setters") << "gui.setStyleSheet('x'); gui.setWindowFlags(1); gui.showHeadTitle(true);"
                                " gui.showHeadTitle(true, 't'); gui.setButtonText(1, 'Go'); gui.setDragHeight(5);"
                                " gui.setSilent(true); gui.setModified(true); gui.useSettingsButton(true);"
                                " gui.showSettingsButton(true); gui.setSettingsButtonEnabled(true);"
                                " gui.cancelButtonClicked(); gui.reject(); gui.rejectWithoutPrompt();"
                                " gui.showFinishedPage(); gui.setTextItems(gui, ['a']); 'ok'"
                             << "ok";
    QTest::newRow("findChild of null") << "String(gui.findChild(null, 'x'))" << "null";
    QTest::newRow("findChildren of null") << "gui.findChildren(null, 'x').length" << "0";
}

void tst_ScriptEngine::headlessGui()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);

    PackageManagerCore core;
    // The core has been given no wizard, so the gui object has to answer from its defaults.
    const QJSValue result = core.controlScriptEngine()->evaluate(expression);
    QVERIFY2(!result.isError(), qPrintable(result.toString()));
    QCOMPARE(result.toString(), expected);
}

void tst_ScriptEngine::headlessStyleSheet()
{
    ScriptEngine engine;
    // The file is read without a wizard too; a missing one is the script's error.
    QVERIFY(!engine.evaluate(QStringLiteral("gui.setStyleSheetPath('%1')").arg(data(QStringLiteral("zero.qss"))))
                 .isError());
    // The failure to open the file reaches the script as an error value with the path in its text,
    // so a script could catch it.
    const QJSValue result = engine.evaluate(QStringLiteral("gui.setStyleSheetPath('/nonexistent/style.qss')"));
    QVERIFY(result.isError());
    QVERIFY2(result.toString().contains(QStringLiteral("Cannot open style sheet file at /nonexistent/style.qss: ")),
             qPrintable(result.toString()));
}

void tst_ScriptEngine::timers()
{
    ScriptEngine engine;
    Native native(&engine);
    // Published before the load, so that the name exists when the script and its timers use it.
    engine.addToGlobalObject(&native);
    const QJSValue context = load(engine, QStringLiteral("timers.qs"));
    QVERIFY(context.property(QStringLiteral("distinct")).toBool());
    // Timers need a running event loop. QTRY_COMPARE processes events until both calls have
    // arrived or its timeout ends the test.
    QTRY_COMPARE(native.fired.count(), 2);
    // Only the presence of each name is checked, so the test does not depend on the order in which
    // the timers fire.
    QVERIFY(native.fired.contains(QStringLiteral("first")));
    QVERIFY(native.fired.contains(QStringLiteral("second")));
    // Without a wizard the engine keeps them; nothing is left behind when it goes.
    QCOMPARE(engine.findChildren<QTimer *>().size(), 2);
}

// Runs the tests with a QCoreApplication, so no widget can be created and the headless answers
// above are the ones that apply.
QTEST_GUILESS_MAIN(tst_ScriptEngine)

#include "tst_scriptengine.moc"
