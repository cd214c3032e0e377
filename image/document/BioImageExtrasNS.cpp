// The window side of the image window's extras: tool tips of the grid, the
// colour picker of the scale bar and grid dialogs, the popups of the linking
// dialog and the list of windows that can follow time.
#include <QColorDialog>
#include <QComboBox>

#include <algorithm>

#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageScale.h"
#include "image/document/BioImageShowGrid.h"
#include "image/document/DialogBioImageLink.h"
#include "platform/qt/qtHost.h"

ImageLink* BioImageNS::seqLink()
{
    BioImage* im = img();
    return im ? &im->overlayLink2 : nullptr;
}

std::string BioImageNS::timeWindowTitle()
{
    BioImage* im = img();
    kv::host::Window* w = im ? im->window() : nullptr;
    return w ? w->title() : std::string();
}

void installImageExtrasNS()
{
    BioImageShowGrid::viewToolTip = [](BioImageView& v) {
        auto* w = dynamic_cast<QWidget*>(&v);
        return w ? w->toolTip().toStdString() : std::string();
    };
    BioImageShowGrid::setViewToolTip = [](BioImageView& v, const std::string& text) {
        if (auto* w = dynamic_cast<QWidget*>(&v))
            w->setToolTip(QString::fromStdString(text));
    };
    pickOverlayColor = [](const std::array<std::uint16_t, 3>& c) -> std::optional<std::array<std::uint16_t, 3>> {
        const QColor chosen = QColorDialog::getColor(QColor::fromRgba64(c[0], c[1], c[2]));
        if (!chosen.isValid())
            return std::nullopt;
        const QRgba64 v = chosen.rgba64();
        return std::array<std::uint16_t, 3>{v.red(), v.green(), v.blue()};
    };
    DialogBioImageLink::fillPopup = [](windowT& w, long tag, const std::vector<std::string>& titles, int selected) {
        kv::host::View* content = w.contentView();
        auto* v = dynamic_cast<kv::qt::QtView*>(content ? content->viewWithTag(tag) : nullptr);
        auto* box = v ? qobject_cast<QComboBox*>(v->widget()) : nullptr;
        if (!box)
            return;
        const QSignalBlocker quiet(box);
        box->clear();
        for (const std::string& t : titles)
            box->addItem(QString::fromStdString(t));
        if (selected >= 0 && selected < box->count())
            box->setCurrentIndex(selected);
    };
    timeBasedWindows = [] {
        std::vector<TimeBasedWindow*> list;
        const listT<windowT*> all = windowT::allWindows();
        for (std::int64_t k = 0; k < all.count(); ++k)
            if (windowT* w = *all.at(k))
                if (auto* t = dynamic_cast<TimeBasedWindow*>(w->controller()))
                    list.push_back(t);
        for (TimeBasedWindow* t : registeredTimeBasedWindows())
            if (std::find(list.begin(), list.end(), t) == list.end())
                list.push_back(t);
        return list;
    };
    timeBasedWindowOfImage = [](BioImage& im) { return dynamic_cast<TimeBasedWindow*>(im.controller()); };
}
