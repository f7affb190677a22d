// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef COMMANDLINEPARSER_H
#define COMMANDLINEPARSER_H

#include <QCommandLineParser>
#include <QHash>
#include <QStringList>

// The program's one option table. Every reader of the command line builds its own.
class CommandLineParser
{
    Q_DISABLE_COPY(CommandLineParser)

public:
    CommandLineParser();

    bool parse(const QStringList &arguments) { return m_parser.parse(arguments); }
    bool isSet(const QString &option) const { return m_parser.isSet(option); }
    QString value(const QString &option) const { return m_parser.value(option); }
    QStringList positionalArguments() const { return m_parser.positionalArguments(); }
    QStringList unknownOptionNames() const { return m_parser.unknownOptionNames(); }
    QString helpText() const { return m_parser.helpText(); }

    // Each positional argument that holds a "=": the text before the first "=" as key,
    // everything after it as value. A later key replaces an earlier one.
    QHash<QString, QString> keyValueParameters() const;

private:
    QCommandLineParser m_parser;
};

#endif // COMMANDLINEPARSER_H
