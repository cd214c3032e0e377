/*
 * Edits a private copy of one colour table and tracks where its index is registered among three
 * lists. Choosing a row replaces the copy; field changes mark it dirty, and writing it back or
 * appending it to a list clears that mark. The lists are working state too: the preference and the
 * image receive them only when the editor closes with OK. Each change ends in a fresh lookup by
 * index, which sets the category and the write-back button.
 */
#include "image/display/EditCLUT.h"

#include <algorithm>

#include "image/display/ImageBase.h"
#include "platform/canvas.h"

namespace {

ColorLutList sortedByIndex(ColorLutList list)
{
    // Null entries must go first because the comparison dereferences both sides. The stable sort
    // then keeps tables of equal index in their given order, which decides the one rowOfIndex
    // finds.
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
    std::stable_sort(list.begin(), list.end(), [](const ColorLutRef& a, const ColorLutRef& b) { return a->index < b->index; });
    return list;
}

int rowOfIndex(const ColorLutList& list, std::int16_t index)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] && list[i]->index == index)
            return int(i);
    return -1;
}

} // namespace

EditCLUT::EditCLUT(ImageBase* image) : img(image) {}

void EditCLUT::awakeFromNib()
{
    const std::int16_t index = img && img->displayRange ? img->displayRange->lutIndex : ColorLut::defaultIndex;
    ColorLutRef current = ColorLut::lutOfIndex(index, img && !img->ownLuts.empty() ? &img->ownLuts : nullptr);
    // A table no list holds is edited as an empty one of that index.
    setupDialogWithColorLut(current ? current : std::make_shared<ColorLut>(std::string(), index));
    luts[App] = sortedByIndex(ColorLut::lutsAppProper());
    luts[User] = sortedByIndex(ColorLut::lutsUserPref());
    luts[File] = img ? sortedByIndex(img->ownLuts) : ColorLutList{};
    // The lookup inside setupDialogWithColorLut ran before the lists were filled, so it has to be
    // repeated here.
    updateInfo(true);
}

void EditCLUT::setupDialogWithColorLut(const ColorLutRef& lut)
{
    if (!lut)
        return;
    // The copy keeps edits out of the list entry until updateOriginal or putTo stores them.
    clut = lut->copy();
    updateInfo(true);
    dirty = false;
    // updateInfo has just run with the previous table's dirty flag and may have enabled the
    // button, so it is switched off explicitly.
    updateOriginalEnabled = false;
}

void EditCLUT::selectionChanged(List list, int row)
{
    if (row < 0 || row >= int(luts[list].size()) || !luts[list][std::size_t(row)])
        return;
    const ColorLutRef& chosen = luts[list][std::size_t(row)];
    if (clut && chosen->index == clut->index)
        return;
    setupDialogWithColorLut(chosen);
}

void EditCLUT::formulaChanged()
{
    if (!clut)
        return;
    clut->byFormula = true;
    clut->resetRgbs();
    dirty = true;
    updateInfo(false);
}

void EditCLUT::paramChanged()
{
    dirty = true;
    updateInfo(false);
}

void EditCLUT::updateInfo(bool)
{
    static const char* const names[3] = {"app proper", "user pref", "file proper"};
    int found = -1;
    // The search stops at the first list holding the index. An index present in both App and User
    // therefore counts as "app proper", and the write-back button stays disabled.
    for (int l = App; l <= File && found < 0; ++l) {
        selectedRow[l] = -1;
        if (!clut)
            continue;
        if (const int row = rowOfIndex(luts[l], clut->index); row >= 0) {
            selectedRow[l] = row;
            found = l;
        }
    }
    notRegistered = found < 0;
    category = found < 0 ? "not registered" : names[found];
    updateOriginalEnabled = (found == User || found == File) && dirty;
}

void EditCLUT::updateOriginal()
{
    if (!clut)
        return;
    for (int l : {User, File}) {
        const int row = rowOfIndex(luts[l], clut->index);
        if (row >= 0) {
            // Storing another copy keeps later edits of clut from reaching the list.
            luts[l][std::size_t(row)] = clut->copy();
            break;
        }
    }
    dirty = false;
    updateInfo(false);
}

