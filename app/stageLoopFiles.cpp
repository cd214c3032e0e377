#include "app/stageLoopFiles.h"

#include "element/ElOpFile.h"
#include "formats/openFileDispatcher.h"
#include "foundation/PacketLocation.h"
#include "foundation/alert.h"
#include "image/document/BioImage.h"

namespace {

// The image whose window shows the file, none when no window does.
BioImage* imageShowing(const std::string& path, const BioImage* besides = nullptr)
{
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (auto* im = dynamic_cast<BioImage*>(*all.at(i)); im && im != besides && im->datafile.path() == path)
            return im;
    return nullptr;
}

} // namespace

void openStageLoopFile(const std::string& path, int index)
{
    if (BioImage* shown = imageShowing(path)) {
        alertForError(shown->reloadFromFile(2, 0, 1, 0));
        return;
    }
    PacketLocation at(path);
    if (kvStatus st = openFileDispatcher(at)) {
        alertForError(st);
        return;
    }
    BioImage* opened = imageShowing(path);
    if (!opened)
        return;
    alertForError(opened->reloadFromFile(2, 0, 1, 0));
    const windowRect r = opened->contentRectTopLeft();
    const double step = double(index + 1) * 100;
    opened->moveTo(r.o.x + step, r.o.y + step);
}
