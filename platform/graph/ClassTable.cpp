// The filter classes a graph can create by their class identifiers.

#include "platform/graph/FilterGraph.h"

#include <algorithm>
#include <cctype>

#include "platform/graph/FileWriter.h"
#include "platform/graph/WaveDest.h"

namespace graph
{
namespace
{
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, or empty when the
// text is no class identifier.
std::string NormalizeClsid(std::string_view text)
{
    // 32 hexadecimal digits and 4 dashes make 36 characters; a form in braces has 38 and is
    // rejected.
    if (text.size() != 36)
        return {};
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cctype functions are undefined for negative values, which a plain char may hold.
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (dash ? c != '-' : !std::isxdigit(c))
            return {};
        out[i] = static_cast<char>(std::tolower(c));
    }
    return out;
}
}

ClassTable ClassTable::Standard()
{
    ClassTable table;
    table.Register(CLSID_FileWriter, [] { return RefPtr<Filter>(new FileWriter); });
    table.Register(CLSID_WaveDest, [] { return RefPtr<Filter>(new WaveDest); });
    return table;
}

void ClassTable::Register(std::string_view clsid, Factory factory)
{
    // Dropping an earlier entry first lets a later registration replace a class instead of
    // standing unreachable behind it.
    Unregister(clsid);
    m_classes.emplace_back(NormalizeClsid(clsid), std::move(factory));
}

void ClassTable::Unregister(std::string_view clsid)
{
    const std::string key = NormalizeClsid(clsid);
    std::erase_if(m_classes, [&](const auto& entry) { return entry.first == key; });
}

HRESULT ClassTable::CreateInstance(std::string_view clsid, RefPtr<Filter>& filter) const
{
    // Cleared first, so that a failed call never leaves the caller with an old filter.
    filter.reset();
    const std::string key = NormalizeClsid(clsid);
    // An empty key marks malformed text, which is reported apart from a well-formed identifier
    // that nobody registered.
    if (key.empty())
        return RPC_S_INVALID_STRING_UUID;
    for (const auto& [id, factory] : m_classes)
    {
        if (id != key)
            continue;
        filter = factory();
        // A factory that returns a null pointer is reported as out of memory.
        return filter ? S_OK : E_OUTOFMEMORY;
    }
    return REGDB_E_CLASSNOTREG;
}
}
