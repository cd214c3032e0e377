#pragma once
// Open and save panels on QFileDialog.
#include <QStringList>

#include <string>

#include "platform/panels.h"

class QFileDialog;

namespace kv::qt {

class QtPanelHost : public kv::PanelHost {
public:
    std::optional<std::vector<std::string>> runPanel(const kv::PanelOptions& options) override;
};

// The question a save panel asks, over itself, before the file it hands back
// (path) replaces the one there: "<name> already exists.\nDo you want to
// replace it?" with Yes and No (the default); true for Yes.
bool askToReplaceFromPanel(QFileDialog* panel, const std::string& path);

// The name filters of a panel's allowed types ("*.tif *.nii.gz"); empty for every type.
QStringList nameFiltersFor(const kv::PanelOptions& options);

// Installs the host for the running QApplication (once).
void installQtPanelHost();

} // namespace kv::qt
