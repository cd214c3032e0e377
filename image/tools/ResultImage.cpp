#include "image/tools/ResultImage.h"

#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageOffline.h"

std::function<std::unique_ptr<BioImage>()> BioImage::makeOfflineImage = [] {
    return std::unique_ptr<BioImage>(std::make_unique<SeqImage>());
};

std::vector<std::unique_ptr<BioImage>>& adoptedResultImages()
{
    // Kept until the process ends, never deleted at exit: by then the toolkit
    // and the registries an image and its plots would tell are gone.
    static auto* images = new std::vector<std::unique_ptr<BioImage>>;
    return *images;
}

std::function<void(std::unique_ptr<BioImage>)> BioImage::adoptNewImage = [](std::unique_ptr<BioImage> image) {
    // A result without a file of its own is a document never saved: closing
    // it, or quitting, asks about it.
    if (image && !image->datafile.hasLocation())
        image->saveNeededFlag = true;
    // An offline sequence that deletes itself when its window closes belongs to
    // that window once it shows one, as an opened file's image does: kept here
    // too, it would be deleted a second time at exit.
    if (auto* offline = dynamic_cast<SeqImageOffline*>(image.get());
        offline && offline->disposeOnClose && offline->hasController()) {
        (void)image.release();
        return;
    }
    adoptedResultImages().push_back(std::move(image));
};

std::function<int(BioImage&, std::int32_t, std::int32_t, std::unique_ptr<BioImage>&)>
    BioImage::applySharedDigitalFilter;

int showResultImage(std::unique_ptr<BioImage> image, const std::string& title, const rectT<double>* placement,
                    BioImage* source)
{
    const int st = image->openImageWindow(true, &title, placement, false, 0, false);
    image->needsRender = 1;
    image->setNeedsDisplayInRect(nullptr);
    if (st == 0 && image->window()) {
        image->window()->show();  // visible, in front, key
        image->keepOnScreen(false);
        if (source && source->hasController() && source->window())
            image->window()->openBeside(source->window());
    }
    if (BioImage::adoptNewImage)
        BioImage::adoptNewImage(std::move(image));
    return st;
}
