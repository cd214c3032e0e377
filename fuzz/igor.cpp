// The Igor Pro readers on any bytes: a binary wave (versions 2 and 5, either
// byte order) and a packed experiment's wave records.
#include <vector>

#include "bridges/IgorWave.h"
#include "fuzz/fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    igor::Wave wave;
    igor::readIbw(data, size, wave);
    std::vector<igor::Wave> waves;
    igor::readPackedWaves(data, size, waves);
    return 0;
}
