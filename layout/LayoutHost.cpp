/*
 * Holds one process-wide host pointer and measures text through it, or by a per-character estimate
 * while the pointer is null.
 */
#include "layout/LayoutHost.h"

#include <algorithm>

namespace {
// Not owned: replacing it deletes nothing, so a host must stay alive while set.
LayoutHost* gHost = nullptr;
} // namespace

LayoutHost* layoutHost()
{
    return gHost;
}

void setLayoutHost(LayoutHost* host)
{
    gHost = host;
}

kv::CanvasSize measureLayoutText(const kv::AttributedString& text, double maxWidth)
{
    if (gHost)
        return gHost->measure(text, maxWidth);
    // Without a toolkit: about 0.6 of the font size per character, one line per paragraph.
    double width = 0, height = 0, line = 0, lineHeight = 0;
    for (const kv::TextRun& r : text.runs()) {
        const double size = r.attributes.font ? r.attributes.font->size : 12;
        for (char c : r.text) {
            // UTF-8 continuation bytes are skipped, so a two-byte letter counts once.
            if ((static_cast<unsigned char>(c) & 0xC0) == 0x80)
                continue;
            lineHeight = std::max(lineHeight, size * 1.2);
            if (c == '\n') {
                width = std::max(width, line);
                height += lineHeight;
                line = 0;
                continue;
            }
            line += size * 0.6;
        }
    }
    width = std::max(width, line);
    // The last line has no newline to add its height: "ab\nc" at size 10 gives 12 x 24, empty text
    // 0 x 0.
    height += lineHeight;
    if (maxWidth > 0)
        width = std::min(width, maxWidth);
    return {width, height};
}
