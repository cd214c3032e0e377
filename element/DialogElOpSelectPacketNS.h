#pragma once
// The packet choice on Qt: the dialog "DialogElOpSelectPacket" lists the
// packets of a data file (table 4), one row each, for ElOp::selectPackets.
// Button 5 selects every row (hidden for a single choice), 2 cancels, 1 takes
// the selected rows in row order. Installed when the library is linked.
void installElOpSelectPacketDialog();
