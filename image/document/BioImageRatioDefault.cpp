// The user's default ratio parameters: the record as the text of an XML
// archive (root "cereal", the record as "value0", every type's version element
// at its first occurrence, floating-point values with 17 significant digits,
// tab indentation), kept in the preference "BioImageRatioCaParamDefault".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pugixml.hpp>

#include "foundation/Pref.h"
#include "image/document/BioImage.h"

namespace {

// Saves the ratio parameters as XML text in a preference and reads them back. XmlText appends
// indented elements to a string, and XmlReader finds them by name and gathers any failure in one
// flag. The two conversion functions have to agree on element names and on where a version element
// stands. Reading is all or nothing: the caller's record changes after a complete read, and
// otherwise defaultRatioParams falls back to the image's own values.
const char* const kDefaultKey = "BioImageRatioCaParamDefault";

// Builds the text piece by piece. open and close must be paired, since depth sets the indentation.
// Nothing is escaped, which suits the fixed names, numbers and true or false written here.
struct XmlText {
    std::string text;
    int depth = 0;

    void indent() { text.append(std::size_t(depth), '\t'); }
    void open(const char* name)
    {
        indent();
        text += '<';
        text += name;
        text += ">\n";
        ++depth;
    }
    void close(const char* name)
    {
        --depth;
        indent();
        text += "</";
        text += name;
        text += ">\n";
    }
    void leaf(const char* name, const std::string& value)
    {
        indent();
        text += '<';
        text += name;
        text += '>';
        text += value;
        text += "</";
        text += name;
        text += ">\n";
    }
    void number(const char* name, long long v) { leaf(name, std::to_string(v)); }
    void flag(const char* name, bool v) { leaf(name, v ? "true" : "false"); }
    void real(const char* name, double v)
    {
        char buffer[40];
        // 17 significant digits bring a finite double back unchanged. The longest such text, like
        // -1.7976931348623157e+308, has 24 characters and fits the buffer.
        std::snprintf(buffer, sizeof buffer, "%.17g", v);
        leaf(name, buffer);
    }
    void version() { leaf("cereal_class_version", "0"); }
};

// A child found by name: the element after the last one taken when its name
// matches, else the first of that name among them all.
struct XmlReader {
    pugi::xml_node parent;
    // The element taken most recently, where the next search starts; it stays put when a name is
    // not found.
    pugi::xml_node last;
    // Once false it stays false, so a caller can read all fields and test it once at the end.
    bool ok = true;

    // Elements in the written order are found at once, and others by a search over the whole
    // parent. If fluo stands before fura, asking for fura skips past fluo, and the later request
    // for fluo finds it by name.
    pugi::xml_node child(const char* name)
    {
        pugi::xml_node next = last ? last.next_sibling() : parent.first_child();
        // Comments and white space between elements are passed over.
        while (next && next.type() != pugi::node_element)
            next = next.next_sibling();
        if (!(next && std::strcmp(next.name(), name) == 0))
            next = parent.child(name);
        if (!next)
            ok = false;
        else
            last = next;
        return next;
    }
    // A missing element gives an empty text, which the number and flag readers below also treat as
    // a failure.
    std::string text(const char* name) { return child(name).child_value(); }
    long long integer(const char* name)
    {
        const std::string t = text(name);
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it, so an older error would otherwise
        // reject a good number.
        errno = 0;
        const long long v = std::strtoll(t.c_str(), &end, 10);
        // The whole text must be a number: an empty element and 12a both fail.
        if (t.empty() || *end || errno)
            ok = false;
        return v;
    }
    std::int32_t int32(const char* name)
    {
        const long long v = integer(name);
        // An out-of-range number still returns a converted value, but the cleared flag makes the
        // record unusable.
        if (v < INT32_MIN || v > INT32_MAX)
            ok = false;
        return std::int32_t(v);
    }
    bool flag(const char* name)
    {
        const std::string t = text(name);
        if (t != "true" && t != "false")
            ok = false;
        return t == "true";
    }
    double real(const char* name)
    {
        const std::string t = text(name);
        char* end = nullptr;
        const double v = std::strtod(t.c_str(), &end);
        if (t.empty() || *end)
            ok = false;
        return v;
    }
    // A nested record, read by f on a reader of its own.
    template <class F>
    void nested(const char* name, bool versioned, F&& f)
    {
        // The inner reader has its own position, so the outer search continues after the nested
        // element as a whole.
        XmlReader inner{child(name)};
        if (!inner.parent) {
            ok = false;
            return;
        }
        // Steps over the version element. Its value is ignored, but its absence clears the inner
        // flag and so fails the record.
        if (versioned)
            inner.child("cereal_class_version");
        f(inner);
        ok = ok && inner.ok;
    }
};

} // namespace

