// The FRAP commands of the image option menu's "Analyze" submenu, put into the
// image command table at start: "Line Compress..." (31111) and "FRAP analysis" (31122).
#include "analysis/frap/FrapCommands.h"
#include "analysis/frap/FrapFit.h"
#include "analysis/frap/LineCompress.h"
#include "image/sequence/SeqImagePrefs.h"
#include "foundation/messageT.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "platform/status.h"

void installFrapCommands()
{
    setImageCommandAction(31122, [](BioImage& im, messageT& m) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        return seq ? fitFrap(*seq, &m) : int(kStatusNotSupported);
    });
    setImageCommandAction(31111, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return int(kStatusNotSupported);
        if (int st = lineCompressDialog(*seq))
            return st;
        const LineCompressOptions o = LineCompressOptions::fromSettings(sequenceSettings.lineCompress);
        return createLineCompressedImage(*seq, nullptr, o, -1, -1, -1, nullptr, 1);
    });
}

extern "C" {
bool kdFrapCommandsInstalled = (installFrapCommands(), true);
}
