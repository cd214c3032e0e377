// Text export of record store selections.
#include "ad/AdMetaExport.h"

#include <cstdio>
#include <memory>

#include "foundation/Pref.h"
#include "foundation/fileT.h"
#include "platform/byteOrder.h"
#include "platform/status.h"

AdTextExportOptions AdTextExportOptions::fromPreferences()
{
    AdTextExportOptions o;
    o.tab = Pref("ViewAdExportAsText_tab", false).boolForKey(false);
    o.singleFile = Pref("ViewAdExportAsText_singleFile", false).boolForKey(false);
    o.titleAtTopLine = Pref("ViewAdExportAsText_titleAtTopLine", false).boolForKey(false);
    return o;
}

std::string proposedExportName(const ElOpFile& dataFile, const AdConv& record)
{
    return dataFile.baseName() + "_" + record.dataId();
}

std::string exportFileBase(const std::string& dataId)
{
    std::string s = dataId;
    for (char& c : s)
        if (c == '/' || c == '\0')
            c = '_';
    if (s.empty() || s == "." || s == "..")
        s = "_";
    return s;
}

namespace {

// "<base>.txt", or "<base>_<k>.txt" for k = 2, 3, ... while that exists.
std::string freeName(const std::string& folder, const std::string& base)
{
    ElOpFile f(folder + "/" + base + ".txt");
    for (int k = 2; f.exists(); ++k)
        f = ElOpFile(folder + "/" + base + "_" + std::to_string(k) + ".txt");
    return f.path();
}

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};

}  // namespace

int writeTextFiles(const std::string& folder, const std::vector<AdConv*>& records, const AdTextExportOptions& o)
{
    if (int st = ElOpFile(folder).createDirectories())
        return st;
    const char sep = o.tab ? '\t' : ',';
    std::string unwritten;
    for (AdConv* r : records) {
        const int channels = r->channelCount;
        if (int st = r->loadRecord(1, 0, false))
            return st;
        const std::string id = r->dataId();
        const std::int32_t n = r->pointsPerChannel();
        // One file per channel from the last to the first, or one for all.
        const int files = o.singleFile ? 1 : channels;
        for (int k = files; k >= 1; --k) {
            std::string base = exportFileBase(id);
            if (!o.singleFile && channels > 1)
                base += "_" + std::to_string(k);
            const std::string path = freeName(folder, base);
            std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "w"));
            bool failed = !out;
            if (out) {
                FSRefT ref;
                if (makeFSRef(path, ref) == 0)
                    setFileTypeCreator(ref, kv::fourCharCode("keLv"), kv::fourCharCode("TEXT"));
                if (o.singleFile) {
                    if (o.titleAtTopLine)
                        for (int c = 0; c < channels; ++c)
                            std::fprintf(out.get(), "%s_%d%c", id.c_str(), c + 1, c + 1 < channels ? sep : '\n');
                    for (std::int32_t i = 0; i < n; ++i)
                        for (int c = 0; c < channels; ++c) {
                            const std::int16_t* s = r->channelSamples(c);
                            std::fprintf(out.get(), "%f%c", s ? r->channels[c].physical(s[i]) : 0.0,
                                         c + 1 < channels ? sep : '\n');
                        }
                } else {
                    const int c = k - 1;
                    if (o.titleAtTopLine)
                        std::fprintf(out.get(), "%s_%d\n", id.c_str(), k);
                    if (const std::int16_t* s = r->channelSamples(c))
                        for (std::int32_t i = 0; i < n; ++i)
                            std::fprintf(out.get(), "%f\n", r->channels[c].physical(s[i]));
                }
                failed = std::ferror(out.get()) != 0;
                failed = std::fclose(out.release()) != 0 || failed;
            }
            if (failed && unwritten.empty())
                unwritten = path;
        }
        r->releaseData();
    }
    if (!unwritten.empty())
        return errorf("The text file \"%@\" could not be written.", unwritten);
    return 0;
}
