#pragma once
// The dialog "DialogSeqPlotToIgor" of a sequence's "Export to Igor".
void installSeqPlotIgorDialog();
