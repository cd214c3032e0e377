#pragma once
// Installs the Qt controls of the export accessory (BioImageExportDialogView::makeView).
void installBioImageExportDialogViewNS();
