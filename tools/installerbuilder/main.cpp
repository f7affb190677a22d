// SPDX-License-Identifier: LGPL-2.1-or-later
// Builds the offline and the online installer of a product and its repository.
#include "errors.h"
#include "lib7z_facade.h"
#include "productbuilder.h"
#include "utils.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <iostream>

namespace {

// Turns the command line into ProductBuilder::Options, runs the build and prints its report.
// Arguments are checked before any work starts; a refused argument and an Ovrin::Error from the
// build both end in fail(), which gives a message on stderr and exit code 1. The path computed
// here is only the default for --program, and it needs the application object, so main() creates
// that first.
QString defaultProgram()
{
    // The program of the same build, beside which CMake puts this tool.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                           + QStringLiteral(OVRIN_BUILDER_DEFAULT_PROGRAM));
}

// The match is exact and case-sensitive, so "Ultra" is refused. On false, level keeps its earlier
// value.
bool compressionFromName(const QString &name, Lib7z::Compression *level)
{
    static const QList<QPair<QString, Lib7z::Compression>> levels {
        {QStringLiteral("store"), Lib7z::Compression::Store},
        {QStringLiteral("fastest"), Lib7z::Compression::Fastest},
        {QStringLiteral("fast"), Lib7z::Compression::Fast},
        {QStringLiteral("normal"), Lib7z::Compression::Normal},
        {QStringLiteral("maximum"), Lib7z::Compression::Maximum},
        {QStringLiteral("ultra"), Lib7z::Compression::Ultra}};
    for (const auto &entry : levels) {
        if (entry.first == name) {
            *level = entry.second;
            return true;
        }
    }
    return false;
}

int fail(const QString &message)
{
    // Named in full because argument-dependent lookup would not search namespace Ovrin for a std
    // stream and a QString.
    Ovrin::operator<<(std::cerr, QStringLiteral("installerbuilder: ") + message) << std::endl;
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("installerbuilder"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes from a product directory (installer-config/, components/, update/) an offline "
        "installer (archives inside), an online installer (the repository URL in its configuration) "
        "and the repository, as offline/, online/ and repository/ below the output directory."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("product"), QStringLiteral("The product directory."));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("The output directory."));
    const QCommandLineOption repository(QStringLiteral("repository-url"),
                                        QStringLiteral("Where the online installer finds the repository "
                                                       "(the URL of the output's repository/ once served)."),
                                        QStringLiteral("url"));
    // The default appears twice: in native form in the help text, and as the value that
    // parser.value() returns when the option is absent.
    const QCommandLineOption program(QStringLiteral("program"),
                                     QStringLiteral("The program the installers run (default: %1).")
                                         .arg(QDir::toNativeSeparators(defaultProgram())),
                                     QStringLiteral("file"), defaultProgram());
    // Has no default value: an absent option gives an empty string, and the builder then derives
    // the name from the configuration.
    const QCommandLineOption name(QStringLiteral("name"),
                                  QStringLiteral("The name of the installers' bundles and programs "
                                                 "(default: the configured Name and \"Installer\")."),
                                  QStringLiteral("name"));
    const QCommandLineOption withoutUpdate(
        QStringLiteral("without-update"),
        QStringLiteral("Leave the product's update out of the repository."));
    const QCommandLineOption compression(QStringLiteral("compression"),
                                         QStringLiteral("The archives' compression: store, fastest, fast, "
                                                        "normal (default), maximum or ultra."),
                                         QStringLiteral("level"), QStringLiteral("normal"));
    parser.addOptions({repository, program, name, withoutUpdate, compression});
    // Ends the program itself for --help, an unknown option or a missing option value, so the code
    // below sees only a well-formed command line.
    parser.process(application);

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2)
        return fail(QStringLiteral("a product directory and an output directory are needed (see --help)."));
    if (!parser.isSet(repository))
        return fail(QStringLiteral("--repository-url is needed: the online installer names the repository."));

    ProductBuilder::Options options;
    // absoluteFilePath() does not need the path to exist, so the output directory may be new;
    // build() creates it.
    options.productDirectory = QFileInfo(positional.at(0)).absoluteFilePath();
    options.outputDirectory = QFileInfo(positional.at(1)).absoluteFilePath();
    options.program = parser.value(program);
    options.installerName = parser.value(name);
    // Strict mode turns a malformed URL into an invalid one instead of repairing it, and build()
    // then refuses it.
    options.repositoryUrl = QUrl(parser.value(repository), QUrl::StrictMode);
    options.withUpdate = !parser.isSet(withoutUpdate);
    if (!compressionFromName(parser.value(compression), &options.compression))
        return fail(QStringLiteral("unknown compression \"%1\".").arg(parser.value(compression)));
    if (!QFileInfo(options.productDirectory).isDir())
        return fail(
            QStringLiteral("%1 is not a directory.").arg(QDir::toNativeSeparators(options.productDirectory)));

    try {
        // Comes ahead of build(), which packs through Lib7z::createArchive().
        Lib7z::initSevenZ();
        ProductBuilder builder(options);
        builder.build();
        for (const QString &line : builder.report())
            Ovrin::operator<<(std::cout, line) << std::endl;
    } catch (const Ovrin::Error &error) {
        // By the time the message is printed, unwinding has left build() and destroyed its
        // temporary work directory object.
        return fail(error.message());
    }
    return 0;
}
