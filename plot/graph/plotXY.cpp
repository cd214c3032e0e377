// The instances of the XY plot template that the program uses.
#include "plot/graph/plotXY.h"

namespace graph {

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

} // namespace graph
