// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commandlineparser.h"

#include "commandlineoptions.h"
#include "globals.h"

#include <QCommandLineOption>

namespace {

// Fills a Qt command-line parser with the program's options and turns "key=value" arguments into a
// hash. The constructor registers everything, so an object is ready for parse() at once, and the
// queries are meaningful only after that call. This helper builds most of the options: an empty
// value name makes a plain switch, any other makes an option that takes a value. Splitting a value
// that is itself a comma-separated list is left to whoever reads it.
QCommandLineOption option(const char *name, const char *description, const char *valueName = "")
{
    return QCommandLineOption(QLatin1String(name), QLatin1String(description), QLatin1String(valueName));
}

} // namespace

CommandLineParser::CommandLineParser()
{
    using namespace CommandLineOptions;

    // Assembled at run time because the category list comes from a function; as a QString it
    // cannot go through option(), which takes character arrays.
    const QString loggingRules
        = QLatin1String(
              "Enables logging according to passed rules. Comma separated logging rules have the following "
              "syntax: loggingCategory=true/false. Passing empty logging rules enables all logging "
              "categories. "
              "The following rules enable a single category: kvn.*=false,kvn.category=true The following "
              "logging categories are available:\n")
        + Ovrin::loggingCategories().join(QLatin1Char('\n'));

    // Registers -h and --help. The class calls parse() rather than process(), so Qt neither prints
    // the help nor exits; the caller has to query the option and act.
    m_parser.addHelpOption();
    // Added by hand, because Qt's addVersionOption() would also claim -v, which belongs to the
    // verbose option here.
    m_parser.addOption(option(Version, "Displays version information."));
    m_parser.addOption(option(FrameworkVersion, "Displays the version of the Korvane."));
    m_parser.addOption(QCommandLineOption({QLatin1String(VerboseShort), QLatin1String(VerboseLong)},
                                          QLatin1String("Verbose mode. Prints out more information.")));
    m_parser.addOption(
        option(Proxy, "Use system proxy on Windows and Linux. This option has no effect on OS X."));
    // The value name "file" makes the parser take a value, as in "--script=a.qs" or "--script
    // a.qs".
    m_parser.addOption(option(Script, "Execute the script given as argument.", "file"));
    m_parser.addOption(option(CheckUpdates, "Check for updates and return an XML description."));
    m_parser.addOption(option(Updater, "Start application in updater mode."));
    m_parser.addOption(option(ManagePackages, "Start application in package manager mode."));
    m_parser.addOption(
        option(NoForceInstallation, "Allow deselecting components that are marked as forced."));
    m_parser.addOption(
        option(ShowVirtualComponents, "Show virtual components in installer and package manager."));
    m_parser.addOption(QCommandLineOption(QLatin1String(LoggingRules), loggingRules, QLatin1String("rules")));
    m_parser.addOption(
        option(CreateLocalRepository,
               "Create a local repository inside the installation directory. This option has no "
               "effect on online installers."));
    // "URI,..." is only the label in the help text. The value arrives as one string with its
    // commas still in it.
    m_parser.addOption(option(AddRepository,
                              "Add a local or remote repository to the list of user defined repositories.",
                              "URI,..."));
    m_parser.addOption(option(
        AddTmpRepository, "Add a local or remote repository to the list of temporary available repositories.",
        "URI,..."));
    m_parser.addOption(
        option(SetTmpRepository,
               "Set a local or remote repository as temporary repository, it is the only one used "
               "during fetch.\nNote: URI must be prefixed with the protocol, i.e. file:///, "
               "https://, http:// or ftp://.",
               "URI,..."));
    // The key travels in a file, never on the command line, where every local user can read it.
    m_parser.addOption(
        option(StartServer,
               "Starts the application as headless process waiting for commands to execute. Mode "
               "can be DEBUG or PRODUCTION. The key is read from keyfile, a file of mode 0600 owned "
               "by the caller or root in a directory of mode 0700, which the server deletes after "
               "reading it. DEBUG mode exists in debug builds only and is refused for root. In "
               "DEBUG mode, the option values can be omitted.Note: The server will not shutdown on "
               "his own, you need to quit the process by hand.",
               "mode,socketname,keyfile"));
    // Both parts come as one value, such as "name,path", and not as two separate arguments.
    m_parser.addOption(
        option(StartClient,
               "Starts the application to debug the client-server communication. The key is read "
               "from keyfile, a file of mode 0600 owned by the caller or root in a directory of mode "
               "0700. If a value is omitted, the client will use a default instead. Note: The server "
               "process is not started by the client application in that case, you need to start it "
               "on your own.",
               "socketname,keyfile"));
    m_parser.addOption(
        option(InstallCompressedRepository,
               "Installs ZPAK or 7z file. The ZPAK (Board Support Package) file must be a .7z file "
               "which contains a valid repository.",
               "URI,..."));
    m_parser.addOption(option(SilentUpdate, "Updates all packages silently."));
    // The arguments are parsed before an application object exists, so Qt has not yet taken this
    // one out. Without the entry it would count as unknown and its value as a positional argument.
    m_parser.addOption(option(Platform, "Use the specified platform plugin.", "plugin"));
    // Affects the help text only: the parser does not check that positional arguments have this
    // form.
    m_parser.addPositionalArgument(QLatin1String(KeyValue), QLatin1String("Key Value pair to be set."),
                                   QString());
    m_parser.addOption(option(UrlQuery, "url query to be set.", "queryString"));
}

// Works on the last parsed arguments and gives an empty hash if none of them fits.
QHash<QString, QString> CommandLineParser::keyValueParameters() const
{
    QHash<QString, QString> parameters;
    const QStringList arguments = m_parser.positionalArguments();
    for (const QString &argument : arguments) {
        // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
        const int separator = argument.indexOf(QLatin1Char('='));
        // An index of 0 counts too, so "=x" is stored under an empty key and "a=" with an empty
        // value. An argument without "=" is skipped without a message.
        if (separator >= 0)
            parameters.insert(argument.left(separator), argument.mid(separator + 1));
    }
    return parameters;
}
