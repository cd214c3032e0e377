/*
 * Turns a sequence's picture, pixel data, comment and colours into Igor commands and waves and
 * sends them. exportGraphsToIgorLayout is the widest path: it either passes a PDF to
 * exportLayoutToIgor or, panel by panel, transfers the data, applies the colour table and places
 * the graph on a layout. Commands go through igor::send, questions through igorCommandWithReply
 * and bulk data through the functions in igorWaveTransfer; the last two are replaceable globals.
 * Status 0 means success, and a failure generally ends the sequence of commands, leaving what Igor
 * has already carried out in place. Object names pass through igor::legalName so that later
 * commands can find what earlier ones made.
 */
#include "image/sequence/SeqImageIgor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "image/document/BioImage.h"
#include "foundation/stringf.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImagePicture.h"
#include "image/sequence/SeqImagePrefs.h"
#include "platform/fileIO.h"
#include "platform/status.h"
#include "platform/tempFolder.h"
#include "plot/graph/igorExport.h"

std::string seqPlotIgorWindowName(const BioImage& image, const std::string& plotName)
{
    std::string id = image.dataId().substr(0, 10);
    if (id.empty())
        id = image.title;
    // A 15-character plot name leaves 7 characters for the id; one of 22 or more leaves none. The
    // cut matters most for the title, which has not been limited to 10 characters.
    const std::size_t room = plotName.size() < 22 ? 22 - plotName.size() : 0;
    if (id.size() > room)
        id.resize(room);
    return igor::legalName(id + "_" + plotName);
}

std::vector<std::string> igorCommentCommands(const std::string& comment, int fontSize,
                                             const std::optional<vec2<double>>& position)
{
    std::vector<std::string> out;
    double x = position ? position->x : 60.0, y = position ? position->y : 8.0;
    std::string command;
    // Lives outside the loop's commands, so a quotation that runs over into the next text box
    // keeps its commas.
    bool inQuotes = false;
    const auto finish = [&] {
        command += "\"";
        out.push_back(command);
        command.clear();
    };
    for (std::size_t i = 0; i < comment.size(); ++i) {
        if (command.empty()) {
            command = stringf("Textbox/F=0/A=LT/X=%.2f/Y=%.2f/B=0 \"\\Z%02d", x, y, fontSize);
            // Position of the next box, should this one fill up: at font size 12 it lies 14 / 72 /
            // 9 * 100 = 2.16 percent lower.
            y += double(fontSize + 2) / 72.0 / 9.0 * 100.0;
        }
        const char ch = comment[i];
        switch (ch) {
        case '\t':
        case '\r': command += "\\r"; break;
        case '\n': command += "\\n"; break;
        case '"':
            // Quotes become single quotes: the command's own literal stays closed.
            command += '\'';
            inQuotes = !inQuotes;
            break;
        case ',':
            // A comma outside quotes becomes a line break, one inside stays: a,"b,c" is sent as a,
            // a break, then 'b,c'.
            if (inQuotes) {
                command += ',';
            } else {
                inQuotes = false;
                command += "\\r";
            }
            break;
        case '\\': command += "\\\\"; break;  // a backslash of the text, not an escape
        default: command += ch;
        }
        // Checked only after a whole character has been added, so a two-character escape is never
        // split between boxes. The count includes the Textbox prefix; a command can reach 396
        // characters before its closing quote.
        if (command.size() > 394)
            finish();
    }
    if (!command.empty())
        finish();
    return out;
}

int igorCommentTextboxes(const BioImage& image, int fontSize, const std::optional<vec2<double>>& position)
{
    for (const std::string& command : igorCommentCommands(image.commentText(), fontSize, position))
        if (int st = igor::send(command))
            return st;
    return 0;
}

IgorColorIndexWave igorColorIndexWave(const std::array<RGBColor, 256>& table, double low, double high)
{
    IgorColorIndexWave w;
    w.points.resize(768);
    for (std::size_t j = 0; j < 256; ++j) {
        // Red, green and blue lie one after the other because Igor fills a matrix column by
        // column: the later Redimension to (256,3) then makes each colour a column.
        w.points[j] = table[j].red;
        w.points[256 + j] = table[j].green;
        w.points[512 + j] = table[j].blue;
    }
    w.delta = w.offset = (high - low) / 256.0;
    w.fullScale = low != 0.0;
    return w;
}

