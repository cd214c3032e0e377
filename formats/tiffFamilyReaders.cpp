// The TIFF family's readers, installed for the choice among them: OME-TIFF,
// ImageJ hyperstacks, multi-frame files and numbered series.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include "formats/BioImageTiffMultiFrame.h"
#include "formats/BioImageTiffOME.h"
#include "formats/openTiffFile.h"
#include "platform/dispatch.h"

namespace {

template <class T>
kvStatus keepOn(kvStatus st, std::unique_ptr<T> image, ImageSlot& out)
{
    if (st == 0)
        out = std::move(image);
    return st;
}

kvStatus openOme(const std::string& path, const ElOpFile*, bool show, ImageSlot& out)
{
    auto image = std::make_unique<BioImageTiffOME>();
    BioImageTiffOME* raw = image.get();
    // When every plane is in, each channel's range comes from the data and the
    // window is redrawn; an image closed before the main queue gets to it is left alone.
    const kvStatus st = raw->open(path, show, [raw, alive = raw->liveness()] {
        kv::dispatch::async([raw, alive] {
            if (!alive.expired())
                completeBackgroundLoad(*raw);
        });
    });
    return keepOn(st, std::move(image), out);
}

kvStatus openImageJ(const std::string& path, const ElOpFile* paramFile, bool show, ImageSlot& out)
{
    auto image = std::make_unique<BioImageTiffMultiFrame>();
    const kvStatus st = image->readImageJFile(path, nullptr, paramFile, show);
    return keepOn(st, std::move(image), out);
}

kvStatus openMultiFrame(const MultiFrameRequest& q, ImageSlot& out)
{
    auto image = std::make_unique<BioImageTiffMultiFrame>();
    std::optional<double> interval, z;
    if (q.intervalSec > 0)
        interval = q.intervalSec;
    else
        z = q.zSpacingUm;
    const kvStatus st = image->open(q.path, nullptr, q.show, interval, z, q.secondFile ? &*q.secondFile : nullptr);
    return keepOn(st, std::move(image), out);
}

bool openConditionFile(const std::string& path, bool show, ImageSlot& out)
{
    auto image = std::make_unique<BioImageTiffMultifile>();
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // The open runs before the image is handed on: the order in which a call's
    // arguments are evaluated is not fixed, so one call cannot do both.
    const kvStatus st = image->openWithCondition(folder, nullptr, show);
    return keepOn(st, std::move(image), out) == 0;
}

kvStatus openNumberedSeries(const NumberedSeriesRequest& q, ImageSlot& out)
{
    auto image = std::make_unique<BioImageTiffMultifile>();
    const kvStatus st = image->openNumbered(q.path, q.timeLapse, q.splitToTwoChannels, q.paramFile, q.show,
                                            q.intervalSec, 0, q.zSpacingUm);
    return keepOn(st, std::move(image), out);
}

} // namespace

TiffFamilyReaders defaultTiffFamilyReaders()
{
    TiffFamilyReaders r;
    r.isOme = [](kv_tiff::Tiff& t) { return t.isOmeXml(); };
    r.openOme = openOme;
    r.openImageJ = openImageJ;
    r.openMultiFrame = openMultiFrame;
    r.openConditionFile = openConditionFile;
    r.openNumberedSeries = openNumberedSeries;
    return r;
}
