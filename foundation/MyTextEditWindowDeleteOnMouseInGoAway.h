#pragma once
// A text window that is destroyed when it is closed: the window of a text
// file opened by the user. Closing asks about saving (only when the text was
// changed, with a Cancel button); unless cancelled, the window object goes,
// and its window with it.
#include <string>

#include "foundation/MyTextEditWindow.h"

class MyTextEditWindowDeleteOnMouseInGoAway : public MyTextEditWindow {
public:
    MyTextEditWindowDeleteOnMouseInGoAway() = default;
    ~MyTextEditWindowDeleteOnMouseInGoAway() override = default;

    // Takes the text of the file (UTF-8, at most 256 MB) and keeps the file as
    // the one the text is saved to; a file error when it cannot be read.
    kvStatus readFile(const std::string& path);

    void requestClose() override;
    bool canClose() override { return true; }
};