std::string igorColorIndexCommand(const std::string& waveName)
{
    // Must be built exactly as in sendColorTable, which creates the wave under this name before
    // the command refers to it.
    const std::string lut = igor::legalName(waveName + "_lut");
    const std::string wave = igor::legalName(waveName);
    return "Redimension/N=(256,3) " + lut + ";ModifyImage '" + wave + "' cindex='" + lut + "'";
}

void defaultIgorPageLayout(PageArrangement& a)
{
    // Each row is x, y, width, height. The first four form a column with gaps of 0.008: the first
    // ends at 0.36 + 0.14 = 0.5 and the second starts at 0.508.
    static const double rects[8][4] = {
        {0.3125, 0.36, 0.625, 0.14}, {0.3125, 0.508, 0.625, 0.132}, {0.3125, 0.648, 0.625, 0.16},
        {0.3125, 0.816, 0.625, 0.16}, {0.1, 0.05, 0.15, 0.15},       {0.1, 0.205, 0.15, 0.15},
        {0.77, 0.02, 0.13, 0.04},     {0.6, 0.08, 0.35, 0.04},
    };
    for (int i = 0; i < 8; ++i)
        a.rects[i] = rectT<double>(rects[i][0], rects[i][1], rects[i][2], rects[i][3]);
    a.trailingA = a.trailingB = 1;
    a.trailingC = 0;
}

rectT<double> igorLayoutBox(const rectT<double>& bounds, const std::optional<vec2<double>>& position)
{
    // Percentages become layout units over 504 by 648: position 50, 50 gives 252, 324.
    const double x = position ? position->x * 5.04 : 36.0, y = position ? position->y * 6.48 : 36.0;
    // Each side has its own minimum, so proportions can change: a 1200 x 600 picture gets a box of
    // 300 x 200, not 300 x 150.
    return rectT<double>(x, y, std::max(std::abs(bounds.s.x) / 4.0, 200.0), std::max(std::abs(bounds.s.y) / 4.0, 200.0));
}

std::string igorBoxText(const rectT<double>& b)
{
    // The casts drop fractions, so an edge at 36.9 is written as 36.
    return stringf("(%ld,%ld,%ld,%ld)", long(b.left()), long(b.top()), long(b.right()), long(b.bottom()));
}

std::function<int(const std::string&, std::string&)> igorCommandWithReply = [](const std::string& command,
                                                                                std::string& reply) {
    return igor::sendWithReply(command, reply);
};

namespace {

int ask(const std::string& command, std::string& reply)
{
    // An emptied igorCommandWithReply is reported like an unreachable Igor instead of being
    // called.
    return igorCommandWithReply ? igorCommandWithReply(command, reply) : igor::notFound();
}

} // namespace

int igorWindowRect(const std::string& window, rectT<double>& out)
{
    const std::string name = igor::legalName(window);
    std::string reply;
    // WIN:1 restricts the list to graphs, and the empty separator makes the reply the bare name,
    // so it can be compared directly.
    const std::string list = "WinList(\"" + name + "\",\"\",\"WIN:1\")";
    if (int st = ask("fprintf 0,\"%s\", " + list, reply))
        return st;
    if (reply != name)
        return kStatusError;
    if (int st = igor::send("GetWindow " + name + ", gsize"))
        return st;
    // GetWindow leaves its result in Igor's V_ variables; they have to be read before the second
    // GetWindow below overwrites them.
    if (int st = ask("fprintf 0,\"%d %d %d %d\", V_left, V_top, V_right, V_bottom", reply))
        return st;
    long l = 0, t = 0, r = 0, b = 0;
    // Four numbers and three spaces take at least 7 characters, as in "0 0 0 0", so a shorter
    // reply can't be complete.
    if (reply.size() <= 6 || std::sscanf(reply.c_str(), "%ld %ld %ld %ld", &l, &t, &r, &b) != 4)
        return kStatusError;
    rectT<double> rect(double(std::min(l, r)), double(std::min(t, b)), double(std::labs(r - l)),
                       double(std::labs(b - t)));
    if (int st = igor::send("GetWindow " + name + ", wsize"))
        return st;
    if (int st = ask("fprintf 0,\"%d %d\", V_left, V_top", reply))
        return st;
    long wl = 0, wt = 0;
    // An unreadable window origin is tolerated: the rectangle is then returned without the offset
    // and the status is still 0. The caller's out is written only on this successful path.
    if (reply.size() > 2 && std::sscanf(reply.c_str(), "%ld %ld", &wl, &wt) == 2) {
        rect.o.x += double(wl);
        rect.o.y += double(wt);
    }
    out = rect;
    return 0;
}

