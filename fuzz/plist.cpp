// Property lists on any bytes, binary and XML; what reads writes back and
// reads again.
#include "platform/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kv::Value v;
    if (kv::plist::read(data, size, v) != 0)
        return 0;
    kv::Bytes binary;
    if (kv::plist::writeBinary(v, binary) == 0) {
        kv::Value back;
        if (kv::plist::readBinary(binary.data(), binary.size(), back) != 0)
            __builtin_trap();  // the reader refuses what the writer wrote
    }
    std::string xml;
    if (kv::plist::writeXml(v, xml) == 0) {
        kv::Value back;
        if (kv::plist::readXml(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), back) != 0)
            __builtin_trap();
    }
    return 0;
}