void EditCLUT::putTo(List list)
{
    if (!clut)
        return;
    // The copy goes to the end without sorting. If the list already has a table of that index, the
    // earlier one stays in place and remains the one lookups find.
    luts[list].push_back(clut->copy());
    dirty = false;
    updateInfo(false);
}

void EditCLUT::putToUserPref()
{
    putTo(User);
}

void EditCLUT::putToFileProper()
{
    putTo(File);
}

void EditCLUT::menuWillOpen(int fileClickedRow, int userClickedRow)
{
    // A clicked file row takes precedence. With neither clicked, removeRow becomes -1 and
    // removeLut does nothing.
    if (fileClickedRow >= 0) {
        removeList = File;
        removeRow = fileClickedRow;
    } else {
        removeList = User;
        removeRow = userClickedRow;
    }
}

void EditCLUT::removeLut()
{
    if (removeList != User && removeList != File)
        return;
    ColorLutList& list = luts[removeList];
    if (removeRow < 0 || removeRow >= int(list.size()))
        return;
    list.erase(list.begin() + removeRow);
    // The following rows have moved up by one, so a repeated call without a new menu would
    // otherwise remove a different table.
    removeRow = -1;
    updateInfo(false);
}

bool EditCLUT::okOrCancel(long tag, const std::function<bool(const std::string&)>& confirm)
{
    if (tag != 1)
        return true;
    // With no confirm callback, unstored changes keep the editor open. Any tag other than 1 has
    // already returned without asking.
    if (dirty && !(confirm && confirm(unstoredChangesText)))
        return false;
    ColorLut::setLutsUserPref(luts[User]);
    if (img) {
        img->ownLuts.clear();
        for (const ColorLutRef& l : luts[File])
            img->ownLuts.push_back(l);
    }
    return true;
}

void EditCLUT::drawBox(Box box, kv::Canvas& canvas, const kv::CanvasRect& bounds, const kv::Color& outline)
{
    if (!clut)
        return;
    if (box == BoxGraph) {
        const kv::CanvasRect area{bounds.x + 1, bounds.y + 1, bounds.width - 2, bounds.height - 2};
        static const kv::Color colours[3] = {{0, 0, 1, 1}, {0, 1, 0, 1}, {1, 0, 0, 1}};  // blue, green, red
        for (int k = 0; k < 3; ++k) {
            // Counts down from blue to red, matching colours, so red is stroked last and lies on
            // top where curves coincide.
            const int component = 2 - k;
            kv::CanvasPath path;
            for (int i = 0; i < 256; ++i) {
                const ColorLut::Entry e = clut->rgbU16(i);
                const double v = component == 0 ? e.x : component == 1 ? e.y : e.z;
                const double x = area.x + i * area.width / 256, y = area.y + v / 65536 * area.height;
                if (i == 0)
                    path.moveTo(x, y);
                else
                    path.lineTo(x, y);
            }
            canvas.setStrokeColor(colours[k]);
            canvas.strokePath(path);
        }
        canvas.setStrokeColor(outline);
        canvas.strokeRect(bounds);
        return;
    }
    for (int i = 0; i < 256; ++i) {
        const ColorLut::Entry e = clut->rgbU16(i);
        const double r = e.x / 65536.0, g = e.y / 65536.0, b = e.z / 65536.0;
        const kv::Color c = box == BoxR ? kv::Color{r, 0, 0, 1}
                            : box == BoxG ? kv::Color{0, g, 0, 1}
                            : box == BoxB ? kv::Color{0, 0, b, 1}
                                          : kv::Color{r, g, b, 1};
        // Each right edge uses the same formula as the next left edge, so the strips meet. At
        // width 512, entry 3 covers offsets 6 to 8.
        const double x0 = bounds.x + i * bounds.width / 256, x1 = bounds.x + (i + 1) * bounds.width / 256;
        canvas.setFillColor(c);
        canvas.fillRect({x0, bounds.y, x1 - x0, bounds.height});
    }
}
