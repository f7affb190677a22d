// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef RIVOUPDATER_UPDATEOPERATION_H
#define RIVOUPDATER_UPDATEOPERATION_H

#include <QCoreApplication>
#include <QDomDocument>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace Ovrin {
class PackageManagerCore;
}

namespace RivoUpdater {

// One undoable step of an installation: a registered name, text arguments and stored values.
// Failures are reported through error() and errorString(), never thrown.
class UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(UpdateOperation)
    Q_DISABLE_COPY(UpdateOperation)

public:
    enum Error { NoError = 0, InvalidArguments = 1, OperationFailed = 128 };

    explicit UpdateOperation(Ovrin::PackageManagerCore *core);
    // Hands the files registered for delayed deletion to the engine, when there is one.
    virtual ~UpdateOperation();

    virtual void backup() = 0;
    virtual bool performOperation() = 0;
    virtual bool undoOperation() = 0;
    virtual bool testOperation() = 0;

    // The arguments and stored values, with the target directory replaced by a placeholder.
    virtual QDomDocument toXml() const;
    // False, with a warning and nothing changed, when the text is not well-formed XML.
    virtual bool fromXml(const QString &xml);
    // Replaces arguments and values; placeholders become the directory that holds the
    // running program (or the bundle it sits in).
    virtual bool fromXml(const QDomDocument &doc);

    QString name() const;
    QStringList arguments() const;
    void setArguments(const QStringList &arguments);
    void clear();
    QString operationCommand() const;

    bool hasValue(const QString &key) const;
    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void clearValue(const QString &key);

    int error() const;
    QString errorString() const;

    // The rest of the first argument that starts with key=, or the default.
    QString argumentKeyValue(const QString &key, const QString &defaultValue = QString()) const;

    QStringList filesForDelayedDeletion() const;
    // Removes the file, or moves it to the temporary directory and registers it for
    // deletion at a later start. The operation's own error is left alone.
    bool deleteFileNowOrLater(const QString &file, QString *errorString = nullptr);

    Ovrin::PackageManagerCore *packageManager() const;

protected:
    void setName(const QString &name);
    // The text is replaced only when it is not null.
    void setError(int error, const QString &errorString = QString());
    void setErrorString(const QString &errorString);

    // Sets InvalidArguments and its text unless minimum <= count <= maximum.
    bool checkArgumentCount(int minimum, int maximum, const QString &description = QString());
    bool checkArgumentCount(int count);

    void registerForDelayedDeletion(const QStringList &files);

private:
    QString m_name;
    QStringList m_arguments;
    QString m_errorString;
    int m_error;
    QVariantMap m_values;
    QStringList m_delayedDeletionFiles;
    Ovrin::PackageManagerCore *m_core;
};

// The document's text as QDomDocument::toString(1) writes it under a UTF-8 locale, without that
// function's codec check of every character: the form the data file stores an operation in.
QString documentText(const QDomDocument &document);

} // namespace RivoUpdater

Q_DECLARE_INTERFACE(RivoUpdater::UpdateOperation, "Operation")

#endif // RIVOUPDATER_UPDATEOPERATION_H
