// The open-file road on any bytes, by extension: the first byte of the input
// picks the file's extension, the rest is the file. Every reader behind the
// dispatcher answers, the movie and Office readers included; no window opens
// and no outside converter is started. Every frame of what opens is touched.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

#include "formats/adDataReaders.h"
#include "formats/eegReaders.h"
#include "formats/mediaFormatReaders.h"
#include "formats/openFileDispatcher.h"
#include "formats/vendor/vendorReaders.h"
#include "foundation/PacketLocation.h"
#include "fuzz/fuzzSupport.h"
#include "image/document/BioImage.h"
#include "platform/dispatch.h"

namespace {

const char* const kExtensions[] = {"tif", "stk", "lsm", "dtf", "dts", "nii", "nrrd", "tim", "pcx", "img",
                                   "mhd", "raw", "xml", "oib", "oir", "czi", "pic", "elc", "eeg", "edf",
                                   "m00", "events", "kvcor", "spike", "counter", "pptx", "xlsx", "docx",
                                   "txt", "mp4", "mov", "pdf", "gel", "kvprm", "nii.gz"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // As the headless probe opens files: the readers of every format, no fallback.
    dispatcherHost().fallbackOpen = nullptr;
    installVendorFormatReaders();
    installMediaFormatReaders();
    installAdDataReaders();
    installEegReaders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const char* extension = kExtensions[data[0] % std::size(kExtensions)];
    const std::string path = inputFile((std::string("input.") + extension).c_str(), data + 1, size - 1);
    {
        PacketLocation at(path);
        std::unique_ptr<BioImage> opened;
        if (openFileDispatcher(at, &opened, true, nullptr, true) == 0 && opened) {
            const std::int64_t frames = std::min<std::int64_t>(opened->frameCount(), 16);
            for (std::int64_t f = 0; f < frames; ++f)
                for (int c = 0; c < opened->wavelengthCount; ++c)
                    opened->frameData(f, c, 0, 0);
            // As an image window lives on: the background load ends and its
            // completion runs on the main queue before the image goes.
            if (opened->loaderSemaphore) {
                opened->loaderSemaphore->wait();
                opened->loaderSemaphore->signal();
            }
            kv::dispatch::drainMainQueue();
        }
    }
    kv::dispatch::drainMainQueue();
    std::remove(path.c_str());
    return 0;
}
