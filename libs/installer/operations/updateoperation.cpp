// SPDX-License-Identifier: LGPL-2.1-or-later
#include "updateoperation.h"

#include "fileutils.h"
#include "packagemanagercore.h"
#include "variantstream.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <climits>
#include <mutex>

namespace RivoUpdater {

namespace {

// Base of the operations: it holds the name, arguments, error state and a map of named values in
// which subclasses keep what their undo needs. toXml saves arguments and values, with the
// installation directory replaced by a placeholder, and fromXml reads them back with the present
// directory in its place, so an installation can be moved between the two. The helpers here do the
// parsing, the encoding of values and a fast way to write the document as text. This key holds the
// pointer to the core, which is never saved.
const QLatin1String scInstaller("installer");
const QLatin1String scPlaceholder("@RELOCATABLE_PATH@");

// Builds the document by hand: the toolkit's own parsers drop text that is only white space,
// which would turn an argument such as " " into an empty one.
bool parseDocument(QXmlStreamReader *reader, QDomDocument *doc)
{
    QDomElement current; // null at document level
    while (!reader->atEnd()) {
        switch (reader->readNext()) {
        case QXmlStreamReader::StartElement: {
            QDomElement element = doc->createElement(reader->name().toString());
            const QXmlStreamAttributes attributes = reader->attributes();
            for (const QXmlStreamAttribute &attribute : attributes)
                element.setAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
            if (current.isNull())
                doc->appendChild(element);
            else
                current.appendChild(element);
            current = element;
            break;
        }
        case QXmlStreamReader::EndElement:
            // At the end of the root element the parent is the document, which is no element, so
            // current becomes null again.
            current = current.parentNode().toElement();
            break;
        case QXmlStreamReader::Characters:
            // Text outside the root has no element to belong to and is skipped.
            if (!current.isNull())
                current.appendChild(doc->createTextNode(reader->text().toString()));
            break;
        default:
            break;
        }
    }
    return !reader->hasError() && !doc->documentElement().isNull();
}

void registerCoreMetaType()
{
    // Operations may be constructed in several threads; the flag makes the registration happen
    // once, and the others wait for it.
    static std::once_flag once;
    std::call_once(once,
                   [] { qRegisterMetaType<Ovrin::PackageManagerCore *>("Ovrin::PackageManagerCore*"); });
}

QString variantToBase64(const QVariant &variant)
{
    QByteArray data;
    {
        // Both directions use the stream's default format version, so a version set here must also
        // be set in variantFromBase64().
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream << variant;
    }
    return QString::fromLatin1(data.toBase64());
}

// Values that are not safe to stream in come back invalid.
QVariant variantFromBase64(const QString &text)
{
    const QByteArray data = QByteArray::fromBase64(text.toLatin1());
    // The check sees the raw bytes before anything is streamed, as reading a variant already
    // creates an object of the type the data names.
    if (!Ovrin::isSafeStreamedVariant(data))
        return QVariant();
    QDataStream stream(data);
    QVariant variant;
    stream >> variant;
    return variant;
}

// XML cannot hold control characters (but tab and line breaks), U+FFFE, U+FFFF or unpaired
// surrogates, not even as references: they become U+FFFD, so that the document reads back.
QString xmlText(const QString &text)
{
    QString result = text;
    for (int i = 0; i < result.size(); ++i) {
        const ushort c = result.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < result.size() && result.at(i + 1).isLowSurrogate()) {
            // Steps over the low half as well, which would otherwise be taken for an unpaired
            // surrogate and replaced.
            ++i;
            continue;
        }
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xfffe || c == 0xffff
            || QChar::isSurrogate(c)) {
            result[i] = QChar::ReplacementCharacter;
        }
    }
    return result;
}

