/*
 * Function-local statics hold both hooks, so code running during static initialisation can install
 * them through the returned references.
 */
#include "image/sequence/SweepImageFactory.h"

#include "image/sequence/SeqImageOffline.h"

std::function<std::unique_ptr<SeqImageOffline>()>& sweepImageFactory()
{
    static std::function<std::unique_ptr<SeqImageOffline>()> make;
    return make;
}

std::function<bool(SeqImage&, int&)>& sweepParamDialog()
{
    static std::function<bool(SeqImage&, int&)> f;
    return f;
}
