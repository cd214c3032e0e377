/*
 * Installs the callback through which a length measurement creates, shows and deletes a single
 * label in the image view.
 */
#include "image/document/BioImageMeasureLabelNS.h"

#include <QLabel>

#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"

void installMeasureLabelNS()
{
    BioImage::PositionLengthMeasure::showLabel = [](BioImage& image, bool show) {
        auto* controller = dynamic_cast<BioImageNS*>(image.controller());
        QWidget* view = controller ? controller->imageView() : nullptr;
        if (!view)
            return;
        // Found by name on every call instead of being kept in a pointer, so none can dangle when
        // the view deletes its children.
        auto* label = view->findChild<QLabel*>("lengthMeasureLabel", Qt::FindDirectChildrenOnly);
        if (!show) {
            // Deleting null does nothing, so hiding twice is harmless; a deleted widget also
            // leaves its parent's child list.
            delete label;
            return;
        }
        if (!label) {
            label = new QLabel(view);
            label->setObjectName("lengthMeasureLabel");
            label->setFrameShape(QFrame::NoFrame);
            label->setTextInteractionFlags(Qt::NoTextInteraction);
            label->setAutoFillBackground(true);
            QPalette p = label->palette();
            p.setColor(QPalette::Window, QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.6f));
            label->setPalette(p);
            label->setGeometry(0, 0, 50, 20);
        }
        label->show();
    };
}