int igorInfoTextbox(const std::string& text, const std::optional<vec2<double>>& position)
{
    const double x = position ? position->x : 77.0, y = position ? position->y : 94.0;
    // Anchored at the left bottom, unlike the comment boxes at the left top, so y counts upwards
    // from the lower edge. The \Z and \f codes stay outside igor::quoted, which gets only the
    // caller's text.
    return igor::send(stringf("Textbox/F=0/A=LB/X=%f/y=%f \"\\Z20\\f01", x, y) + igor::quoted(text) + "\"");
}

std::string pathTextOfFile(const std::string& path, char separator)
{
    return separator == ':' ? igor::colonPath(path) : path;
}

namespace {

// Igor's answers when there is no layout to append to.
bool noLayoutError()
{
    // Reads the most recent error text, so it is meaningful only directly after a failed send;
    // both callers check the status first.
    const std::string e = lastErrorMessage();
    return e.find("there are no page layouts") != std::string::npos ||
           e.find("This operation is for graphs or layouts only") != std::string::npos;
}

} // namespace

int exportLayoutToIgor(const std::string& pictureName, const std::vector<std::uint8_t>& pdf, bool place,
                       const std::string* layout, const rectT<double>* box)
{
    // Tested before anything is written, so no temporary file is created when Igor can't be
    // reached.
    if (!igor::channel().available())
        return igor::notFound();
    // A file of our own in the user's temporary folder, never a shared fixed name.
    const std::string path = kv::userTemporaryFolder() + "/" + kv::newUUIDString() + ".pdf";
    const std::string name = igor::legalName(pictureName);
    // Stays in force when the write fails; the code then skips loading and placing but still
    // reaches the removal below.
    int st = kStatusError;
    if (kv::writeFileAtomically(path, pdf.data(), pdf.size()) == 0)
        st = igor::send("LoadPICT /Q/O \"" + igor::quoted(pathTextOfFile(path, ':')) + "\", " + name);
    if (st == 0 && place) {
        const std::string where = box ? igorBoxText(*box) : std::string();
        if (layout) {
            const std::string l = igor::legalName(layout->empty() ? "layout_a" : *layout);
            // DoWindow/C renames the front window, so it travels in the same command line as the
            // Layout that has just opened it.
            st = igor::send("Layout /C=1 " + name + where + "/O=8/F=0 as \"" + igor::quoted(l) + "\";DoWindow/C " + l);
        } else {
            st = igor::send("AppendToLayout " + name + where + "/O=8/F=0");
            if (st != 0 && noLayoutError())
                st = igor::send("Layout /C=1 " + name + where + "/O=8/F=0");
        }
    }
    // The file has to outlive LoadPICT and is removed on success and failure alike, so no return
    // may be added between the write and here. With the error_code overload a file that was never
    // written raises no exception.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return st;
}

IgorWaveTransfer igorWaveTransfer = defaultIgorWaveTransfer();

