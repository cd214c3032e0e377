// The toolkit side of the event detection dialog: its controller, whose text
// fields act at every edit, the colour wells and the colour picker.
#include <QColor>
#include <QColorDialog>

#include "events/EventDetectDialog.h"
#include "events/EventDetectInfoDialog.h"
#include "events/EventDetectInfoGraphNS.h"
#include "foundation/SlideTextEditNS.h"
#include "foundation/smallControlsNS.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtHost.h"

namespace {

// Every edit of a text field acts at once, as a click on that control does.
class EventDetectDialogNS : public wincNS {
public:
    bool initWithWindowNibName(const std::string& nibName, windowT* w) override
    {
        if (!wincNS::initWithWindowNibName(nibName, w))
            return false;
        if (QWidget* root = widget())
            for (SlideTextEditNS* field : root->findChildren<SlideTextEditNS*>())
                field->continuous = true;
        return true;
    }
};

QColor qcolourOf(const std::uint16_t rgb[3])
{
    return QColor::fromRgbF(rgb[0] / 65535.0f, rgb[1] / 65535.0f, rgb[2] / 65535.0f);
}

void installEventDetectDialogNS()
{
    installEventDetectDialog();
    installEventDetectInfoWindow();
    installEventDetectInfoGraph();
    EventDetectDialog::makeController() = [] { return static_cast<windowControllerT*>(new EventDetectDialogNS); };
    EventDetectDialog::colourPicker() = [](std::uint16_t rgb[3]) {
        const QColor chosen = QColorDialog::getColor(qcolourOf(rgb), nullptr, QString());
        if (!chosen.isValid())
            return false;
        rgb[0] = std::uint16_t(chosen.red() * 257);
        rgb[1] = std::uint16_t(chosen.green() * 257);
        rgb[2] = std::uint16_t(chosen.blue() * 257);
        return true;
    };
    EventDetectDialog::showWellColour() = [](kv::host::View* v, const std::uint16_t rgb[3]) {
        auto* view = dynamic_cast<kv::qt::QtView*>(v);
        if (auto* well = view ? dynamic_cast<ColorWellNS*>(view->widget()) : nullptr)
            well->setColor(qcolourOf(rgb));
    };
}

} // namespace

bool kdEventDetectDialogNSInstalled = (installEventDetectDialogNS(), true);
