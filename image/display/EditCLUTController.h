#pragma once
// The colour table editor's window on Qt ("EditCLUT"): the three lists as
// table views over models of our own, the fields of the edited table and the
// five colour boxes, shown as a sheet on the image's window and run until OK
// or Cancel.
#include <functional>
#include <string>

class ImageBase;
class EditCLUT;

class EditCLUTController {
public:
    // Opens the editor on the image and runs it until it closes: 1 after OK
    // (the lists stored), 2 after Cancel, 0 when it cannot be shown.
    static long runModalWithImage(ImageBase* image);

    // The question asked when OK leaves changes unstored (true: finish
    // anyway); an alert with Cancel unless a test installs its own.
    static std::function<bool(const std::string&)>& confirmUnstoredChanges();
    // Called with the editor while it runs, after it has been set up (for tests).
    static std::function<void(EditCLUT&)>& onOpen();
};
