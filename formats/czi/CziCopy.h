#pragma once
// Copies of CZI files with their sub-blocks compressed with Zstd or
// decompressed. Everything else is kept: every sub-block's coordinate,
// placement, pixel type, metadata and attachment, every attachment of the
// file and the metadata XML, which gets a note of the compression when at
// least half of the sub-blocks were changed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "formats/czi/CziContainer.h"

struct ProgressInfo {
    std::int32_t phase = 0;    // 1 sub-blocks, 2 attachments, 3 metadata
    std::int32_t current = 0;  // items done in the phase
    std::int32_t total = 0;    // items in the phase; -1 when unknown
};
using ProgressCallback = std::function<bool(const ProgressInfo&)>;

class CopyCziBase {
public:
    enum Action { copyUnchanged = 0, decompress = 1, compress = 2 };
    CopyCziBase(std::shared_ptr<czi::Reader> reader, std::shared_ptr<czi::Writer> writer, ProgressCallback progress);
    virtual ~CopyCziBase() = default;

    // 0 with completed false when the callback asked to stop; a failure's status stops the copy.
    kvStatus Run(bool& completed);

    std::int64_t unchanged = 0, compressed = 0, decompressed = 0;

protected:
    virtual kvStatus chooseAction(const czi::SubBlockInfo& info, Action& action) = 0;
    virtual kvStatus compressSubBlock(const czi::Bitmap& bitmap, std::vector<std::uint8_t>& out,
                                      czi::CompressionMode& mode);
    // The metadata to write: true with xml changed, false to keep it.
    virtual bool metadataHook(std::string& xml) { (void)xml; return false; }
    // Sets the compression node of the metadata: true when xml was changed.
    static bool setCompressionNote(std::string& xml, const char* text);

    std::shared_ptr<czi::Reader> reader_;
    std::shared_ptr<czi::Writer> writer_;
    ProgressCallback progress_;

private:
    kvStatus copySubBlock(const czi::SubBlock& block, const std::vector<std::uint8_t>& data, std::int32_t rawCompression);
};

class CopyCziAndCompress : public CopyCziBase {
public:
    CopyCziAndCompress(std::shared_ptr<czi::Reader> reader, std::shared_ptr<czi::Writer> writer,
                       ProgressCallback progress, std::int32_t strategy, czi::CompressionMode mode);

protected:
    kvStatus chooseAction(const czi::SubBlockInfo& info, Action& action) override;
    kvStatus compressSubBlock(const czi::Bitmap& bitmap, std::vector<std::uint8_t>& out,
                              czi::CompressionMode& mode) override;
    bool metadataHook(std::string& xml) override;

private:
    std::int32_t strategy_;
    czi::CompressionMode mode_;
};

class CopyCziAndDecompress : public CopyCziBase {
public:
    using CopyCziBase::CopyCziBase;

protected:
    kvStatus chooseAction(const czi::SubBlockInfo&, Action& action) override
    {
        action = decompress;
        return 0;
    }
    bool metadataHook(std::string& xml) override;
};

// The command object the compression window fills and runs.
class Operation {
public:
    struct Parameters {
        std::shared_ptr<czi::Reader> reader;
        std::shared_ptr<czi::Writer> writer;
        std::int32_t command = 0;  // 1 compress, 2 decompress
        std::int32_t strategy = 0;
        czi::CompressionMode mode = czi::CompressionMode::Zstd0;
    };
    void setParameters(const Parameters& p) { parameters_ = p; }
    // Runs the copy; completed false when the callback stopped it. Closes neither file.
    kvStatus DoOperation(const ProgressCallback& progress, bool* completed = nullptr);

private:
    Parameters parameters_;
};

// The compressed copy of a file: written to a temporary file in the
// destination's folder and renamed to the destination when complete; on a
// failure or when abort is set the temporary file is removed and the
// destination is left as it was. 0, 257 when aborted, or the failure's status.
kvStatus compressCziFile(const std::string& source, const std::string& destination, const std::atomic<bool>* abort,
                         const ProgressCallback& progress);
// The destination of a compressed copy: the source without its extension, then "_compress.czi".
std::string compressedCziPath(const std::string& source);
