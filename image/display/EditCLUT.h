#pragma once
// The colour table editor, core side: three lists of tables (the built-in
// ones, the user's and the image's own), the table being edited (a copy of
// the one chosen), where that table is registered, and the rules that put it
// back into a list and store the lists when the editor closes with OK. The
// window side (EditCLUTController) shows the lists and fields and reports the
// user's actions here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "image/lut/ColorLut.h"

class ImageBase;
namespace kv {
class Canvas;
struct CanvasRect;
struct Color;
}

class EditCLUT {
public:
    enum List { App = 0, User = 1, File = 2 };

    explicit EditCLUT(ImageBase* image);

    // Opening: the image's current table is edited and the three lists are
    // filled, sorted by index.
    void awakeFromNib();
    // Makes a copy of the table the edited one; nothing is changed yet.
    void setupDialogWithColorLut(const ColorLutRef& lut);

    // A row of a list was selected (-1: none); selecting the table already edited changes nothing.
    void selectionChanged(List list, int row);
    // A formula field changed: the table goes by formula and its colours are computed again.
    void formulaChanged();
    // Another parameter (name, index, the formula switch) changed.
    void paramChanged();
    // Looks for the edited table's index in the lists, in order, selects it
    // there and updates the category and the button that writes it back.
    void updateInfo(bool fromEditor);

    // Writes the edited table over the first one of its index in the user list, else the file list.
    void updateOriginal();
    void putToUserPref();
    void putToFileProper();
    // The context menu opens on the clicked rows of the file and the user tables (-1: none).
    void menuWillOpen(int fileClickedRow, int userClickedRow);
    // Removes the row the context menu was opened on; nothing when none was clicked.
    void removeLut();

    // Closing: tag 1 is OK. Answers whether the editor may close: OK with
    // changes not put into a list asks first (confirm), and stays open unless
    // confirmed. OK stores the user list in the preference and the file list
    // in the image; anything else stores nothing.
    bool okOrCancel(long tag, const std::function<bool(const std::string&)>& confirm);
    static constexpr const char* unstoredChangesText = "Changes are not stored. Finish this LUT editor anyway?";

    // Draws one of the five boxes into bounds (y growing upward): the red,
    // green, blue and combined colour strips, or the graph of the three
    // component curves outlined in the outline colour.
    enum Box { BoxR, BoxG, BoxB, BoxCol, BoxGraph };
    void drawBox(Box box, kv::Canvas& canvas, const kv::CanvasRect& bounds, const kv::Color& outline);

    ImageBase* img;
    ColorLutRef clut;
    ColorLutList luts[3];
    int selectedRow[3] = {-1, -1, -1};
    std::string category;             // "app proper", "user pref", "file proper" or "not registered"
    bool notRegistered = true;
    bool dirty = false;
    bool updateOriginalEnabled = false;
    // The list and row the context menu was opened on.
    int removeList = -1, removeRow = -1;

private:
    // Appends a copy of the edited table to a list.
    void putTo(List list);
};
