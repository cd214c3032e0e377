#pragma once
// The configuration window of a configured image on screen: the window file
// "ConfiguredImageConfig" with its count and interval fields, the outline of
// the grid (a tree view over the configuration's own rows) that takes
// elements dragged from image windows, the data browser and file managers,
// and the confirm and cancel buttons. Also the save panel of configured images.
#include <memory>

#include "image/sequence/ConfiguredImage.h"

class QWidget;
class QLineEdit;
class QPushButton;
class QTreeView;
class QAbstractItemModel;

class ConfiguredImageConfigWindowController : public ConfiguredImageConfigWindow {
public:
    explicit ConfiguredImageConfigWindowController(ConfiguredImageNS& configuration);
    ~ConfiguredImageConfigWindowController() override;
    // Installs the window and the save panel for every configured image.
    static void install();
    // The controller of a configuration's window; none when the window file is missing.
    static std::unique_ptr<ConfiguredImageConfigWindow> make(ConfiguredImageNS& configuration);

    std::array<int, 4> countFields() const override;
    void setCountFields(const std::array<int, 4>& n) override;
    double frameIntervalField() const override;
    void setFrameIntervalField(double ms) override;
    double zIntervalField() const override;
    void setZIntervalField(double um) override;
    void setCreationMode(bool creation) override;
    void reloadOutline() override;
    void reloadItem(ConfiguredImageElement* item) override;
    void present(bool asSheet) override;
    void close() override;

    QWidget* window() const { return window_; }
    QTreeView* oview() const { return oview_; }
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLineEdit* frN() const { return fields_[0]; }

private:
    ConfiguredImageNS& configuration_;
    QWidget* window_ = nullptr;
    QLineEdit* fields_[4] = {};
    QLineEdit* frameInterval_ = nullptr;
    QLineEdit* zInterval_ = nullptr;
    QTreeView* oview_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QAbstractItemModel* model_ = nullptr;
};
