#pragma once
// The line tool of the intensity profile window: a line with a knob at each end
// that first tells its owner of every pointer movement over the image.
#include "containers/geometry.h"
#include "image/document/BioImageMouseHandling.h"

class IntensityProfileKnobOwner {
public:
    virtual ~IntensityProfileKnobOwner() = default;
    // The pointer moved over the image (image pixels as the tool gets them).
    virtual void mouseMovedInBioImage(vec2<double> pixel) = 0;
};

class IntensityProfileMouseHandlingKnob : public BioImageMouseHandlingLineKnob {
public:
    explicit IntensityProfileMouseHandlingKnob(BioImage* image);
    bool mouseMovedInImage(vec2<double> pixel) override;
    IntensityProfileKnobOwner* owner = nullptr;  // not owned
};
