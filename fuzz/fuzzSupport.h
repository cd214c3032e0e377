#pragma once
// Helpers of the fuzz targets: a file of this process that holds the input,
// for the readers that work on paths.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/dispatch.h"

// Writes the input to a file of this process (one per name) and answers its path.
inline std::string inputFile(const char* name, const std::uint8_t* data, std::size_t size)
{
    const char* t = std::getenv("TMPDIR");
    const std::string path = std::string(t && *t ? t : "/tmp") + "/kd-fuzz-" + std::to_string(::getpid()) + "-" + name;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

// As an image window lives on: the image's background load ends and what it
// queued for the main thread runs before the image goes.
template <class Image>
void finishBackgroundLoad(Image& image)
{
    if (image.loaderSemaphore) {
        image.loaderSemaphore->wait();
        image.loaderSemaphore->signal();
    }
    kv::dispatch::drainMainQueue();
}
