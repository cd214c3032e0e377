#pragma once
// The window's side of a stack-surface analysis for tests: the image, the
// binning, lit surfaces and the first channel's parameters.
#include "image/sequence/SeqImage.h"
#include "volume/surface/StackSurfaceT.h"

inline StackSurfaceSource sourceOf(SeqImage& seq, const kv::Value& ch1, int bin = 1)
{
    StackSurfaceSource s;
    s.image = &seq;
    s.param = kv::Value::dictionary();
    s.param.set("bin", kv::Value(bin));
    s.param.set("illuminate", kv::Value(true));
    s.param.set("ch1", ch1);
    return s;
}
