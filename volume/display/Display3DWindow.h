#pragma once
// The core window of a 3-D window controller: it takes the window messages
// of the program (those the images broadcast among them) for its controller
// and closes the controller with the window.
#include <functional>

#include "foundation/windowT.h"

class Display3DSkelton;

class Display3DWindow : public windowT {
public:
    explicit Display3DWindow(Display3DSkelton* owner) : owner_(owner) {}
    int message(messageT* m) override;
    void requestClose() override;
    bool canClose() override { return true; }
    // Copy and "append to Layout": the picture of the view and the window's archive.
    bool canCopyImage() override { return owner_ != nullptr; }
    kv::host::ImageRef makeImage(kv::host::View* view) override;
    std::optional<kv::host::PasteboardWriter> pasteboardItem() override;
    // What closing does (the controller's tear-down); none: the window closes.
    std::function<void()> onClose;
    Display3DSkelton* owner() const { return owner_; }
    void forgetOwner() { owner_ = nullptr; }

private:
    Display3DSkelton* owner_;
};
