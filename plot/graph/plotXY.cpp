// The instances of the XY plot template that the program uses.
#include "plot/graph/plotXY.h"

namespace graph {

// This list must match the extern template list in the header: an instance declared there but left
// out here ends in undefined symbols at link time.
template class PlotXY<double, double>;
template class PlotXY<double, int>;
template class PlotXY<long, int>;
template class PlotXY<unsigned char, double>;
template class PlotXY<float, float>;
template class PlotXY<unsigned short, unsigned short>;
template class PlotXY<unsigned char, unsigned char>;
template class PlotXY<signed char, signed char>;
template class PlotXY<short, short>;
template class PlotXY<int, int>;

void addFloatSeries(PlotXY<double, int>* plot, const heapT<float>* values, const vecT<int>* x, bool updateRange,
                    const heapT<double>* yErrors, const heapT<double>* xErrors)
{
    if (!plot || !values || values->count() == 0 || !values->data())
        return;
    // The series type is double, so the floats are widened into a local array. It may go away on
    // return because appendSeries stores its own copies. If the x copy fails, the series is
    // plotted against the index.
    heapT<double> v;
    if (v.allocate(values->count(), false) != 0)
        return;
    std::copy_n(values->data(), values->count(), v.data());
    heapT<int> xi;
    const bool withX = x && x->count() > 0 && x->data() && xi.allocate(x->count(), false) == 0;
    if (withX)
        std::copy_n(x->data(), x->count(), xi.data());
    plot->appendSeries(&v, withX ? &xi : nullptr, updateRange, yErrors, xErrors);
}

} // namespace graph
