// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef CONTEXTTRANSLATOR_H
#define CONTEXTTRANSLATOR_H

#include <QCoreApplication>
#include <QString>
#include <QTranslator>

// While installed, every translated text starts with its context in brackets, so a test can
// see in which context a message was translated: "[Context] text".
class ContextTranslator : public QTranslator
{
public:
    ContextTranslator() { QCoreApplication::installTranslator(this); }
    ~ContextTranslator() override { QCoreApplication::removeTranslator(this); }

    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char * = nullptr,
                      int = -1) const override
    {
        return QLatin1Char('[') + QLatin1String(context) + QLatin1String("] ")
            + QString::fromUtf8(sourceText);
    }
};

#endif // CONTEXTTRANSLATOR_H
