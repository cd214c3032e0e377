/*
 * Reports each pointer move over the image to the owner, if set, then runs the line knob's own
 * handling.
 */
#include "analysis/IntensityProfileKnob.h"

IntensityProfileMouseHandlingKnob::IntensityProfileMouseHandlingKnob(BioImage* image)
    : BioImageMouseHandlingLineKnob(image, kv::Color::rgb(0.6, 0.8, 1.0, 0.5))
{
}

bool IntensityProfileMouseHandlingKnob::mouseMovedInImage(vec2<double> pixel)
{
    if (owner)
        owner->mouseMovedInBioImage(pixel);
    return BioImageMouseHandlingLineKnob::mouseMovedInImage(pixel);
}