namespace {

template <class F, class... A>
int transfer(const F& f, A&&... args)
{
    // An unreachable Igor takes precedence over a missing function, so kStatusNotSupported is
    // answered only while the channel is available.
    if (!igor::channel().available())
        return igor::notFound();
    return f ? f(std::forward<A>(args)...) : kStatusNotSupported;
}

// Sends a channel's colour table as a colour-index wave and applies it to the image wave.
int sendColorTable(SeqImage& seq, int channel, const std::string& wave)
{
    const int mode = seq.displayMode();
    const bool computed = mode == 3 || mode == 4;
    // Display modes 3 and 4 share record 5 whatever the channel; otherwise the channel number is
    // capped to the last record.
    const DisplayRangeRecord& d = seq.displayRanges[computed ? 5 : std::min(channel, BioImage::maxChannels - 1)];
    std::int16_t index = d.lutIndex;
    // Index 0 borrows only the first record's colour table; the display range still comes from d.
    if (index == 0)
        index = seq.displayRanges[0].lutIndex;
    ColorLutRef lut = ColorLut::lutOfIndex(index, nullptr);
    // Having no table is not an error: the image simply goes without one and the export carries
    // on.
    if (!lut)
        return 0;
    std::array<RGBColor, 256> table{};
    for (int j = 0; j < 256; ++j) {
        const ColorLut::Entry e = lut->rgbU16(j);
        table[std::size_t(j)] = RGBColor{e.x, e.y, e.z};
    }
    const IgorColorIndexWave w = igorColorIndexWave(table, d.dispMin, d.dispMax);
    if (int st = transfer(igorWaveTransfer.colorWave, igor::legalName(wave + "_lut"), w))
        return st;
    // ModifyImage names no window and so acts on the front graph, which is why the image has to be
    // transferred and shown before this runs.
    return igor::send(igorColorIndexCommand(wave));
}

} // namespace

int exportGraphsToIgorLayout(SeqImage& seq, bool place, const std::string* layout, bool pictureMode, bool allFrames,
                             bool pixelTimeCourses, bool rawStack, const std::string& baseName,
                             const std::optional<vec2<double>>& position)
{
    rectT<double> box = igorLayoutBox(pictureBounds(seq, sequenceSettings.picture, {}, {}, false), position);
    if (pictureMode) {
        const std::vector<std::uint8_t> pdf =
            igorWaveTransfer.picture ? igorWaveTransfer.picture(seq) : std::vector<std::uint8_t>{};
        // A missing picture function and an empty PDF end alike, before anything is sent.
        if (pdf.empty())
            return kStatusError;
        return exportLayoutToIgor(baseName, pdf, place, layout, place ? &box : nullptr);
    }
    const int panels = pictureChannelPanels(seq);
    std::optional<std::string> known;
    int st = 0;
    for (int i = 0; i < panels && st == 0; ++i) {
        // With the base name "cell" the first panel uses wave cell and graph cell_grph, the second
        // cell_2 and cell_grph_2.
        std::string graph = baseName + "_grph", wave = baseName;
        if (i > 0) {
            graph += "_" + std::to_string(i + 1);
            wave += "_" + std::to_string(i + 1);
        }
        graph = igor::legalName(graph);
        wave = igor::legalName(wave);
        if (rawStack) {
            if (seq.wavelengthCount > 1)
                return kStatusNotSupported;
            st = transfer(igorWaveTransfer.stack, seq, graph);
        } else if (seq.isSparse()) {
            st = transfer(igorWaveTransfer.sparse, seq, i, wave, graph);
        } else {
            st = transfer(igorWaveTransfer.image, seq, i, allFrames, pixelTimeCourses, wave, graph);
            // Pixel time courses of all frames get no colour table; every other image transfer
            // does.
            if (st == 0 && !(allFrames && pixelTimeCourses))
                st = sendColorTable(seq, i, wave);
        }
        if (st == 0 && place) {
            const std::string where = igorBoxText(box);
            // Only the first panel opens a named layout; later ones, and all panels when layout is
            // null, append to the existing one. If Igor has none, a new unnamed layout is made
            // instead.
            if (i > 0 || !layout) {
                st = igor::send("AppendToLayout " + graph + where + "/F=0");
                if (st != 0 && noLayoutError())
                    st = igor::send("Layout /C=1 " + graph + where);
                // Brings the named layout forward again, since the ModifyLayout below names no
                // window. known is empty when the caller gave no layout, and the step is then
                // skipped.
                if (st == 0 && known)
                    st = igor::send("DoWindow /F " + *known);
            } else {
                known = igor::legalName(layout->empty() ? "layout_a" : *layout);
                st = igor::send("Layout /C=1 " + graph + where + " as \"" + igor::quoted(*known) + "\";DoWindow/C " +
                                *known);
            }
            if (st == 0)
                st = igor::send("ModifyLayout frame=0");
        }
        // Stacks the panels without gaps: a box 200 high starting at 36 is followed by ones at 236
        // and 436.
        box.o.y += std::abs(box.s.y);
    }
    return st;
}
