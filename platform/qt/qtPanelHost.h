#pragma once
// Open and save panels on QFileDialog.
#include <QStringList>

#include "platform/panels.h"

namespace kv::qt {

class QtPanelHost : public kv::PanelHost {
public:
    std::optional<std::vector<std::string>> runPanel(const kv::PanelOptions& options) override;
};

// The name filters of a panel's allowed types ("*.tif *.nii.gz"); empty for every type.
QStringList nameFiltersFor(const kv::PanelOptions& options);

// Installs the host for the running QApplication (once).
void installQtPanelHost();

} // namespace kv::qt
