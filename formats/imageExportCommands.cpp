#include "formats/imageExportCommands.h"

#include <algorithm>
#include <filesystem>

#include "bridges/ImageJ.h"
#include "foundation/fileT.h"
#include "foundation/cstring.h"
#include "foundation/messageT.h"
#include "foundation/stringf.h"
#include "formats/BioImageExportDialogView.h"
#include "formats/packetExport.h"
#include "formats/stackRegistration.h"
#include "formats/tiffWriter.h"
#include "image/document/BioImage.h"
#include "image/document/ImageCommands.h"
#include "platform/defaults.h"
#include "platform/panels.h"
#include "platform/programLauncher.h"
#include "platform/status.h"
#include "platform/tempFolder.h"
#include "platform/url.h"
#include "platform/urlOpener.h"

namespace {

// The image's file name without its extension.
std::string baseName(const BioImage& img)
{
    std::string name = img.fileName();
    if (name.empty())
        name = img.title;
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name.empty() ? std::string("image") : name;
}

} // namespace

std::vector<kv::SaveFormat> imageSaveFormats(const BioImage& img)
{
    // The program's data files of single images ("dtf") and of sequences
    // ("dts") are one format: a name ending in either keeps its extension.
    const std::string own = img.fileExtension();
    std::vector<std::string> ownExtensions{own};
    for (const char* e : {"dtf", "dts"})
        if (own != e)
            ownExtensions.push_back(e);
    // An image saved in the program's own format is added to the chosen file
    // as a new packet, after the ones it holds; a TIFF replaces the file.
    return {{"Kelv Desk image data", ownExtensions, true}, {"TIFF", {"tif", "tiff"}, false}};
}

int saveImageTo(BioImage& img, const std::string& chosen)
{
    const std::vector<kv::SaveFormat> formats = imageSaveFormats(img);
    // A name of no offered format is saved in the program's own, under its extension.
    const std::string path = kv::pathForSaveFormat(chosen, formats, 0);
    fileT target(kv::fileUrl(path));
    // The window, and the tool panel while it shows this image, bear the saved file's name.
    auto takeSavedName = [&img, savedName = std::filesystem::path(path).filename().string()] {
        img.setWindowName(savedName);
        img.updateToolWindow();
    };
    if (kv::saveFormatOfPath(path, formats) == std::size_t(1)) {
        // The whole image, every frame, slice and channel as stored.
        const int st = writeTiffStack(img, target, 0, std::max<std::int64_t>(0, img.frameCount() - 1), 0, false);
        if (st == 0) {
            // Saved: the window is named after the file it now is, and nothing is
            // left to ask about at Close or Quit.
            img.saveNeededFlag = false;
            takeSavedName();
        }
        return st;
    }
    const int st = appendDataPacket(img, target, -1, -1);
    if (st == 0) {
        // Saved in the program's own format. An image read from another kind of
        // file (a TIFF, a tracked image) now is the packet in the chosen file and
        // takes its name; one read from its own data file stays on that file,
        // read back from it, and keeps its name. Either way nothing is left to
        // ask about at Close or Quit.
        img.saveNeededFlag = false;
        if (img.datafile.isSameFile(ElOpFile(path)))
            takeSavedName();
    }
    return st;
}

namespace {

int save(BioImage& img)
{
    kv::PanelOptions panel;
    panel.isOpenPanel = false;
    panel.showsResizeIndicator = true;
    panel.saveFormats = imageSaveFormats(img);
    if (const std::string folder = img.exportFolder(); !folder.empty())
        panel.directory = folder;
    panel.defaultName = baseName(img) + "." + img.fileExtension();
    auto chosen = kv::PanelHost::current().runPanel(panel);
    if (!chosen || chosen->empty() || chosen->front().empty())
        return kStatusCancelled;
    return saveImageTo(img, chosen->front());
}

} // namespace

int handImageToImageJ(BioImage& img, bool fiji)
{
    imagej::ImageJController imageJ;
    imagej::FijiController fijiLauncher;
    if (fiji ? !fijiLauncher.found() : !imageJ.found())
        return fiji ? fijiLauncher.openFile(std::string()) : imageJ.openFile(std::string());  // the missing program's message
    const std::string folder = kv::createUniqueTemporaryFolder(fiji ? "Fiji" : "ImageJ");
    if (folder.empty())
        return kStatusError;
    const std::string path = folder + "/" + baseName(img) + ".tiff";
    fileT target(kv::fileUrl(path));
    if (const int st = writeTiffStack(img, target, -1, 2147483647, 10000, false); st != 0)
        return st;
    return fiji ? fijiLauncher.openFile(path) : imageJ.openFile(path);
}

