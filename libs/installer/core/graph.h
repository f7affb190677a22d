// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OVRIN_GRAPH_H
#define OVRIN_GRAPH_H

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

namespace Ovrin {

// A directed graph whose edges point from a node to what it depends on; sort() lists every
// node after the nodes it has edges to, as far as there is no cycle.
template<typename T> class Graph
{
public:
    // The node gets an empty edge set; edges it had are gone.
    void addNode(const T &node) { m_graph.insert(node, QSet<T>()); }

    void addEdges(const T &node, const QList<T> &nodes)
    {
        QSet<T> &edges = m_graph[node];
        for (const T &target : nodes)
            edges.insert(target);
    }

    QList<T> edges(const T &node) const { return m_graph.value(node).values(); }

    QList<T> sort() const
    {
        m_cycle = false;
        m_cyclicNodes = qMakePair(T(), T());
        QList<T> result;
        QSet<T> visited;
        for (auto it = m_graph.constBegin(); it != m_graph.constEnd(); ++it)
            visit(it.key(), &result, &visited);
        return result;
    }

    bool hasCycle() const { return m_cycle; }
    // The node whose visit began last and the node reached again while its visit was running.
    QPair<T, T> cyclicNodes() const { return m_cyclicNodes; }

    void visit(const T &node, QList<T> *result, QSet<T> *visited) const
    {
        if (m_cycle)
            return;
        if (visited->contains(node)) {
            if (!result->contains(node)) {
                m_cycle = true;
                m_cyclicNodes.second = node;
            }
            return;
        }
        visited->insert(node);
        m_cyclicNodes.first = node;
        const QSet<T> targets = m_graph.value(node);
        for (const T &target : targets)
            visit(target, result, visited);
        result->append(node);
    }

private:
    mutable bool m_cycle = false;
    QHash<T, QSet<T>> m_graph;
    mutable QPair<T, T> m_cyclicNodes;
};

} // namespace Ovrin

#endif // OVRIN_GRAPH_H
