#pragma once
// Olympus FV3000 .oir files written by the tests: a marker, metadata
// sections, pixel blocks and XML fragments in the container's layout.
#include <cstdint>
#include <string>
#include <vector>

class OirWriter {
public:
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(16, 0x4F);

    void word(std::uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            bytes.push_back(std::uint8_t(v >> (8 * k)));
    }
    void marker()
    {
        word(0xFFFFFFFF);
        word(0);
    }
    // An empty metadata section (its length word, then a word that is no block kind).
    void emptySection()
    {
        word(8);
        word(0);
    }
    void pixelBlock(const std::string& name, const std::vector<std::uint8_t>& samples)
    {
        word(std::uint32_t(name.size() + 12));
        word(3);
        word(0);
        word(0);
        word(std::uint32_t(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        word(std::uint32_t(samples.size()));
        word(0);
        bytes.insert(bytes.end(), samples.begin(), samples.end());
    }
    // A free-standing fragment; a colour table's carries its channel's identifier before it.
    void fragment(const std::string& xml, const std::string& channelId = "")
    {
        if (!channelId.empty()) {
            word(std::uint32_t(channelId.size()));
            bytes.insert(bytes.end(), channelId.begin(), channelId.end());
        }
        word(std::uint32_t(xml.size()));
        bytes.insert(bytes.end(), xml.begin(), xml.end());
    }

    static std::string frameProperties(int w, int h, const std::string& name)
    {
        return "<?xml version=\"1.0\"?><lsmframe:frameProperties><commonframe:imageDefinition><base:width>" +
               std::to_string(w) + "</base:width><base:height>" + std::to_string(h) +
               "</base:height></commonframe:imageDefinition><commonframe:general><base:name>" + name +
               "</base:name></commonframe:general></lsmframe:frameProperties>";
    }
    static std::string lut(const std::string& hex)
    {
        return "<?xml version=\"1.0\"?><lut:LUT><lut:data>" + hex + "</lut:data></lut:LUT>";
    }
};
