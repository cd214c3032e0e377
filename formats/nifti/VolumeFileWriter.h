#pragma once
// One volume file written through a temporary file beside it and renamed into
// place only when complete (a failure leaves the old file, or none): a plain
// prefix (a NRRD header), then the body, gzip-compressed as one gzip member
// to the end of the file when asked (".nii.gz" files start their member at
// byte 0, NRRD files after the header). zlib takes the bytes in pieces of at
// most 2147483647.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/status.h"

// Writes bytes to the open file: 0, or the status of the failed write.
using VolumeSink = std::function<kvStatus(std::int64_t count, const void* bytes)>;

// 0, or 256 (a system error where one is known) when the file cannot be
// made, a write falls short or the body fails (its status).
kvStatus writeVolumeFile(const std::string& path, const std::string& plainPrefix, bool compressed,
                         const std::function<kvStatus(const VolumeSink&)>& body);