// Appends text with the escapes the toolkit's DOM writes: in attributes also quotes, tabs and
// line breaks, in text a carriage return, which a reader would otherwise turn into a line feed.
void appendEscaped(QString *out, const QString &text, bool attribute)
{
    const QChar *begin = text.constData();
    const int size = text.size();
    // Runs of characters that need nothing go in at once.
    int plain = 0;
    // Copies the characters from plain up to, but not including, end. For "a<b" the '<' at index 1
    // flushes "a", the escape follows, plain becomes 2, and the last flush adds "b".
    const auto flush = [&](int end) {
        if (end > plain)
            out->append(begin + plain, end - plain);
    };
    for (int i = 0; i < size; ++i) {
        const ushort c = begin[i].unicode();
        // Stays empty for a character that needs no escape, which then simply remains part of the
        // current run.
        QLatin1String escape;
        switch (c) {
        case '<':
            escape = QLatin1String("&lt;");
            break;
        case '&':
            escape = QLatin1String("&amp;");
            break;
        case '"':
            if (attribute)
                escape = QLatin1String("&quot;");
            break;
        case '>':
            // As the toolkit writes it: only the end of a CDATA marker, "]]>".
            if (i >= 2 && begin[i - 1] == QLatin1Char(']') && begin[i - 2] == QLatin1Char(']'))
                escape = QLatin1String("&gt;");
            break;
        case '\t':
            if (attribute)
                escape = QLatin1String("&#x9;");
            break;
        case '\n':
            if (attribute)
                escape = QLatin1String("&#xa;");
            break;
        case '\r':
            escape = QLatin1String("&#xd;");
            break;
        default:
            // A surrogate pair stays as it is; one without its partner cannot be encoded and
            // becomes a reference, as the toolkit writes it.
            if (QChar::isHighSurrogate(c) && i + 1 < size && begin[i + 1].isLowSurrogate()) {
                // The low half is skipped and both halves stay in the run. The continue acts on
                // the loop, as a switch has none of its own.
                ++i;
                continue;
            }
            if (QChar::isSurrogate(c)) {
                flush(i);
                out->append(QLatin1String("&#x") + QString::number(c, 16) + QLatin1Char(';'));
                plain = i + 1;
            }
            continue;
        }
        if (escape.size() == 0)
            continue;
        flush(i);
        out->append(escape);
        plain = i + 1;
    }
    flush(size);
}

// False for what the fast writer does not handle (namespaces, other kinds of nodes).
bool appendElement(QString *out, const QDomElement &element, int depth)
{
    // On failure the text may already be partly written, so the caller has to throw it away.
    if (!element.namespaceURI().isNull())
        return false;
    const QDomNode previous = element.previousSibling();
    // White space next to text would become part of the content, so indentation goes in only where
    // no text precedes. A first child has no previous sibling, whose null node is not a text node,
    // and is indented.
    if (!(previous.nodeType() == QDomNode::TextNode))
        out->append(QString(depth, QLatin1Char(' ')));
    const QString name = element.tagName();
    out->append(QLatin1Char('<') + name);
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.length(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        if (!attribute.namespaceURI().isNull())
            return false;
        out->append(QLatin1Char(' ') + attribute.name() + QLatin1String("=\""));
        appendEscaped(out, attribute.value(), true);
        out->append(QLatin1Char('"'));
    }
    if (element.hasChildNodes()) {
        out->append(QLatin1Char('>'));
        // An element that starts with text stays on one line, as in "<argument>x</argument>", so
        // its text reads back unchanged. With an element as first child, a new line starts
        // instead.
        if (element.firstChild().nodeType() != QDomNode::TextNode)
            out->append(QLatin1Char('\n'));
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (child.nodeType() == QDomNode::TextNode)
                appendEscaped(out, child.nodeValue(), false);
            else if (!child.isElement() || !appendElement(out, child.toElement(), depth + 1))
                return false;
        }
        if (element.lastChild().nodeType() != QDomNode::TextNode)
            out->append(QString(depth, QLatin1Char(' ')));
        out->append(QLatin1String("</") + name + QLatin1Char('>'));
    } else {
        out->append(QLatin1String("/>"));
    }
    if (element.nextSibling().nodeType() != QDomNode::TextNode)
        out->append(QLatin1Char('\n'));
    return true;
}

