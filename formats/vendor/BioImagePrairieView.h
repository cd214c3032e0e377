#pragma once
// BioImagePrairieView: a PrairieView experiment, one XML file (root "PVScan")
// listing the TIFF file of every frame with its acquisition settings. Its
// sequences become a time series, z stacks over time, or line scans made of
// several files each.
#include <string>

#include "formats/BioImageTiff.h"

class BioImagePrairieView : public BioImageTiffBase {
public:
    enum : std::int32_t { formatCode = 12 };
    BioImagePrairieView();
    ~BioImagePrairieView() override;

    // 0; 270 for a name not ending in ".xml"; 256 for XML that does not parse,
    // a root other than "PVScan", no sequence, no frame file, a file name that
    // leads out of the XML file's folder, or a TIFF page whose size or depth
    // differs from the first one's; the TIFF reader's and the allocation's status.
    int readFile(const std::string& path);
};
