// The configured images' hooks (see startupHooks.h).
#include "app/tests/startup/startupHooks.h"
#include "image/sequence/ConfiguredImage.h"

// Returns a new vector on each call, built from a fixed list that pairs a header's path with each
// hook declared there.
std::vector<Hook> configuredImageHooks()
{
    // The path is repeated as text in each entry, so moving the header means changing these
    // strings as well as the include.
    return {
    FN("image/sequence/ConfiguredImage.h", ConfiguredImageNS::makeWindow),
    FN("image/sequence/ConfiguredImage.h", ConfiguredImage::openWithDispatcher),
    FN("image/sequence/ConfiguredImage.h", ConfiguredImage::runSaveAsPanel),
    FN("image/sequence/ConfiguredImage.h", ConfiguredImage::exportAsDataFile),
    FN("image/sequence/ConfiguredImage.h", ConfiguredImage::discard),
    };
}
