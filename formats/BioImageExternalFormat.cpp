#include "formats/BioImageExternalFormat.h"

#include "foundation/log.h"
#include "foundation/messageT.h"
#include "image/lut/ColorLut.h"

BioImageExternalFormat::BioImageExternalFormat(std::int32_t pixelType) : BioImage(pixelType)
{
    // a foreign file is never the target of a write-back
    isElopFormatFile_ = false;
}

BioImageExternalFormat::~BioImageExternalFormat() = default;

int BioImageExternalFormat::allocateData()
{
    int status = SeqImageOfflineHeaderInResource::allocateData();
    if (status != 0)
        return status;
    if (frameCount() > 1 && headerBit0Flag == 1) {
        const std::int64_t step = frameIntervalOrExposure();
        for (std::int64_t i = 0; i < frameCount(); ++i)
            if (std::int32_t* entry = frameTimeEntry(i))
                *entry = std::int32_t(i * step);
    }
    return 0;
}

std::shared_ptr<ColorLut> BioImageExternalFormat::makeChannelLut(int channel, const std::string& name,
                                                                 const std::vector<vec3<unsigned short>>& entries)
{
    auto lut = std::make_shared<ColorLut>(name, std::int16_t(channel - 10));
    lut->setRgbs(entries);
    if (channel >= 0 && channel <= 4) {
        displayRanges[channel].lutIndex = lut->index;
        displayRanges[channel].inverted = false;
    }
    return lut;
}

int BioImageExternalFormat::refreshDependantsAfterLoad()
{
    int st = 0;
    if (rois().count() > 0 && (st = updateTimeCoursePlots()) == 0 && (st = refreshPlots(true, false, 0, 0)) == 0) {
        messageT m;
        m.code = 31260;
        broadcastToDependants(m);
    }
    restoreDependants();
    return st;
}

void BioImageExternalFormat::reportLoadProblems(const std::string& path) const
{
    for (const std::string& p : loadProblems)
        kv::log::printf(true, "%s: %s\n", path.c_str(), p.c_str());
}
