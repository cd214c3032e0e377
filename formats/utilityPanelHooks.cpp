#include "formats/utilityPanelHooks.h"

#include "foundation/log.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageUtilDlg.h"

std::function<void(BioImage&)> dataBrowserRebuild;

void showMovieInUtilityPanel(BioImage& image)
{
    BioImageUtilDlg::shared().setUtilPanelImage(&image, false);
}

void reportMovieProblem(BioImage& image, const std::string& reason)
{
    if (!reason.empty())
        kv::log::printText(false, image.title + ": " + reason + "\n");
}

void rebuildDataBrowserFor(BioImage& image)
{
    if (dataBrowserRebuild)
        dataBrowserRebuild(image);
}
