#include "formats/utilityPanelHooks.h"

#include <filesystem>

#include "foundation/log.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageDataBrowser.h"
#include "image/document/BioImageUtilDlg.h"

// The utility panel's browser lists the elements of one image; it is rebuilt
// when that image's elements changed.
std::function<void(BioImage&)> dataBrowserRebuild = [](BioImage& image) {
    BioImageUtilDlg::DataBrowser& browser = BioImageUtilDlg::shared().dataBrowser();
    if (browser.image() == &image)
        browser.rebuild();
};

void showMovieInUtilityPanel(BioImage& image)
{
    BioImageUtilDlg::shared().setUtilPanelImage(&image, false);
}

void reportMovieProblem(BioImage& image, const std::string& reason)
{
    // Named by its window's title, or by its file's name where it has no window.
    const std::string name =
        image.title.empty() ? std::filesystem::path(image.datafile.path()).filename().string() : image.title;
    if (!reason.empty())
        kv::log::printText(false, name + ": " + reason + "\n");
}

void rebuildDataBrowserFor(BioImage& image)
{
    if (dataBrowserRebuild)
        dataBrowserRebuild(image);
}
