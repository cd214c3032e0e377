// The export accessory on Qt: the controls of "BioImageExportDialogView" bound
// to the accessory's preferences and fields. Every change of a control goes
// into the preferences and runs the accessory's action, which applies the
// enabling rules; the controls then show the result.
#include "formats/BioImageExportDialogViewNS.h"

#include "formats/BioImageExportDialogView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QGroupBox>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <limits>

#include "foundation/wincNS.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageDialogsController.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/dispatch.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtHost.h"

namespace {

// Check boxes and the preference each one is bound to.
const char* const kBoundChecks[][2] = {
    {"ImageJHyperstack", "ImageJHyperstack"},
    {"packToStack", "packIntoStack"},
    {"isOriginalDataInCaseForRGB", "isOriginalDataInCaseForRGB"},
    {"dataWithModification", "withModification"},
};

class BioImageExportDialogViewNS : public QObject, public BioImageExportDialogViewHost {
public:
    BioImageExportDialogViewNS(BioImageExportDialogView& accessory, QWidget* view) : a_(accessory), view_(view) {}
    ~BioImageExportDialogViewNS() override { delete view_.data(); }

    bool loadView()
    {
        for (int i = 0; i < 7; ++i) {
            formats_[i] = view_->findChild<QRadioButton*>(QStringLiteral("tiffFormat%1").arg(i));
            if (!formats_[i])
                return false;
        }
        for (auto& b : kBoundChecks)
            if (!view_->findChild<QCheckBox*>(b[0]))
                return false;
        frames_ = view_->findChild<QRadioButton*>("segOrFrameFrames");
        segments_ = view_->findChild<QRadioButton*>("segOrFrameSegments");
        entire_ = view_->findChild<QRadioButton*>("entireImage");
        roi_ = view_->findChild<QRadioButton*>("activeROI");
        segmentNum_ = view_->findChild<QSpinBox*>("segmentNum");
        frFrom_ = view_->findChild<QSpinBox*>("frFrom");
        frTo_ = view_->findChild<QSpinBox*>("frTo");
        speed_ = view_->findChild<QLineEdit*>("movieSpeed");
        if (!frames_ || !segments_ || !entire_ || !roi_ || !segmentNum_ || !frFrom_ || !frTo_ || !speed_)
            return false;
        segmentNum_->setRange(1, 1000000);
        frFrom_->setRange(1, int(std::min<std::int64_t>(a_.frameFieldMax, std::numeric_limits<int>::max())));
        frTo_->setRange(1, frFrom_->maximum());
        view_->setMinimumSize(view_->size());
        refresh();
        // Every control that changes a preference runs the rules; the tagged
        // buttons run their own actions.
        for (QAbstractButton* b : view_->findChildren<QAbstractButton*>())
            QObject::connect(b, &QAbstractButton::clicked, this, [this, b] {
                const long tag = b->property("tag").isValid() && qobject_cast<QPushButton*>(b)
                                     ? b->property("tag").toInt()
                                     : 0;
                // The picture options of the sequence, then the preview again.
                if (tag == BioImageExportDialogView::tagPictOption && a_.seq())
                    pictPrefDialog(sequenceSettings.picture, a_.seq());
                a_.action(tag);
            });
        return true;
    }

    kv::host::View* view() override { return view_ ? kv::qt::QtView::of(view_) : nullptr; }

    void refresh() override
    {
        const int format = a_.integer("tiffFormat");
        for (int i = 0; i < 7; ++i)
            formats_[i]->setChecked(i == format);
        formats_[6]->setEnabled(a_.tiffCell6Enabled);
        formats_[3]->setEnabled(a_.tiffCell3Enabled);
        if (auto* box = view_->findChild<QGroupBox*>("tiffFormat"))
            box->setHidden(a_.tiffFormatHidden);
        for (auto& b : kBoundChecks)
            view_->findChild<QCheckBox*>(b[0])->setChecked(a_.flag(b[1]));
        view_->findChild<QCheckBox*>("packToStack")->setHidden(a_.packToStackHidden);
        view_->findChild<QCheckBox*>("ImageJHyperstack")->setHidden(a_.imageJHyperstackHidden);
        auto* rgb = view_->findChild<QCheckBox*>("isOriginalDataInCaseForRGB");
        rgb->setEnabled(a_.rgbFromDataEnabled);
        rgb->setHidden(a_.rgbFromDataHidden);
        view_->findChild<QCheckBox*>("dataWithModification")->setEnabled(a_.modificationEnabled);
        frames_->setChecked(a_.flag("segOrFrame"));
        segments_->setChecked(!a_.flag("segOrFrame"));
        entire_->setChecked(!a_.flag("activeROI"));
        roi_->setChecked(a_.flag("activeROI"));
        entire_->setEnabled(a_.roiButtonsEnabled);
        roi_->setEnabled(a_.roiButtonsEnabled);
        segmentNum_->setValue(a_.integer("prefSegN"));
        frFrom_->setValue(int(a_.frFrom));
        frTo_->setValue(int(a_.frTo));
        speed_->setText(QString::asprintf("%g", a_.movieSpeed));
        if (auto* box = view_->findChild<QGroupBox*>("movieBox"))
            box->setHidden(a_.movieBoxHidden);
        if (auto* b = view_->findChild<QPushButton*>("pictOptionButton"))
            b->setEnabled(a_.flag("imageOptionAvail"));
        drawPreview();
    }

