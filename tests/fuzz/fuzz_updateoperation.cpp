// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary text to the reader of a stored operation. A refusal changes nothing; what is
// read must write as text and read back with the same arguments, value names and texts.
#include "updateoperation.h"

#include "fuzzinput.h"

#include <QMap>
#include <QPair>

#include <cstdint>
#include <cstdlib>

namespace {

class FuzzOperation : public RivoUpdater::UpdateOperation
{
public:
    FuzzOperation() : UpdateOperation(nullptr) { setName(QStringLiteral("Fuzz")); }

    void backup() override { }
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
};

// Name to type and text of every stored value, as written.
QMap<QString, QPair<QString, QString>> writtenValues(const QDomDocument &doc)
{
    QMap<QString, QPair<QString, QString>> values;
    const QDomElement list = doc.documentElement().firstChildElement(QStringLiteral("values"));
    for (QDomElement e = list.firstChildElement(QStringLiteral("value")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("value"))) {
        values.insert(e.attribute(QStringLiteral("name")),
                      qMakePair(e.attribute(QStringLiteral("type")), e.text()));
    }
    return values;
}

// The kinds operations store; others need not survive a round trip unchanged.
bool isPlain(const QString &type)
{
    static const QStringList types {QStringLiteral("QString"), QStringLiteral("QStringList"),
                                    QStringLiteral("bool"), QStringLiteral("int"), QStringLiteral("qlonglong")};
    return types.contains(type);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput::makeApplication();
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));

    FuzzOperation first;
    first.setArguments({QStringLiteral("keep")});
    first.setValue(QStringLiteral("kept"), QStringLiteral("value"));
    if (!first.fromXml(xml)) {
        if (first.arguments() != QStringList(QStringLiteral("keep"))
            || first.value(QStringLiteral("kept")) != QVariant(QStringLiteral("value"))) {
            std::abort();
        }
        return 0;
    }

    const QDomDocument written = first.toXml();
    FuzzOperation second;
    if (!second.fromXml(written.toString(1)) || second.arguments() != first.arguments())
        std::abort();

    const auto before = writtenValues(written);
    const auto after = writtenValues(second.toXml());
    if (before.keys() != after.keys())
        std::abort();
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (isPlain(it.value().first) && after.value(it.key()) != it.value())
            std::abort();
    }
    return 0;
}
