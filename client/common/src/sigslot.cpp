#include "common/sigslot.h"

namespace sigslot {

NamedSignalMap& GetNamedSignalMap()
{
    // Deliberately never destroyed: receivers and emitters may still reach it
    // while static objects are being torn down.
    static NamedSignalMap* map = new NamedSignalMap;
    return *map;
}

int AddNamedSignal(NamedSignalMap& map, const std::wstring& name)
{
    return map.try_emplace(name).second ? 0 : 1;
}

NamedSignal* FindNamedSignal(NamedSignalMap& map, const std::wstring& name, bool& found)
{
    auto it = map.find(name);
    found = it != map.end();
    return found ? &it->second : nullptr;
}

} // namespace sigslot