    // The image's snapshot, fitted into the preview box.
    void drawPreview()
    {
        auto* box = view_->findChild<QLabel*>("imagePreview");
        kv::host::ImageRef pic = box && a_.img ? a_.img->makeImage(nullptr) : nullptr;
        if (!pic || pic->empty())
            return;
        QImage image(pic->rgba.data(), pic->width, pic->height, pic->width * 4, QImage::Format_RGBA8888);
        box->setPixmap(QPixmap::fromImage(image.scaled(box->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }

    void takeValues() override
    {
        for (int i = 0; i < 7; ++i)
            if (formats_[i]->isChecked())
                a_.set("tiffFormat", kv::Value(i));
        for (auto& b : kBoundChecks)
            a_.set(b[1], kv::Value(view_->findChild<QCheckBox*>(b[0])->isChecked()));
        a_.set("segOrFrame", kv::Value(frames_->isChecked()));
        a_.set("activeROI", kv::Value(roi_->isChecked()));
        a_.set("prefSegN", kv::Value(segmentNum_->value()));
        a_.frFrom = frFrom_->value();
        a_.frTo = frTo_->value();
        bool ok = false;
        const double speed = speed_->text().toDouble(&ok);
        if (ok)
            a_.movieSpeed = std::clamp(speed, 0.000001, 1000000.0);
    }

private:
    BioImageExportDialogView& a_;
    QPointer<QWidget> view_;
    QPointer<QRadioButton> formats_[7];
    QPointer<QRadioButton> frames_, segments_, entire_, roi_;
    QPointer<QSpinBox> segmentNum_, frFrom_, frTo_;
    QPointer<QLineEdit> speed_;
};

// "DialogBioImageSaveAsSwapF1F3": whether the written packet exchanges
// channels 1 and 3 (and 2 and 4); answers the tag of the button that ended it.
int askSwapChannelsDialog(BioImage& img)
{
    QDialog dialog(img.hasController() ? kv::qt::widgetOf(img.window()) : nullptr);
    dialog.setObjectName(QStringLiteral("DialogBioImageSaveAsSwapF1F3"));
    dialog.setWindowTitle(QStringLiteral("Save as"));
    auto* text = new QLabel(QStringLiteral("Exchange F1 with F3 and F2 with F4 in the saved data?"), &dialog);
    auto* keep = new QPushButton(QStringLiteral("Keep"), &dialog);
    keep->setProperty("tag", 1);
    keep->setDefault(true);
    auto* swap = new QPushButton(QStringLiteral("Swap"), &dialog);
    swap->setProperty("tag", 2);
    int answer = 1;
    QObject::connect(keep, &QPushButton::clicked, &dialog, [&] { answer = 1, dialog.accept(); });
    QObject::connect(swap, &QPushButton::clicked, &dialog, [&] { answer = 2, dialog.accept(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(swap);
    buttons->addWidget(keep);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(text);
    layout->addLayout(buttons);
    dialog.exec();
    return answer;
}

}  // namespace

void installSwapChannelsQuestion() { askSwapChannels = askSwapChannelsDialog; }

void installBioImageExportDialogViewNS()
{
    BioImageExportDialogView::makeView =
        [](BioImageExportDialogView& a) -> std::unique_ptr<BioImageExportDialogViewHost> {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !kv::dispatch::isMainThread())
            return nullptr;
        QWidget* loaded = wincNS::loadWindowFile("BioImageExportDialogView");
        if (!loaded)
            return nullptr;
        auto view = std::make_unique<BioImageExportDialogViewNS>(a, loaded);
        if (!view->loadView())
            return nullptr;
        return view;
    };
}