std::string ratioParamsToXml(const BioImage::RatioBase& r)
{
    XmlText x;
    x.text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    x.open("cereal");
    x.open("value0");
    x.version();
    x.number("ratioMode", r.ratioMode);
    x.number("f0mode", r.f0mode);
    x.number("calcium", r.calcium);
    x.flag("cutoffDimmPixel", r.cutoffDimmPixel);
    x.flag("autoMask", r.autoMask);
    x.flag("minusDisp", r.minusDisp);
    x.number("logOrPercent", r.logOrPercent);
    x.flag("calcF3ratio", r.calcF3ratio);
    x.flag("calcF4ratio", r.calcF4ratio);
    x.number("calcF3F4", r.calcF3F4);
    // Writes the raw field and not the result of f0Frame(), which depends on the image at hand.
    x.number("f0Frame_", r.f0Frame_);
    x.number("f0AverageFrameN_", r.f0AverageFrameN_);
    x.open("f0Smooth");
    x.version();
    x.number("nxn", r.f0Smooth.nxn);
    x.number("lowestN", r.f0Smooth.lowestN);
    x.close("f0Smooth");
    x.open("f0Line");
    x.version();
    x.number("from", r.f0Line.from);
    x.number("averageN", r.f0Line.averageN);
    x.close("f0Line");
    x.open("fura");
    x.version();
    x.real("Kd", r.fura.Kd);
    x.real("Rmin", r.fura.Rmin);
    x.real("Rmax", r.fura.Rmax);
    x.real("beta", r.fura.beta);
    x.real("visc", r.fura.visc);
    x.close("fura");
    // The dye type's version goes with its first occurrence only.
    x.open("fluo");
    x.version();
    x.real("Kapp", r.fluo.Kapp);
    x.real("FmaxFmin", r.fluo.FmaxFmin);
    x.close("fluo");
    x.open("furaptra");
    x.real("Kapp", r.furaptra.Kapp);
    x.real("FmaxFmin", r.furaptra.FmaxFmin);
    x.close("furaptra");
    x.close("value0");
    x.close("cereal");
    return x.text;
}

// Returns 0 on success and kStatusError for text that does not parse, lacks a record or has a
// missing or malformed field.
int ratioParamsFromXml(const std::string& text, BioImage::RatioBase& out)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size()))
        return kStatusError;
    pugi::xml_node root = doc.child("cereal");
    // Takes the first element under the root, whatever its name. A missing root gives an empty
    // node, which ends in the error return below.
    pugi::xml_node record = root.first_child();
    while (record && record.type() != pugi::node_element)
        record = record.next_sibling();
    if (!record)
        return kStatusError;
    // Fields go into a local record, so a failure halfway leaves out untouched.
    BioImage::RatioBase r;
    XmlReader x{record};
    x.child("cereal_class_version");
    r.ratioMode = x.int32("ratioMode");
    r.f0mode = x.int32("f0mode");
    r.calcium = x.int32("calcium");
    r.cutoffDimmPixel = x.flag("cutoffDimmPixel");
    r.autoMask = x.flag("autoMask");
    r.minusDisp = x.flag("minusDisp");
    r.logOrPercent = x.int32("logOrPercent");
    r.calcF3ratio = x.flag("calcF3ratio");
    r.calcF4ratio = x.flag("calcF4ratio");
    r.calcF3F4 = x.int32("calcF3F4");
    r.f0Frame_ = x.integer("f0Frame_");
    r.f0AverageFrameN_ = x.integer("f0AverageFrameN_");
    x.nested("f0Smooth", true, [&](XmlReader& n) {
        r.f0Smooth.nxn = n.int32("nxn");
        r.f0Smooth.lowestN = n.int32("lowestN");
    });
    x.nested("f0Line", true, [&](XmlReader& n) {
        r.f0Line.from = n.int32("from");
        r.f0Line.averageN = n.int32("averageN");
    });
    x.nested("fura", true, [&](XmlReader& n) {
        r.fura.Kd = n.real("Kd");
        r.fura.Rmin = n.real("Rmin");
        r.fura.Rmax = n.real("Rmax");
        r.fura.beta = n.real("beta");
        r.fura.visc = n.real("visc");
    });
    x.nested("fluo", true, [&](XmlReader& n) {
        r.fluo.Kapp = n.real("Kapp");
        r.fluo.FmaxFmin = n.real("FmaxFmin");
    });
    // Passing false matches the writer, which gives this second dye record no version element;
    // with true, the search for one would fail the whole record.
    x.nested("furaptra", false, [&](XmlReader& n) {
        r.furaptra.Kapp = n.real("Kapp");
        r.furaptra.FmaxFmin = n.real("FmaxFmin");
    });
    if (!x.ok)
        return kStatusError;
    out = r;
    return 0;
}

// The image pointer is set first, because reading the text fills just the base part of the result.
BioImage::Ratio defaultRatioParams(BioImage& image)
{
    BioImage::Ratio d;
    d.image = &image;
    const kv::Value stored = Pref(kDefaultKey).value();
    const std::string* text = stored.asString();
    // A stored text that does not read as a whole record leaves the image's own values as the default.
    if (!text || text->empty() || ratioParamsFromXml(*text, d) != 0)
        d = image.ratioParams;
    return d;
}

// Replaces the stored default as a whole. The parameter is the base type, so no image is needed.
void storeDefaultRatioParams(const BioImage::RatioBase& ratio)
{
    Pref(kDefaultKey).setValue(kv::Value(ratioParamsToXml(ratio)));
}
