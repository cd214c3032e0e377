#include "image/tools/ResultImage.h"

#include "image/sequence/SeqImage.h"

std::function<std::unique_ptr<BioImage>()> BioImage::makeOfflineImage = [] {
    return std::unique_ptr<BioImage>(std::make_unique<SeqImage>());
};

std::vector<std::unique_ptr<BioImage>>& adoptedResultImages()
{
    static std::vector<std::unique_ptr<BioImage>> images;
    return images;
}

std::function<void(std::unique_ptr<BioImage>)> BioImage::adoptNewImage = [](std::unique_ptr<BioImage> image) {
    // A result without a file of its own is a document never saved: closing
    // it, or quitting, asks about it.
    if (image && !image->datafile.hasLocation())
        image->saveNeededFlag = true;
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
