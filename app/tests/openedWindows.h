#pragma once
// Finding the window a command or the open-file road made: the program's windows
// before it, then the image window that was not among them.
#include <set>
#include <string>

#include "foundation/windowT.h"
#include "image/document/BioImage.h"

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
