#pragma once
// The Sholl and branch statistics of folder groups of SWC cells, sent to Igor
// Pro as waves and graph windows in a new data folder: the Sholl analysis by
// order class (a window per labeling scheme), the Sholl totals, the processes
// per cell and process lengths by order class (a window per scheme) and the
// branch summary. Each window's frame is (left, top, width, height) in Igor
// Pro's window coordinates.
#include <array>

#include "neuron/app/ShollBonfireResult.h"

using IgorFrame = std::array<double, 4>;

// The window "sholl_summary<s>" of scheme s (1 centrifugal, 2 RIT, 3
// centripetal): three subgraphs, one per order class, a trace per group
// against "ring_dist", which the window of scheme 1 sends. 0 or the status of
// the step that ended the window.
int exportShollByOrderToIgor(const ShollBonfireResult& record, int scheme, const IgorFrame& frame);
// The window "branch_info_<s0 + 1>": bar charts of the processes per cell and
// of the process lengths by order class. Failures end parts of the window and
// are not passed on: always 0.
int exportBranchInfoToIgor(const ShollBonfireResult& record, int schemeIndex, const IgorFrame& frame);
// The window "T_B_total_window": branch and terminal points per cell above,
// processes per cell, process length and total cable length below. 0 or the
// status of the first failed window command or wave transfer.
int exportBranchSummaryToIgor(const ShollBonfireResult& record, const IgorFrame& frame);

// Sends the group statistics the record holds: the data folder, the windows
// by order, the Sholl totals graph, the process windows and the branch
// summary. 0, the status of the first failure up to the totals graph's legend,
// or else the branch summary's status.
int sendBonfireSummaryToIgor(const ShollBonfireResult& record);
// Asks for the folders, analyses them into the record's group statistics and
// sends them; 257 when the folder panel was cancelled (nothing is sent);
// without an Igor Pro to reach, its message (266) before any folder is asked for.
int exportBonfireSummaryToIgor(ShollBonfireResult& record);
// The image command "Sholl (bonfire) summary" on a fresh record with the
// default settings.
int runShollBonfireSummary();