// Where a moved installation now lives: the directory that holds the running program, or
// the one that holds the bundle the program sits in.
QString relocationDirectory()
{
    return Ovrin::PackageManagerCore::maintenanceDirectory();
}

} // namespace

// The pointer is kept twice: as a member for packageManager() and as a value for code that looks
// it up by key. fromXml() clears the values, but the member stays.
UpdateOperation::UpdateOperation(Ovrin::PackageManagerCore *core) : m_error(NoError), m_core(core)
{
    registerCoreMetaType();
    m_values.insert(scInstaller, QVariant::fromValue(core));
}

UpdateOperation::~UpdateOperation()
{
    // Files that could not be deleted are handed to the core only now, at the end of the object;
    // without a core the list is dropped.
    if (m_core)
        m_core->addFilesForDelayedDeletion(m_delayedDeletionFiles);
}

QString UpdateOperation::name() const
{
    return m_name;
}

void UpdateOperation::setName(const QString &name)
{
    m_name = name;
}

QStringList UpdateOperation::arguments() const
{
    return m_arguments;
}

void UpdateOperation::setArguments(const QStringList &arguments)
{
    m_arguments = arguments;
}

void UpdateOperation::clear()
{
    // Values and the error state are kept.
    m_arguments.clear();
}

QString UpdateOperation::operationCommand() const
{
    // Passing both strings to one arg() call fills the places in a single pass, so a "%1" inside
    // an argument is left as it is. Arguments are not quoted, so one with spaces looks like
    // several.
    return QString::fromLatin1("%1 %2").arg(m_name, m_arguments.join(QLatin1Char(' ')));
}

bool UpdateOperation::hasValue(const QString &key) const
{
    return m_values.contains(key);
}

QVariant UpdateOperation::value(const QString &key) const
{
    // An unknown key gives an invalid variant, which reads as false or as an empty string;
    // hasValue() tells it from a stored value.
    return m_values.value(key);
}

void UpdateOperation::setValue(const QString &key, const QVariant &value)
{
    m_values.insert(key, value);
}

void UpdateOperation::clearValue(const QString &key)
{
    m_values.remove(key);
}

int UpdateOperation::error() const
{
    return m_error;
}

QString UpdateOperation::errorString() const
{
    return m_errorString;
}

void UpdateOperation::setError(int error, const QString &errorString)
{
    // The code is always replaced, but a null text keeps the earlier message. An empty text that
    // is not null does replace it.
    m_error = error;
    if (!errorString.isNull())
        m_errorString = errorString;
}

void UpdateOperation::setErrorString(const QString &errorString)
{
    m_errorString = errorString;
}

// Both limits are inclusive, and INT_MAX stands for no upper limit. The order of the cases sets
// the wording: 2 and 2 give "exactly 2", 1 and 2 give "1 or 2", but 0 and 1 give "not more than
// 1", because a minimum of 0 is tested earlier.
bool UpdateOperation::checkArgumentCount(int minimum, int maximum, const QString &description)
{
    const int count = m_arguments.count();
    if (count >= minimum && count <= maximum)
        return true;

    QString expected;
    if (minimum == maximum)
        expected = tr("exactly %1").arg(minimum);
    else if (maximum == INT_MAX)
        expected = tr("at least %1").arg(minimum);
    else if (minimum == 0)
        expected = tr("not more than %1").arg(maximum);
    else if (maximum == minimum + 1)
        expected = tr("%1 or %2").arg(minimum).arg(maximum);
    else
        expected = tr("%1 to %2").arg(minimum).arg(maximum);

    if (description.isEmpty()) {
        setError(InvalidArguments,
                 tr("Invalid arguments in %1: %n arguments given, %2 arguments expected.", nullptr, count)
                     .arg(m_name, expected));
    } else {
        setError(InvalidArguments,
                 tr("Invalid arguments in %1: %n arguments given, %2 arguments expected in the form: %3.",
                    nullptr, count)
                     .arg(m_name, expected, description));
    }
    return false;
}

