#pragma once
// The base of windows that belong to one image sequence (3-D displays, the
// atlas registration window): created with parameters from the image's saved
// state or from the preferences, shown from the next turn of the main loop, and
// on closing storing their parameters (window frame, active ROI, current plane
// and their own keys) back into the image under their class name.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "containers/geometry.h"
#include "foundation/messageT.h"
#include "platform/value.h"

class SeqImage;

class BioImageDependant : public messageReceiverT {
public:
    // archived: the stored parameters (none: the preference value under prefKey).
    BioImageDependant(SeqImage* image, const kv::Value* archived, const std::string& nibName,
                      const std::string& prefKey);
    ~BioImageDependant() override;
    BioImageDependant(const BioImageDependant&) = delete;
    BioImageDependant& operator=(const BioImageDependant&) = delete;

    SeqImage* image() const { return image_; }
    // The key of the image's dictionaries: the dependant's class name.
    virtual std::string className() const { return "BioImageDependant"; }
    // Writes the base keys into param and answers its keyed archive (null without param).
    kv::Value archive();
    // param from an archive; empty or unreadable data leave it null.
    void unarchive(const kv::Value& data);
    // The window is closing: the parameters go into the image, which forgets this dependant.
    void windowWillClose();
    // Whether the window is the one the image's 3-D view command of that code
    // opens (the base: every command that names its class).
    virtual bool shownByCommand(std::int64_t code) const
    {
        (void)code;
        return true;
    }
    // Closes the dependant's window as its close box does; the base has none.
    virtual void closeWindow() {}
    // Forgets the image (one that is going away) without storing anything in it.
    void clearImage();
    // 30065 (Window menu): {"window", "parent"} in the record's value, 0; others to the base.
    int message(messageT* m) override;
    // Masks of pixels the dependant selects; none in the base.
    virtual const void* pixelMaskBitmap() const { return nullptr; }
    virtual std::array<std::int64_t, 3> pixelMaskBitmapDim() const { return {0, 0, 0}; }
    // The reader of a mask is done with it.
    virtual void finishPixelMaskBitmap() const {}
    // Another dependant of the image changed its mask (sent on the changing
    // thread, the mask locked: a receiver queues what it does).
    virtual void pixelMaskBitmapChanged() {}

    kv::Value param;    // persistent parameters (a mutable dictionary)
    kv::Value uiParam;  // transient user-interface state, never archived
    std::string nibName;

protected:
    // The window side: the window's frame (screen coordinates) and showing it.
    virtual rectT<double> windowFrame() const { return rectT<double>(0, 0, 0, 0); }
    virtual void showWindow() {}
    // Identifies the window and the image's window in the Window menu's answer.
    virtual kv::Value windowIdentity() const { return kv::Value(); }

private:
    SeqImage* image_;
    std::string key_;  // the class name it is filed under with the image
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
