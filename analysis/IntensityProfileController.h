#pragma once
// The intensity profile window on Qt: the graph view of the profile curves of
// a line that the user drags on the image with the profile's line tool, the
// line-width field, and the marker that links a point of the line in the image
// with its distance in the graph. An image has at most one such window.
#include <memory>

#include "analysis/ImageSources.h"
#include "analysis/IntensityProfile.h"
#include "analysis/IntensityProfileKnob.h"
#include "foundation/windowT.h"
#include "plot/graph/GraphViewNS.h"

class BioImage;
class QObject;
class wincNS;

// Makes the profile curves ask their dendrite-fit settings in the window
// "DialogFitToAStructureModel" (fields 3, 4 and 5: the point-spread radius, the
// axial ratio and the background; OK 1, Cancel 2).
void installDendriteFitPanel();

class IntensityProfileController : public windowT,
                                   public GraphViewDelegate,
                                   public BioImageMouseHandlingDelegate,
                                   public IntensityProfileKnobOwner,
                                   public profile::ProfileMarkerHost {
public:
    static constexpr long kToolButtonTag = 111;

    // The open window of the image, none without one.
    static IntensityProfileController* instanceWithBioImage(const BioImage* image);
    // Opens the window with its line across the middle of the image; null when
    // the window file is missing.
    static IntensityProfileController* initWithBioImage(BioImage& image);
    // The image window's profile tool button: closes an open window, else opens one.
    static void toggle(BioImage& image);

    ~IntensityProfileController() override;

    BioImage* img() const { return img_; }
    void setImg(BioImage* image);
    double width() const { return model_.width; }
    void setWidth(double w);
    int message(messageT* m) override;
    void requestClose() override;

    // Every curve takes its channel's display range again at the next load.
    void resetDisprange();
    // The curves are drawn afresh from the line as it is now.
    void resetPlot();
    // The width typed into the field.
    void widthAction();

    // GraphViewDelegate
    bool graphViewLoadData(GraphViewNS*) override;
    void graphViewMouseMoved(GraphViewNS*) override;
    void graphViewDrawPost(GraphViewNS*) override;
    // BioImageMouseHandlingDelegate
    bool implementsAvail() const override { return true; }
    bool mouseHandlingAvail(BioImageMouseHandling&) override { return true; }
    bool implementsDrawInImage() const override { return true; }
    void mouseHandlingDrawInImage(BioImageMouseHandling&, kv::Canvas& c, vec2<double> offset) override;
    void mouseHandlingDragged(BioImageMouseHandling&) override;
    // IntensityProfileKnobOwner
    void mouseMovedInBioImage(vec2<double> pixel) override;
    // ProfileMarkerHost
    void invalidateImageRect(const rectT<double>& r) override;
    void invalidateGraphRect(const rectT<double>& r) override;
    double zoomFactor() const override;

    GraphViewNS* graphView() const { return graphView_; }
    IntensityProfileMouseHandlingKnob* knob() const { return knob_.get(); }
    profile::IntensityProfile& model() { return model_; }

private:
    IntensityProfileController() = default;
    void closeAndRelease();
    // Takes the line tool off the image, switches the tool button off and redraws the image.
    void detach();
    void syncLine();

    BioImage* img_ = nullptr;
    std::unique_ptr<profile::BioImageSource> source_;
    std::unique_ptr<IntensityProfileMouseHandlingKnob> knob_;
    profile::IntensityProfile model_;
    GraphViewNS* graphView_ = nullptr;
    wincNS* controller_ = nullptr;
    QObject* context_ = nullptr;
    bool released_ = false;
};