bool UpdateOperation::checkArgumentCount(int count)
{
    return checkArgumentCount(count, count);
}

QString UpdateOperation::argumentKeyValue(const QString &key, const QString &defaultValue) const
{
    // The "=" belongs to the prefix, so the key "path" does not match "pathname=x". All that
    // follows the first "=" is the value: "value=a=b" yields "a=b".
    const QString prefix = key + QLatin1Char('=');
    const auto hasPrefix = [&prefix](const QString &argument) { return argument.startsWith(prefix); };

    const auto first = std::find_if(m_arguments.cbegin(), m_arguments.cend(), hasPrefix);
    if (first == m_arguments.cend())
        return defaultValue;

    // A repeated key is no error: the first one wins and a warning is logged.
    if (std::find_if(first + 1, m_arguments.cend(), hasPrefix) != m_arguments.cend()) {
        qWarning().nospace() << "There are multiple keys in the arguments calling " << m_name << ". "
                             << "Only the first found " << key
                             << " is used: " << m_arguments.join(QLatin1String("; "));
    }
    return first->mid(prefix.size());
}

QStringList UpdateOperation::filesForDelayedDeletion() const
{
    return m_delayedDeletionFiles;
}

void UpdateOperation::registerForDelayedDeletion(const QStringList &files)
{
    m_delayedDeletionFiles.append(files);
}

bool UpdateOperation::deleteFileNowOrLater(const QString &file, QString *errorString)
{
    if (file.isEmpty())
        return true;

    QFile existing(file);
    // Removing a file that is not there fails as well, yet the goal is reached, so this counts as
    // success.
    if (existing.remove() || !existing.exists())
        return true;

    // Files in use cannot always be removed, but they can be moved out of the way.
    QString newName;
    {
        // Serves only to find a unique name in the temporary directory. The file is removed again
        // because rename() would refuse a target that exists.
        QTemporaryFile temporary(QDir::tempPath() + QLatin1Char('/') + QFileInfo(file).fileName());
        if (temporary.open()) {
            newName = temporary.fileName();
            temporary.close();
            temporary.remove();
        }
    }

    // Without a free name the error text of the failed removal is the one that explains.
    if (!newName.isEmpty() && existing.rename(newName)) {
        // The file now lives under the new name, so that is the one to delete later.
        registerForDelayedDeletion(QStringList(newName));
        return true;
    }

    if (errorString) {
        *errorString = tr("Renaming file \"%1\" to \"%2\" failed: %3")
                           .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(newName),
                                existing.errorString());
    }
    return false;
}

Ovrin::PackageManagerCore *UpdateOperation::packageManager() const
{
    return m_core;
}

QDomDocument UpdateOperation::toXml() const
{
    const QString target = m_core ? m_core->value(QStringLiteral("TargetDir")) : QString();

    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("operation"));
    doc.appendChild(root);

    QDomElement arguments = doc.createElement(QStringLiteral("arguments"));
    for (const QString &argument : m_arguments) {
        QDomElement element = doc.createElement(QStringLiteral("argument"));
        // The placeholder goes in before the text is made fit for XML; fromXml() puts the current
        // directory in its place.
        element.appendChild(doc.createTextNode(xmlText(Ovrin::replacePath(argument, target, scPlaceholder))));
        arguments.appendChild(element);
    }
    root.appendChild(arguments);

    if (m_values.isEmpty())
        return doc;

    QDomElement values = doc.createElement(QStringLiteral("values"));
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        // A pointer has no meaning in another process.
        if (it.key() == scInstaller)
            continue;

        const QVariant &variant = it.value();
        QString text;
        // Lists are tested before the conversion to a string, because a string list with one entry
        // also converts to a string and would be saved as plain text, while fromXml() expects
        // encoded data for that type.
        if (variant.userType() == QMetaType::QStringList)
            text = variantToBase64(Ovrin::replacePaths(variant.toStringList(), target, scPlaceholder));
        else if (variant.userType() == QMetaType::QVariantList)
            text = variantToBase64(variant);
        else if (variant.canConvert<QString>())
            text = Ovrin::replacePath(variant.toString(), target, scPlaceholder);
        else
            text = variantToBase64(variant);

        QDomElement element = doc.createElement(QStringLiteral("value"));
        element.setAttribute(QStringLiteral("name"), xmlText(it.key()));
        // fromXml() uses the type name to choose between plain text and encoded data.
        element.setAttribute(QStringLiteral("type"), QLatin1String(variant.typeName()));
        element.appendChild(doc.createTextNode(xmlText(text)));
        values.appendChild(element);
    }
    root.appendChild(values);
    return doc;
}

