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

// A new data folder "f" yymmdd "_" hhmmss and tenths of a second (then "_" and
// the name when one is given) under root, made current; path receives
// "root:" and the folder name. The time is given in seconds since 1970 (local time).
int newDataFolder(const std::string& name, double unixSeconds, std::string& path);

// Exports the plots of a graph under a name: quiet (unless loud), in a new data
// folder, each plot with the axis names it lies on, then the axis labels.
int exportGraphToIgor(graph::Graph& graph, const std::string& name, bool loud = false);

} // namespace igor

namespace graph {
// An R variable name made from a text: "a" in front of a leading digit, then every
// run of letters, digits, '.' and '_' followed by "_"; other characters separate runs.
std::string legalRName(const std::string& name);
} // namespace graph
