// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef PRODUCTBUILDER_H
#define PRODUCTBUILDER_H

#include "lib7z_create.h"

#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// A component's entry.xml, read and checked: a "PackageUpdate" element with a Name that is the
// folder's name, a Version (both plain names: letters, digits, ".", "_", "-"), a ReleaseDate,
// and none of the elements the builder writes itself. Throws Ovrin::Error naming path.
struct ComponentEntry
{
    QString name;
    QString version;
    QDomElement element;
};
ComponentEntry readComponentEntry(const QByteArray &xml, const QString &path, const QString &folderName);

// Builds the installers of a product and its repository from the product's directory:
//
//   installer-config/config.xml   the installer configuration, with the files it names
//   components/<name>/entry.xml   the component's entry of the repository index (a
//                                 "PackageUpdate" element: Name, Version, ReleaseDate, ...)
//   components/<name>/files/      what the component installs, packed into its archive
//   components/<name>/...         everything else: the component's metadata (scripts, licences)
//   update/<name>/                an update of a component, laid out the same way, that only
//                                 the repository offers
//
// and writes below the output directory, each replacing an earlier one:
//
//   offline/<Name>.app            an installer that holds every component's archive
//   online/<Name>.app             an installer whose configuration names the repository
//   repository/                   the repository: index, metadata archives, archives and their
//                                 SHA-1 files, the updates applied
//
// Every failure throws Ovrin::Error.
class ProductBuilder
{
public:
    struct Options
    {
        QString productDirectory;
        QString outputDirectory;
        // The program that every installer runs.
        QString program;
        // The name of the installers' bundles and programs; empty: the configured Name, without
        // the characters a file name should not have, followed by "Installer".
        QString installerName;
        // Where the online installer and its maintenance tool find the repository.
        QUrl repositoryUrl;
        bool withUpdate = true;
        Lib7z::Compression compression = Lib7z::Compression::Normal;
    };

    explicit ProductBuilder(const Options &options);

    void build();

    // What build() wrote, one line each.
    QStringList report() const { return m_report; }

private:
    struct Component
    {
        QString name;
        QString version;
        QString directory;
        QDomElement entry;
        // Filled while building.
        QString archive;
        qint64 uncompressedSize = 0;
    };

    void readConfiguration();
    QList<Component> readComponents(const QString &directory) const;
    void packComponent(Component *component, const QString &workDirectory) const;
    void writeMetadata(const Component &component, const QString &directory) const;
    QByteArray configurationFor(const QUrl &repository) const;
    void writeInstaller(const QString &bundle, const QString &metaDirectory,
                        const QList<Component> &embedded) const;
    void writeRepository(const QString &directory, const QList<Component> &components,
                         const QString &workDirectory) const;
    QByteArray index(const QList<Component> &components, bool online,
                     const QHash<QString, QByteArray> &metaSha1 = {}) const;

    Options m_options;
    QString m_name;
    QString m_productName;
    QString m_productVersion;
    QDomDocument m_configuration;
    QStringList m_report;
};

#endif // PRODUCTBUILDER_H
