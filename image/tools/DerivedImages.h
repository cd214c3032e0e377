#pragma once
// New images derived from an image, each in a window of its own: the
// dual-view split into F1 and F2, the image of reversed pixel values, the
// cross-masked image of two channels and the floating point image. The source
// is never changed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class BioImage;

// The largest value of an integer pixel type, the value a reversed pixel is
// taken from; 0 for float and unknown codes.
std::int64_t reversedTypeMaximum(std::int64_t pixelType);

// The split of a one-channel image: the left and right halves of sub-image 0
// as channels F1 and F2 (the last column of an odd width is dropped). None
// when the new image cannot be allocated (status in *status).
std::unique_ptr<BioImage> makeSplitImage(BioImage& source, int* status);

// A copy of the image with every stored pixel p replaced by the type maximum
// minus p and its display range reversed to match. None for float images or
// when the copy fails.
std::unique_ptr<BioImage> makeReversedImage(BioImage& source, int* status);

// Reverses the stored pixels of an integer image in place (wrapping in the
// pixel type) and turns its current display range around; false for float.
bool reversePixelValues(BioImage& image);

// The one-channel image of the data channel where the mask channel is at or
// above the threshold, 0 elsewhere. choice 1: data F1 masked by F2; other
// choices: data F2 masked by F1.
std::unique_ptr<BioImage> makeCrossMaskImage(BioImage& source, double threshold, int choice, int* status);

// The dialogs of the cross mask and of the float image. Installed by the
// window side; a test installs its own.
struct CrossMaskChoice {
    double threshold = 0;
    int choice = 1;  // tag of the selected cell
};
struct FloatImageRequest {
    bool rangeShown = true;     // the choice and the range fields are offered
    long firstFrame = 1;        // field 6 (1-based)
    long lastFrame = 1;         // field 8 (1-based)
    int choice = 1;             // 1: the current frame; other: the range
};
// Each answers the dialog's end: 1 OK (the choice filled in), 2 Cancel.
std::function<long(BioImage&, CrossMaskChoice&)>& crossMaskDialog();
std::function<long(BioImage&, FloatImageRequest&)>& floatImageDialog();

// Data frames of a ratio experiment: the frames less the auxiliary ones and a
// trailing F2 frame.
std::int64_t dataFrameCountOf(const BioImage& image);

// The four commands: the split (31131), the reversed image (31132), the cross
// mask (31127) and the float image dialog (31130). 270 passes the record on.
int divideIntoF1F2(BioImage& source);
int createReversedImage(BioImage& source);
int crossMaskCommand(BioImage& source);
int floatImageCommand(BioImage& source);

// Puts the four commands into the image command table.
void installDerivedImageCommands();
