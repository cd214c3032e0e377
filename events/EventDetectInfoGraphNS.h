#pragma once
// The event graph of the event information window (toolkit side).
#include <string>
#include <vector>

class GraphViewNS;

// Makes the graph in the window's place for it when the window first sets it up.
void installEventDetectInfoGraph();
// The graph's view; none before the window made it.
GraphViewNS* eventInfoGraphView();
// The graph's contextual menu as its titles ("-" a separator, " (off)" a disabled item)
// and one of its own items performed, by action and tag.
std::vector<std::string> eventInfoGraphMenuTitles();
void chooseEventInfoGraphMenuItem(const std::string& action, long tag);
