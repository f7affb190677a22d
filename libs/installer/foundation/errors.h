// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_ERRORS_H
#define OVRIN_ERRORS_H

#include <QString>

#include <exception>

namespace Ovrin {

// The system's exception: one translated message, read with message(). what() keeps the
// standard library's generic text.
class Error : public std::exception
{
public:
    explicit Error(const QString &message);
    ~Error() override;

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace Ovrin

#endif // OVRIN_ERRORS_H
