#pragma once
// LinePlot: the pixel-column decimator of long traces. Points already mapped to
// view coordinates are cut to integer columns, each column keeping the lowest and
// highest y that fell into it, so a trace's path grows with the plot's width and
// not with its sample count. Fed with plotPointDecimated (foundation/drawing.h),
// turned into a polyline with reducePolylinePoints.
#include <cstdint>

#include "containers/geometry.h"
#include "containers/listT.h"

class LinePlot {
public:
    struct PlotUnit {
        std::int32_t column;
        std::int32_t yMin;
        std::int32_t yMax;
        friend bool operator==(const PlotUnit&, const PlotUnit&) = default;
    };
    static_assert(sizeof(PlotUnit) == 12);

    std::int32_t lastColumn = 0; // the column of the last unit added
    double xScale = 1.0;         // data units to pixels
    double yScale = 1.0;
    listT<PlotUnit> units{5000, 5000};

    // Appends the polyline of the units to out: each column's lowest point before its
    // highest, a flat run of columns at the height the path is at only by its two ends.
    void reducePolylinePoints(listT<vec2<double> >& out) const
    {
        const std::int64_t n = units.count();
        const PlotUnit* u = units.data();
        if (n == 0 || !u)
            return;
        auto add = [&](std::int32_t x, std::int32_t y) { out.appendCopy(vec2<double>{double(x), double(y)}); };
        add(u[0].column, u[0].yMin);
        std::int32_t h = u[0].yMin;
        bool run = false;
        for (std::int64_t i = 0; i < n; ++i) {
            if (u[i].yMin != u[i].yMax) {
                if (run)
                    add(u[i].column, h);
                add(u[i].column, u[i].yMax);
                h = u[i].yMax;
                run = false;
            }
            if (i == n - 1)
                break;
            const PlotUnit& v = u[i + 1];
            if (v.yMin == h) {
                run = true;
            } else {
                if (run)
                    add(u[i].column, h);
                add(v.column, v.yMin);
                h = v.yMin;
                run = false;
            }
        }
        if (run)
            add(u[n - 1].column, h);
    }
};