std::string imageEditorFileName(const BioImage& img)
{
    std::string name = img.frameCount() < 2
                           ? stringf("%@.tif", img.fileName().empty() ? baseName(img) : img.fileName())
                           : stringf("%@(%d).tif", utf8Prefix(img.dataId(), ElOp::dataIdLength),
                                     int(img.currentFrame + 1));
    // A data id is read from the file: it names a file of the folder, never another folder.
    for (char& c : name)
        if (c == '/' || c == '\0')
            c = '_';
    return name;
}

int handFrameToImageEditor(BioImage& img)
{
    std::string folder = img.datafile.hasLocation() ? img.datafile.folder() : std::string();
    if (folder.empty())
        folder = kv::createUniqueTemporaryFolder("ImageEditor");
    if (folder.empty())
        return kStatusError;
    const std::string path = folder + "/" + imageEditorFileName(img);
    fileT target(kv::fileUrl(path));
    const std::int64_t frame = img.currentFrame;
    int st = 0;
    const std::vector<std::string> written =
        exportTiff(img, target, kv_tiff::tiffNative, frame, frame, 0, BioImage::imageFileCreator, false, false, &st);
    if (written.empty() || written.front().empty() || st != 0)
        return kStatusError;
    // The editor a setting names, else GIMP where it is installed, else the desktop's choice for a TIFF.
    std::string editor;
    if (const kv::Value v = kv::Defaults::standard()->value("imageEditorProgram"); v.asString() && !v.asString()->empty())
        editor = *v.asString();
    else if (kv::findProgram("gimp"))
        editor = "gimp";
    std::string reason;
    const int opened = editor.empty()
                           ? kv::UrlOpener::current().openUrl("file://" + kv::percentEncodePath(path), &reason)
                           : kv::startProgram(editor, {path}, &reason);
    if (opened != 0)
        return int(errorf("The image editor could not open %@%@%@", path, reason.empty() ? "." : ": ", reason));
    return 0;
}

void installImageExportCommands()
{
    // A file that cannot be written says so.
    setImageCommandAction(msgSave, [](BioImage& img, messageT&) { return int(failureWithMessage(save(img))); });
    setImageCommandAction(msgSaveAs, [](BioImage& img, messageT&) { return int(failureWithMessage(save(img))); });
    struct Row {
        std::int64_t code;
        int format;
        const char* extension;
    };
    static const Row rows[] = {{30015, 6, "txt"}, {31083, 1, nullptr}, {31084, 2, "tif"},
                               {31085, 7, nullptr}, {31086, 4, "mov"}, {31087, 5, "mov"}};
    for (const Row& r : rows)
        setImageCommandAction(r.code, [r](BioImage& img, messageT&) {
            // "3D Movie file..." records the image's 3-D view: without one that
            // shows it, the user is told what to open instead of a bare error.
            if (r.code == 31087 && !(BioImage::threeDViewFollowsFrames && BioImage::threeDViewFollowsFrames(img)))
                return int(errorf("\"3D Movie file...\" records the image as its own 3D view shows it, and that view "
                                  "is not open. It opens with a 3D image param file of this image (File > Open)."));
            // An export that cannot write its file says so.
            return int(failureWithMessage(exportImageDialog(img, r.format, r.extension)));
        });
    setImageCommandAction(31090, [](BioImage& img, messageT&) { return int(failureWithMessage(handImageToImageJ(img, false))); });
    setImageCommandAction(31091, [](BioImage& img, messageT&) { return int(failureWithMessage(handImageToImageJ(img, true))); });
    setImageCommandAction(31153, [](BioImage& img, messageT&) { return stackReg(img); });
    // "as .nii file...": NIfTI-1 through the save sheet, every channel in a file of its own.
    setImageCommandAction(31088, [](BioImage& img, messageT&) {
        return int(failureWithMessage(img.exportNiftiFile(nullptr, nullptr, 1, true, nullptr, false, false, false)));
    });
    setImageCommandAction(31089, [](BioImage& img, messageT&) { return int(failureWithMessage(handFrameToImageEditor(img))); });
}
