#include "formats/vendor/vendorReaders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "formats/kv_tiff.h"
#include "formats/tiffFork.h"
#include "platform/byteOrder.h"
#include "platform/dialogHost.h"
#include "platform/fileIO.h"
#include "platform/url.h"
#include "formats/openFileDispatcher.h"
#include "formats/czi/BioImageZeissCZI.h"
#include "formats/czi/CZICompress.h"
#include "formats/nifti/BioImageNii.h"
#include "formats/nifti/NrrdVolume.h"
#include "formats/olympus/OlympusFV3000file.h"
#include "formats/olympus/fv1000Loader.h"
#include "formats/openTiffFile.h"
#include "formats/vendor/BioImageBiorad.h"
#include "formats/vendor/BioImageIplab.h"
#include "formats/vendor/BioImageLaserScience.h"
#include "formats/vendor/BioImageMetalImage.h"
#include "formats/vendor/BioImagePCX.h"
#include "formats/vendor/BioImagePrairieView.h"
#include "formats/vendor/OlympusFluoviewTiff.h"
#include "formats/vendor/SeqImageArgus.h"
#include "formats/vendor/TarnImage.h"

kvStatus keepDispatchedImage(std::unique_ptr<BioImage> image, bool show, std::unique_ptr<BioImage>* slot)
{
    if (show)
        image->openAndDisplay(true);
    if (slot)
        *slot = std::move(image);
    else if (image->hasController())
        image.release();  // the window owns it from now on
    return 0;
}

namespace {

// A row whose reader takes the file's path: the object is deleted when it fails.
template <class Image, class Read>
DispatchReader pathReader(Read read)
{
    return [read](DispatchRequest& q) -> kvStatus {
        auto image = std::make_unique<Image>();
        if (const kvStatus st = read(*image, q.path))
            return st;
        return keepDispatchedImage(std::move(image), !q.noWindow, q.resultSlot);
    };
}

bool isBioradFile(const std::string& path)
{
    kv_tiff::Fork file;
    std::uint8_t id[2];
    return file.open(path) == 0 && file.readAt(54, 2, id) == 0 && kv::loadLE16(id) == BioRad::fileId;
}

// A Tarn lab run (a .pic with its .elc) opens as its fluorescence change with
// the settings last used; a .pic alone (a full-frame image) as its simple sequence.
kvStatus openTarnRecording(DispatchRequest& q)
{
    if (TarnImage::pairKind(q.path) == 2) {
        auto run = std::make_unique<TarnImage>();
        if (const kvStatus st = run->loadSeqFile(q.path, nullptr, q.paramFile))
            return st;
        // With a user the open dialog chooses the side files and settings first.
        const bool withDialog = !q.noWindow && kv::host::dialogHost();
        if (const kvStatus st = withDialog ? run->openDialog(true, true) : run->compute())
            return st;
        if (!withDialog)
            if (const kvStatus st = run->present())
                return st;
        return keepDispatchedImage(std::move(run), !q.noWindow, q.resultSlot);
    }
    auto image = std::make_unique<TarnImageSimple>();
    if (const kvStatus st = image->readFile(q.path, false))
        return st;
    return keepDispatchedImage(std::move(image), !q.noWindow, q.resultSlot);
}

// Why a ".img" file is no Argus image: the voxels of a NIfTI or Analyze
// header and data pair (a ".hdr" of 348 bytes beside it), or other bytes.
kvStatus notAnArgusImage(const std::string& path)
{
    const std::string hdr = path.substr(0, path.size() - 4) + ".hdr";
    std::uint8_t head[348] = {};
    const int fd = kv::openRegularFile(hdr, O_RDONLY);
    const bool pair = fd >= 0 && kv::readFully(fd, head, 348).bytes == 348 &&
                      (kv::loadLE32(head) == 348 || kv::loadBE32(head) == 348);
    if (fd >= 0)
        ::close(fd);
    if (pair)
        return errorf("The file holds the voxels of the NIfTI or Analyze header \"%@\" beside it: header and data "
                      "pairs cannot be opened; save the volume as one \".nii\" file.",
                      kv::lastPathComponent(hdr));
    std::uint8_t magic[6] = {};
    const int in = kv::openRegularFile(path, O_RDONLY);
    const bool argus = in >= 0 && kv::readFully(in, magic, 6).bytes == 6 && std::memcmp(magic + 2, "HPK\0", 4) == 0;
    if (in >= 0)
        ::close(in);
    if (argus)
        return errorf("The Argus image is damaged or holds pixels of a depth other than 8 or 16 bits.");
    return errorf("The file is no Argus image: it does not begin as one.");
}

} // namespace

