#pragma once
// Checks of the rectangles of ROIs and plot frames in the sequence tests.
#include <gtest/gtest.h>

#include "containers/geometry.h"

template <class T>
void expectRect(const rectT<T>& r, double x, double y, double w, double h)
{
    EXPECT_DOUBLE_EQ(double(r.o.x), x);
    EXPECT_DOUBLE_EQ(double(r.o.y), y);
    EXPECT_DOUBLE_EQ(double(r.s.x), w);
    EXPECT_DOUBLE_EQ(double(r.s.y), h);
}
