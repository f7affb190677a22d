// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_RANGE_H
#define OVRIN_RANGE_H

#include <QtGlobal>

// The half-open interval [start, end) of positions. Files store it as start and length.
template<typename T> class Range
{
public:
    Range() = default;

    static Range fromStartAndEnd(T start, T end) { return Range(start, end); }
    static Range fromStartAndLength(T start, T length) { return Range(start, start + length); }

    T start() const { return m_start; }
    T end() const { return m_end; }
    T length() const { return m_end - m_start; }

    // The same interval shifted by offset.
    Range moved(T offset) const { return Range(m_start + offset, m_end + offset); }

    bool operator==(const Range &other) const { return m_start == other.m_start && m_end == other.m_end; }
    bool operator!=(const Range &other) const { return !(*this == other); }

private:
    Range(T start, T end) : m_start(start), m_end(end) { }

    T m_start = 0;
    T m_end = 0;
};

#endif // OVRIN_RANGE_H