void installVendorFormatReaders()
{
    setDispatcherReader(DispatchRow::iplab,
                        pathReader<BioImageIplab>([](BioImageIplab& i, const std::string& p) { return i.readFile(p); }));
    setDispatcherReader(DispatchRow::laserScience, pathReader<BioImageLaserScience>([](BioImageLaserScience& i,
                                                                                       const std::string& p) {
                            return i.readFile(p);
                        }));
    setDispatcherReader(DispatchRow::pcx,
                        pathReader<BioImagePCX>([](BioImagePCX& i, const std::string& p) { return i.readFile(p); }));
    // Bio-Rad and the Tarn lab both name their images ".pic": Bio-Rad files carry their file id at byte 54.
    setDispatcherReader(DispatchRow::pic, [](DispatchRequest& q) -> kvStatus {
        if (isBioradFile(q.path))
            return pathReader<BioImageBiorad>([](BioImageBiorad& i, const std::string& p) { return i.readFile(p); })(q);
        return openTarnRecording(q);
    });
    setDispatcherReader(DispatchRow::argus, pathReader<SeqImageArgus>([](SeqImageArgus& i, const std::string& p) {
                            const int st = i.readFile(p);
                            return st == kStatusError ? notAnArgusImage(p) : kvStatus(st);
                        }));
    setDispatcherReader(DispatchRow::metaImage, pathReader<BioImageMetalImage>([](BioImageMetalImage& i,
                                                                                 const std::string& p) {
                            return i.readFile(p);
                        }));
    setDispatcherReader(DispatchRow::prairieView, pathReader<BioImagePrairieView>([](BioImagePrairieView& i,
                                                                                   const std::string& p) {
                            return i.readFile(p);
                        }));

    // NIfTI volumes (".nii", ".nii.gz") open over their mapped file.
    setDispatcherReader(DispatchRow::nifti, [](DispatchRequest& q) -> kvStatus {
        auto image = std::make_unique<BioImageNii>();
        if (const int st = image->openFile(q.path, q.paramFile)) {
            // A file that is no NIfTI volume, or one of voxels the program has no
            // pixels for, is told as such, not as a feature that is missing.
            if (st == kStatusNotSupported && !image->refusal.empty())
                return errorf("%@", image->refusal);
            return st;
        }
        return keepDispatchedImage(std::move(image), !q.noWindow, q.resultSlot);
    });

    // NRRD volumes (".nrrd", detached ".nhdr"), read into the image's own buffer.
    setDispatcherReader(DispatchRow::nrrd, [](DispatchRequest& q) -> kvStatus {
        kvStatus st = 0;
        std::unique_ptr<BioImageExternalFormat> image = openNrrdImage(q.path, !q.noWindow, &st);
        if (!image)
            return st;
        return keepDispatchedImage(std::move(image), !q.noWindow, q.resultSlot);
    });

    setDispatcherReader(DispatchRow::olympusFv1000, [](DispatchRequest& q) -> kvStatus {
        auto image = std::make_unique<OlympusFV1000file>();
        if (const int st = loadFV1000Dataset(*image, q.path, q.paramFile))
            return st;
        return keepDispatchedImage(std::move(image), !q.noWindow, q.resultSlot);
    });

    setDispatcherReader(DispatchRow::olympusFv3000, [](DispatchRequest& q) -> kvStatus {
        auto image = std::make_unique<OlympusFV3000file>();
        if (const int st = image->loadOirFile(q.path, q.paramFile))
            return st;
        return keepDispatchedImage(std::move(image), !q.noWindow, q.resultSlot);
    });

    setDispatcherReader(DispatchRow::czi, [](DispatchRequest& q) -> kvStatus {
        // A .czi opened (or dropped on the program) with Option or Control
        // held is copied with compression instead of being shown.
        if (q.optionKey || q.controlKey) {
            q.finalStatus = true;
            CZICompress::initWithSourcePath(q.path);
            return 0;
        }
        auto image = std::make_unique<BioImageZeissCZI>();
        if (const int st = image->open(q.path, q.paramFile))
            return st;
        return keepDispatchedImage(std::move(image), !q.noWindow, q.resultSlot);
    });

    TiffFamilyReaders& tiff = tiffFamilyReaders();
    tiff.isFluoview = [](kv_tiff::Tiff& t) { return isFluoviewTiff(t); };
    tiff.openFluoview = [](PacketLocation& location, const ElOpFile* paramFile, bool show, ImageSlot& slot,
                           bool& onDisk) -> kvStatus {
        auto image = std::make_unique<OlympusFluoviewTiff>();
        if (const kvStatus st = image->open(location.path(), paramFile, show))
            return st;
        onDisk = image->framesOnDisk;
        if (show)
            image->openAndDisplay(true);
        slot = std::move(image);
        return 0;
    };
}
