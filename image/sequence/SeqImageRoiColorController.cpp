// The ROI colour dialog's window ("DialogSeqImageRoiCol") beside the image
// window: 20 colour buttons showing the working colours, the system's colour
// dialog for a click on one, and the "change ROI color..." command.
#include <QAbstractButton>
#include <QColorDialog>
#include <QPixmap>

#include "foundation/messageT.h"
#include "foundation/nalvoExtension.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "platform/qt/qtHost.h"
#include "platform/status.h"

namespace {

constexpr std::int64_t msgRoiColorDialog = 31171;

class RoiColorDialog : public SeqImage::RoiColorDialogHost {
public:
    explicit RoiColorDialog(SeqImage& seq) : seq_(seq) {}

    bool open()
    {
        auto* controller = new wincNS;
        if (dialog_.loadNibWindow("DialogSeqImageRoiCol", controller) != 0 || !controller->widget())
            return false;
        if (kv::host::Window* image = seq_.window())
            moveWindowSideBySide(dialog_.window(), image, 0, 0, true);
        return true;
    }
    void setWell(int k, const RGBColor& c) override
    {
        kv::host::View* content = dialog_.contentView();
        auto* v = dynamic_cast<kv::qt::QtView*>(content ? content->viewWithTag(6 + 2 * k) : nullptr);
        auto* button = v ? qobject_cast<QAbstractButton*>(v->widget()) : nullptr;
        if (!button)
            return;
        QPixmap swatch(QSize(40, 16));
        swatch.fill(QColor::fromRgba64(c.red, c.green, c.blue));
        button->setIconSize(swatch.size());
        button->setIcon(QIcon(swatch));
        button->setText(QString());
    }
    long runUntilControl() override { return dialog_.modalLoop(false); }
    std::optional<RGBColor> pickColor(const RGBColor& current) override
    {
        const QColor chosen = QColorDialog::getColor(QColor::fromRgba64(current.red, current.green, current.blue));
        if (!chosen.isValid())
            return std::nullopt;
        const QRgba64 c = chosen.rgba64();
        return RGBColor{c.red(), c.green(), c.blue()};
    }
    void close() override { dialog_.close(); }

private:
    SeqImage& seq_;
    windowT dialog_;
};

} // namespace

void installRoiColorDialog()
{
    SeqImage::makeRoiColorDialog = [](SeqImage& seq) -> std::unique_ptr<SeqImage::RoiColorDialogHost> {
        auto dialog = std::make_unique<RoiColorDialog>(seq);
        if (!dialog->open())
            return nullptr;
        return dialog;
    };
    setImageCommandAction(msgRoiColorDialog, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        return seq ? seq->roiColorDialog() : int(kStatusNotSupported);
    });
}
