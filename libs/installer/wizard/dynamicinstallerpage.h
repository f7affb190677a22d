// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef DYNAMICINSTALLERPAGE_H
#define DYNAMICINSTALLERPAGE_H

#include "packagemanagerpage.h"

#include <QPointer>

namespace Ovrin {
class ScriptEngine;
} // namespace Ovrin

// A wizard page made from a component's form, named "Dynamic" followed by the form's object
// name. The form's dynamic properties "complete", "final" and "commit" decide whether Next is
// enabled, whether the page is the last one and whether it is a commit page; scripts set them
// through the page or the form, both of which the page publishes in both script engines.
class DynamicInstallerPage : public Ovrin::PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(DynamicInstallerPage)
    Q_PROPERTY(bool final READ isFinal WRITE setFinal)
    Q_PROPERTY(bool commit READ isCommit WRITE setCommit)
    Q_PROPERTY(bool complete READ isComplete WRITE setComplete)

public:
    // Takes the widget into its layout and publishes itself and the widget.
    DynamicInstallerPage(QWidget *widget, Ovrin::PackageManagerCore *core);

    QWidget *widget() const { return m_widget; }

    bool isFinal() const;
    void setFinal(bool final);
    bool isCommit() const;
    void setCommit(bool commit);
    // The form's "complete".
    bool isComplete() const override;
    void setComplete(bool complete);

    // Publishes the page and the form in the engine, the form with forwarding properties
    // "final", "commit" and "complete".
    void addPageAndProperties(Ovrin::ScriptEngine *engine);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    QPointer<QWidget> m_widget;
};

#endif // DYNAMICINSTALLERPAGE_H
