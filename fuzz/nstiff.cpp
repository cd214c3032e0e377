// The tracing library's TIFF and LSM reader on any bytes: read as a plain
// TIFF and as an LSM file, into its own buffer and into a caller's.
#include <cstdio>
#include <vector>

#include "fuzz/fuzzSupport.h"
#include "neuron/ns/src/image/nsio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = inputFile("input.tif", data, size);
    ns_io_install_tiff_adapters();
    for (bool lsm : {false, true}) {
        NsFile file;
        ns_file_construct(&file);
        TiffIoData io{nullptr, &file};
        TiffFile tiff;
        lsm ? tiff_file_construct_lsm(&tiff) : tiff_file_construct(&tiff);
        tiff_file_read(&tiff, path.c_str(), nullptr, nullptr, &io);
        tiff_file_destruct(&tiff, &io);
        std::vector<std::uint8_t> buffer(4096);
        lsm ? tiff_file_construct_lsm(&tiff) : tiff_file_construct(&tiff);
        tiff_file_read_into(&tiff, path.c_str(), buffer.data(), buffer.size(), nullptr, nullptr, &io);
        tiff_file_destruct(&tiff, &io);
        ns_file_destruct(&file);
    }
    std::remove(path.c_str());
    return 0;
}
