#pragma once
// The print panel every print of the program runs: true to print on the
// printer as the panel left it. Tests put their own in (a PDF file).
//
// The program's shared print settings: the page layout (paper, orientation,
// margins) that File > "Page Setup..." chooses. Every print starts from it
// and keeps what its panel changed of it, and the layout's PDF files take
// their pages from it, as a print to a file would.
#include <functional>

class QPrinter;
class QPageLayout;

namespace kv::qt {

std::function<bool(QPrinter&)>& printDialog();
// The page setup panel on the printer's page layout: true when accepted.
std::function<bool(QPrinter&)>& pageSetupDialog();

// The shared page layout; at first the default printer's.
QPageLayout& sharedPageLayout();
// File > "Page Setup...": the panel on the shared page layout, which keeps
// what it chose; false when it was cancelled.
bool runPageSetup();
// The print panel on a printer set to the shared page layout; when printing,
// the shared page layout becomes the printer's.
bool runPrintPanel(QPrinter& printer);

} // namespace kv::qt
