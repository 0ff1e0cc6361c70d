#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/graph/RefPtr.h"
#include "platform/graph/Result.h"

namespace graph
{
// Yields a fixed list of graph objects (a filter's pins, a graph's filters)
// one at a time, in the list's order. It holds a reference to each, so the
// list stays valid whatever happens to its owner meanwhile.
template <class T>
class Enumerator
{
public:
    Enumerator() = default;
    explicit Enumerator(std::vector<RefPtr<T>> items) : m_items(std::move(items)) {}

    // S_OK and the next object, or S_FALSE (and a null `item`) when none is
    // left.
    HRESULT Next(RefPtr<T>& item)
    {
        if (m_next >= m_items.size())
        {
            item.reset();
            return S_FALSE;
        }
        item = m_items[m_next++];
        return S_OK;
    }
    // Starts again from the first object.
    void Reset() { m_next = 0; }

private:
    std::vector<RefPtr<T>> m_items;
    std::size_t m_next = 0;
};
}
