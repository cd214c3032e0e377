// The layout package reader on any bytes: the bytes as the "parameters" file of
// a package, every element record read with its kind's fields, and the page
// map of the elements.
#include <filesystem>

#include "fuzz/fuzzSupport.h"
#include "layout/LayoutDocument.h"
#include "platform/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file = inputFile("parameters", data, size);
    const std::filesystem::path package =
        std::filesystem::path(file).parent_path() / ("kd-fuzz-" + std::to_string(::getpid()) + ".layout");
    std::error_code ec;
    std::filesystem::create_directory(package, ec);
    std::filesystem::rename(file, package / "parameters", ec);
    {
        LayoutController d;
        d.load(package.string(), true);
        d.usedPageCount();
        d.rectForPage(1);
        d.printedRect();
    }
    kv::dispatch::drainMainQueue();
    std::filesystem::remove_all(package, ec);
    return 0;
}
