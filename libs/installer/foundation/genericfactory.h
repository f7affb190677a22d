// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef GENERICFACTORY_H
#define GENERICFACTORY_H

#include <QHash>

// Registry from a key to a creator function; the caller owns what createProduct returns.
template<typename Base, typename Key, typename... Args> class GenericFactory
{
public:
    virtual ~GenericFactory() = default;

    using FactoryFunction = Base *(*)(Args...);

    // Registering a key again replaces its creator, as QHash::insert() overwrites the stored
    // value.
    template<typename T> void registerCreator(const Key &key) { m_creators.insert(key, &create<T>); }

    bool containsKey(const Key &key) const { return m_creators.contains(key); }

    // An unregistered key gives null, so callers test the result or ask containsKey() first.
    Base *createProduct(const Key &key, Args... args) const
    {
        const auto it = m_creators.constFind(key);
        if (it == m_creators.constEnd())
            return nullptr;
        // The arguments go on as lvalues: a by-value parameter is copied at each step, and a
        // move-only type does not compile.
        return (*it)(args...);
    }

protected:
    GenericFactory() = default;

private:
    template<typename T> static Base *create(Args... args) { return new T(args...); }

    QHash<Key, FactoryFunction> m_creators;
};

#endif // GENERICFACTORY_H
