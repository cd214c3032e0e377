#pragma once
// Installs the Qt controls of the export accessory (BioImageExportDialogView::makeView).
void installBioImageExportDialogViewNS();
// Installs the question of a four-channel export to an own data file, the
// dialog "DialogBioImageSaveAsSwapF1F3" (askSwapChannels).
void installSwapChannelsQuestion();
