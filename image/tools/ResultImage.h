#pragma once
// New images made by the image tools (z-compression, the two-image calculator):
// how they are created, shown and kept.
#include <memory>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "image/document/BioImage.h"

// Opens the image's window with the title (placement none: the default place),
// renders it, brings it forward and keeps it on screen, then hands the image to
// BioImage::adoptNewImage. A result of a source image shown in a window opens
// beside that window. Returns the status of opening the window; the image is
// handed over either way, so that a result the window could not show stays
// reachable.
int showResultImage(std::unique_ptr<BioImage> image, const std::string& title, const rectT<double>* placement,
                    BioImage* source = nullptr);

// The images adopted by the default BioImage::adoptNewImage, oldest first: an
// offline sequence shown in a window, which goes with its window, is not kept.
std::vector<std::unique_ptr<BioImage>>& adoptedResultImages();
