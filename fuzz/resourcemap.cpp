// Resource forks on any bytes; a map that reads writes back and reads again.
#include "platform/resourceMap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kv::ResourceMap map;
    if (kv::ResourceMap::parse(data, size, map) != 0)
        return 0;
    std::vector<std::uint8_t> bytes;
    if (map.serialize(bytes) == 0) {
        kv::ResourceMap back;
        if (kv::ResourceMap::parse(bytes.data(), bytes.size(), back) != 0 ||
            back.resources().size() != map.resources().size())
            __builtin_trap();
    }
    return 0;
}
