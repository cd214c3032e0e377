#pragma once
// The utility panel's side panel: the outline view (tag 520) of the data
// browser to the right of the panel's controls, shown or hidden by the
// preference "BioImageUtilPanel_showSidePanel".
class BioImageUtilPanelNS;

// Makes the outline view inside the panel window and binds the data browser to it.
void attachDataBrowser(BioImageUtilPanelNS& panel);
// Widens the panel to show the browser, or narrows it to the controls, by the preference.
void toggleSidePanel(BioImageUtilPanelNS& panel);
