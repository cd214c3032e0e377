// The 3-D Fourier commands of the image windows: the FFT band filter (31115),
// the PSF fit (31119), the deconvolution with a PSF image (31120) and with a
// Gaussian PSF (31121), with the menu rule that the last three need a z-stack;
// and the dialog of the PSF-image deconvolution, whose pop-up lists the open
// z-stacks.
#include <QComboBox>
#include <QVariant>
#include <QWidget>

#include "foundation/dialogs.h"
#include "foundation/stringf.h"
#include "foundation/wincNS.h"
#include "image/document/DialogMatrixNS.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "processing/FFT3Ddialog.h"
#include "processing/deconvolution3D.h"
#include "processing/deconvolutionPsfImage.h"
#include "processing/psfFitCommand.h"

namespace {

// A sequence without a window falls back to its stored title.
std::string titleOf(SeqImage& image)
{
    kv::host::Window* w = image.window();
    return w ? w->title() : image.shownTitle;
}

// Returns 1 after OK, 2 after Cancel and 0 when the dialog or its pop-up can't be built. The count
// and g in c fill the fields at the start; c is written only after OK.
long psfImageDialog(SeqImage& image, const std::vector<SeqImage*>& psfs, deconvolutionPsfImage::Choice& c)
{
    windowT dialog;
    auto* controller = new wincNS;
    if (dialog.loadNibWindow("DialogDeconvolution3D", controller) != 0 || !controller->widget())
        return 0;
    auto* menu = qobject_cast<QComboBox*>(dialogmatrix::tagged(controller->widget(), 8));
    if (!menu)
        return 0;
    menu->clear();
    // Items are added in the order of psfs, so the selected index leads straight back to the
    // sequence.
    for (std::size_t i = 0; i < psfs.size(); ++i)
        menu->addItem(QString::fromStdString(titleOf(*psfs[i])), qlonglong(i));
    menu->setCurrentIndex(0);
    dialog.setItemText(9, "(1..%ld)", long(image.planeCount));
    dialog.setItemString(4, "1");
    dialog.setItemText(6, "%ld", long(c.count));
    dialog.setItemText(12, "%g", c.g);
    for (;;) {
        // Runs on every pass so that the text follows the selection in the pop-up.
        dialog.setItemString(10, menu->currentText().toStdString());
        const long tag = dialog.modalLoop(false);
        if (tag == 1)
            break;
        if (tag == 2 || tag == 0)
            return 2;
    }
    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && dialog.window())
        host->makeFirstResponderSelf(dialog.window());
    const int i = menu->currentIndex();
    // An empty list leaves the index at -1 and gives a null psf, which the caller has to expect.
    c.psf = i >= 0 && std::size_t(i) < psfs.size() ? psfs[std::size_t(i)] : nullptr;
    // The fraction is dropped, so 3.7 becomes 3. The range shown in item 9 is not applied here.
    c.first = std::int64_t(dialog.itemDoubleValue(4));
    c.count = std::int64_t(dialog.itemDoubleValue(6));
    c.g = dialog.itemDoubleValue(12);
    return 1;
}

bool installFourierCommands()
{
    deconvolutionPsfImage::runDialog() = psfImageDialog;
    // Adapts a command on sequences to the action type for images: any other kind of image gives
    // 270. The function pointer is captured by value, so the action stays valid after this
    // function returns.
    auto onSequence = [](int (*command)(SeqImage&)) {
        return [command](BioImage& im, messageT&) {
            auto* seq = dynamic_cast<SeqImage*>(&im);
            return seq ? command(*seq) : 270;
        };
    };
    setImageCommandAction(31115, onSequence(FFT3DdialogT::command));
    setImageCommandAction(31119, onSequence(fitPointSpreadFunction));
    setImageCommandAction(31120, onSequence(deconvolution3DWithPSFImageCommand));
    setImageCommandAction(31121, onSequence(deconvolution3DCommand));
    // A result of 1 marks images with fewer than two planes. 31115 gets no such rule because the
    // band filter also works on a single plane.
    for (std::int64_t code : {31119, 31120, 31121})
        imageCommandTable()[code].validate = [](BioImage& im, kv::host::MenuItem*) { return im.planeCount < 2 ? 1 : 0; };
    return true;
}

}  // namespace

extern "C" {
// Initializing this variable performs the registration, before any image command can be chosen.
bool kdFourierCommandsInstalled = installFourierCommands();
}
