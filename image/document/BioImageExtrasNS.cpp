// The window side of the image window's extras: tool tips of the grid, the
// colour picker of the scale bar and grid dialogs, the popups of the linking
// dialog, the list of windows that can follow time and the colour table's
// picture that Copy Special puts on the clipboard.
#include <QColorDialog>
#include <QComboBox>
#include <QImage>

#include <algorithm>

#include "foundation/windowT.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageScale.h"
#include "image/document/BioImageShowGrid.h"
#include "image/document/DialogBioImageLink.h"
#include "image/document/ImageCommands.h"
#include "image/display/LUTView.h"
#include "platform/qt/qtCanvas.h"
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

kv::host::ImageRef colourTablePicture(BioImage& image)
{
    // The colour bar as the utility panel draws it for the image: its table
    // over its display range, 20 x 255 points, without the limit marks.
    LUTView bar;
    if (const DisplayRangeRecord* r = image.displayRange) {
        bar.setLutRange({r->rangeMin, r->rangeMax});
        bar.setDispRange({r->dispMin, r->dispMax});
        bar.setInverted(r->inverted);
    }
    const ColorLutRef lut = ColorLut::lutOfIndex(image.activeLutIndex, &image.ownLuts);
    QImage picture(20, 255, QImage::Format_RGBA8888);
    picture.fill(Qt::transparent);
    {
        kv::QtImageCanvas canvas(picture);  // y grows downward
        bar.drawLUT(canvas, lut.get(), rectT<double>(0, 0, 20, 255), false);
    }
    return kv::qt::fromQImage(picture);
}

void installImageExtrasNS()
{
    setImageCommandAction(31092, [](BioImage& image, messageT&) {
        kv::host::Pasteboard* board = kv::host::host() ? kv::host::host()->generalPasteboard() : nullptr;
        if (!board)
            return 256;
        board->clear();
        board->write({kv::host::PasteboardWriter::ofImage(colourTablePicture(image))});
        return 0;
    });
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
