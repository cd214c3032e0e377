// The configured image's links to the open-file dispatcher and the packet export.
#include "formats/configuredImageReaders.h"

#include "foundation/PacketLocation.h"
#include "foundation/fileT.h"
#include "formats/openFileDispatcher.h"
#include "formats/packetExport.h"
#include "image/sequence/ConfiguredImage.h"
#include "platform/url.h"

void installConfiguredImageReaders()
{
    // A configuration file opens as a new configured image, assembled and shown;
    // one that fails to open is deleted and its status is the dispatcher's.
    setDispatcherReader(DispatchRow::configuredImage, [](DispatchRequest& q) -> kvStatus {
        int status = 0;
        std::unique_ptr<ConfiguredImage> image = ConfiguredImage::openFile(q.path, !q.noWindow, status);
        if (!image)
            return kvStatus(status);
        if (image->hasController())
            image.release();  // the window owns it from now on
        return 0;
    });
    // Elements of other formats: the file at position 0, kept by the caller, no window.
    ConfiguredImage::openWithDispatcher() = [](const std::string& path, std::unique_ptr<BioImage>& image) -> int {
        PacketLocation location(path);
        return openFileDispatcher(location, &image, true, nullptr, true);
    };
    ConfiguredImage::exportAsDataFile() = [](BioImage& image, const std::string& path) -> int {
        fileT target(kv::fileUrl(path));
        return appendDataPacket(image, target, -1, -1);
    };
}

// Programs that link the file formats get these from the start.
bool kdConfiguredImageReadersInstalled = (installConfiguredImageReaders(), true);
