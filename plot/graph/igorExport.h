#pragma once
// The export of a graph to Igor Pro over the Igor channel of bridges/igor.h,
// and the names it gives R variables.
#include <cstdint>
#include <string>

#include "bridges/igor.h"

namespace graph {
class Graph;
}

namespace igor {

// Exports the plots of a graph under a name: quiet (unless loud), in a new data
// folder, each plot with the axis names it lies on, then the axis labels.
int exportGraphToIgor(graph::Graph& graph, const std::string& name, bool loud = false);

} // namespace igor

namespace graph {
// An R variable name made from a text: "a" in front of a leading digit, then every
// run of letters, digits, '.' and '_' followed by "_"; other characters separate runs.
std::string legalRName(const std::string& name);
} // namespace graph
