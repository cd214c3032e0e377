#pragma once
// Finding the window a command or the open-file road made: the program's windows
// before it, then the image window that was not among them; opening a file and
// deconvolving an image as a user does.
#include <set>
#include <string>

#include <QLineEdit>

#include "formats/openFileDispatcher.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/tests/DialogTesting.h"
#include "platform/qt/testing/qtTesting.h"

inline std::set<windowT*> windowsNow()
{
    std::set<windowT*> s;
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        s.insert(*all.at(i));
    return s;
}

// The image window not among before (with that title, when one is given).
inline BioImage* newImage(const std::set<windowT*>& before, const std::string& title = {})
{
    const listT<windowT*> all = windowT::allWindows();
    for (std::int64_t i = 0; i < all.count(); ++i)
        if (windowT* w = *all.at(i); !before.count(w))
            if (auto* image = dynamic_cast<BioImage*>(w))
                if (title.empty() || (image->window() && image->window()->title() == title))
                    return image;
    return nullptr;
}

// Opens the file as File > Open does and answers its image window once it holds
// its pixels; none when no image window opened.
inline BioImage* openedAsTheUserOpensIt(const std::string& path)
{
    const std::set<windowT*> before = windowsNow();
    PacketLocation location(path);
    if (openFileDispatcher(location) != 0)
        return nullptr;
    BioImage* opened = nullptr;
    if (!kv::qt::testing::pumpUntil([&] { return (opened = newImage(before)) != nullptr; }, 10000))
        return nullptr;
    kv::qt::testing::pumpUntil([&] { return !opened->hasNoData(); }, 10000);
    return opened;
}

// "Deconvolution 3D..." as a user runs it with 1 for sigma, sigma(z) and the
// iterations, the smallest run; the command's status.
inline int deconvolveOnce(BioImage& image)
{
    const char* D = "DialogDeconvolution3Dclarity";
    dialogtesting::soonSteps(D, {[D] {
                                     dialogtesting::child<QLineEdit>(D, "sigma")->setText("1");
                                     dialogtesting::child<QLineEdit>(D, "sigmaZ")->setText("1");
                                     dialogtesting::child<QLineEdit>(D, "iterations")->setText("1");
                                     dialogtesting::pressAsUser(D, "ok");
                                 }});
    messageT deconvolve{31121};
    return image.message(&deconvolve);
}
