#pragma once
// The image window's controller on Qt: the window from "BioImageWindow.ui"
// with its tool panel, and the image view below it, whose paint events draw the
// image (BioImage::drawViewRect) through a canvas on the view's painter.
#include "foundation/wincNS.h"

class BioImage;

class BioImageNS : public wincNS {
public:
    // Makes image windows with this controller, and sets the hints of the tool icons.
    static void install();
    kv::host::View* mainView() override;
    QWidget* imageView() const;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
};
