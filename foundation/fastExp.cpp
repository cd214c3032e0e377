#include "foundation/fastExp.h"

namespace {

FastExpFloatTable buildFloat()
{
    FastExpFloatTable t;
    t.a = std::bit_cast<float>(0x44b8aa3bu);
    t.b = std::bit_cast<float>(0x3a317218u);
    for (int i = 0; i < 1024; ++i)
        t.fraction[i] = std::bit_cast<std::uint32_t>(std::exp2f(static_cast<float>(i) * 0x1p-10f)) & 0x7fffffu;
    return t;
}

FastExpDoubleTable buildDouble()
{
    FastExpDoubleTable t;
    for (int i = 0; i < 2048; ++i)
        t.fraction[i] = std::bit_cast<std::uint64_t>(std::exp2(static_cast<double>(i) * 0x1p-11)) & 0xfffffffffffffull;
    return t;
}

} // namespace

const FastExpFloatTable& fastExpFloatTable()
{
    static const FastExpFloatTable table = buildFloat();
    return table;
}

const FastExpDoubleTable& fastExpDoubleTable()
{
    static const FastExpDoubleTable table = buildDouble();
    return table;
}

// Built during static initialisation, before main, so inner loops find them ready.
namespace {
[[maybe_unused]] const bool builtAtStart = (fastExpFloatTable(), fastExpDoubleTable(), true);
}