bool UpdateOperation::fromXml(const QString &xml)
{
    QDomDocument doc;
    QXmlStreamReader reader(xml);
    // A failure leaves the arguments and values of the object as they were.
    if (!parseDocument(&reader, &doc)) {
        qWarning() << "Error parsing xml error=" << reader.errorString() << "line=" << reader.lineNumber()
                   << "column=" << reader.columnNumber();
        return false;
    }
    return fromXml(doc);
}

bool UpdateOperation::fromXml(const QDomDocument &doc)
{
    const QString target = relocationDirectory();
    const QDomElement root = doc.documentElement();

    QStringList arguments;
    const QDomElement argumentsElement = root.firstChildElement(QStringLiteral("arguments"));
    // Without an "arguments" element this starts with a null element, so the loop does not run and
    // the list ends up empty.
    for (QDomElement element = argumentsElement.firstChildElement(QStringLiteral("argument"));
         !element.isNull(); element = element.nextSiblingElement(QStringLiteral("argument"))) {
        arguments.append(Ovrin::replacePath(element.text(), scPlaceholder, target));
    }
    m_arguments = arguments;

    m_values.clear();
    const QDomElement valuesElement = root.firstChildElement(QStringLiteral("values"));
    for (QDomElement element = valuesElement.firstChildElement(QStringLiteral("value")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("value"))) {
        const QString name = element.attribute(QStringLiteral("name"));
        const QString text = element.text();
        const int type = QMetaType::type(element.attribute(QStringLiteral("type")).toLatin1().constData());

        QVariant variant(text);
        // The conversion is a trial: text such as "true" for a bool passes and takes the lower
        // branch, while text that does not convert is taken as encoded data. Lists must skip the
        // trial, as any string converts to a list with one entry, here the encoded text itself.
        if (type == QMetaType::QStringList || type == QMetaType::QVariantList || !variant.convert(type)) {
            variant = variantFromBase64(text);
            if (variant.userType() == QMetaType::QStringList)
                variant = Ovrin::replacePaths(variant.toStringList(), scPlaceholder, target);
        } else {
            // The trial has already changed the variant, so it starts again from the text, with
            // the placeholder replaced before the conversion.
            variant = Ovrin::replacePath(text, scPlaceholder, target);
            variant.convert(type);
        }
        m_values.insert(name, variant);
    }
    return true;
}

// Tries the fast writer and falls back to the toolkit for a document with a document type, a node
// other than an element at top level, or content that appendElement() refuses. Both ways indent by
// one space per level. The partial text of a refused document is never returned.
QString documentText(const QDomDocument &document)
{
    QString text;
    bool handled = true;
    for (QDomNode node = document.firstChild(); handled && !node.isNull(); node = node.nextSibling())
        handled = node.isElement() && appendElement(&text, node.toElement(), 0);
    return handled && document.doctype().name().isEmpty() ? text : document.toString(1);
}

} // namespace RivoUpdater
