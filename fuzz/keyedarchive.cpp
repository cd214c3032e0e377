// Keyed archives on any bytes: the object graph and its top dictionary.
#include "platform/keyed_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kv::Value root, top;
    if (kv::archive::decode(data, size, root) == 0) {
        kv::Bytes again;
        kv::archive::encode(root, again);
    }
    kv::archive::decodeTop(data, size, top);
    return 0;
}
