// Installs the sweep image's maker, so that the file opening can make sweep images.
#include "image/sequence/SweepImageFactory.h"
#include "processing/HighImage.h"

namespace {

bool installSweepImage()
{
    sweepImageFactory() = [] { return std::unique_ptr<SeqImageOffline>(new HighImageT<SeqImageOffline>()); };
    return true;
}

} // namespace

bool kdSweepImageInstalled = installSweepImage();
