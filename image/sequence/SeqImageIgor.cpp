#include "image/sequence/SeqImageIgor.h"

#include <filesystem>

#include "image/document/BioImage.h"
#include "foundation/stringf.h"
#include "platform/fileIO.h"
#include "platform/tempFolder.h"
#include "plot/graph/igorExport.h"

std::string seqPlotIgorWindowName(const BioImage& image, const std::string& plotName)
{
    std::string id = image.dataId().substr(0, 10);
    if (id.empty())
        id = image.title;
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
    bool inQuotes = false;
    const auto finish = [&] {
        command += "\"";
        out.push_back(command);
        command.clear();
    };
    for (std::size_t i = 0; i < comment.size(); ++i) {
        if (command.empty()) {
            command = stringf("Textbox/F=0/A=LT/X=%.2f/Y=%.2f/B=0 \"\\Z%02d", x, y, fontSize);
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
    const std::string lut = igor::legalName(waveName + "_lut");
    const std::string wave = igor::legalName(waveName);
    return "Redimension/N=(256,3) " + lut + ";ModifyImage '" + wave + "' cindex='" + lut + "'";
}

int exportLayoutToIgor(const std::string& pictureName, const std::vector<std::uint8_t>& pdf)
{
    if (!igor::channel().available())
        return igor::notFound();
    // A file of our own in the user's temporary folder, never a shared fixed name.
    const std::string path = kv::userTemporaryFolder() + "/" + kv::newUUIDString() + ".pdf";
    int st = kStatusError;
    if (kv::writeFileAtomically(path, pdf.data(), pdf.size()) == 0)
        st = igor::send("LoadPICT /Q/O \"" + igor::quoted(path) + "\", " + igor::legalName(pictureName));
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return st;
}
