// The correlation file reader on any bytes: the multi-sets of a file (tag 6)
// and the older single sets (tags 3 and 7), with every curve of every set.
#include <memory>
#include <vector>

#include "fuzz/fuzzSupport.h"
#include "plot/correlation/correlationMean.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::unique_ptr<kv::CorrelationMulti>> groups;
    kv::readCorrelationFile(data, size, groups);
    return 0;
}
