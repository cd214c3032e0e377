/*
 * Builds a complete compound file in memory from a list of named entries. Callers add storages and
 * streams, using the number returned for a storage as the parent of later entries, and then call
 * bytes(). That call links the siblings, packs the small streams, works out the size of the FAT,
 * gives out sector numbers and finally appends the sectors. The numbers come from one running
 * counter, so the sectors must be appended in exactly the order in which they were reserved. The
 * entries are public, and bytes() stores the links and start sectors it computes in them.
 */
#pragma once
// Compound files (512-byte sectors, 64-byte mini sectors) written entry by
// entry, for the tests of the compound-file reader and the .oib loader and
// for fuzz seeds. Streams below 4096 bytes go to the mini stream. The
// children of a storage form a chain of right siblings in the order given.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class CompoundFileWriter {
public:
    struct Entry {
        std::string name;
        int type = 2;  // 1 storage, 2 stream, 5 root
        // Index into entries. It must name an existing entry, as bytes() uses it unchecked; the
        // root's -1 is never used because the loops over children start at 1.
        int parent = 0;
        std::vector<std::uint8_t> data;
        // 0xFFFFFFFF means no entry. The writer sets only right and child; left keeps its value.
        std::uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
        // 0xFFFFFFFE is the end-of-chain mark, which an empty stream keeps as its start.
        std::uint32_t start = 0xFFFFFFFE;
    };
    // The root has to stay entry 0: parent 0 refers to it, and its directory record must come
    // first.
    std::vector<Entry> entries{Entry{"Root Entry", 5, -1, {}}};

    // Adds a storage or a stream under parent (0: the root); its entry number.
    int addStorage(const std::string& name, int parent = 0) { return add(name, 1, parent, {}); }
    int addStream(const std::string& name, std::vector<std::uint8_t> data, int parent = 0)
    {
        return add(name, 2, parent, std::move(data));
    }

    std::vector<std::uint8_t> bytes()
    {
        // sibling chains
        std::vector<int> last(entries.size(), -1);
        for (std::size_t i = 1; i < entries.size(); ++i) {
            const int p = entries[i].parent;
            // last holds the newest child of each parent. With root children 1, 4 and 5, the
            // root's child becomes 1, then 1 points right to 4 and 4 to 5.
            if (last[std::size_t(p)] < 0)
                entries[std::size_t(p)].child = std::uint32_t(i);
            else
                entries[std::size_t(last[std::size_t(p)])].right = std::uint32_t(i);
            last[std::size_t(p)] = int(i);
        }
        // mini stream and big streams
        std::vector<std::uint8_t> mini;
        std::vector<std::uint32_t> miniFat;
        std::vector<std::size_t> bigStreams;
        for (std::size_t i = 1; i < entries.size(); ++i) {
            Entry& e = entries[i];
            if (e.type != 2)
                continue;
            // Must agree with the cutoff written at 0x38, by which a reader decides where to look.
            // 4095 bytes take 64 mini sectors, 4096 bytes take 8 big ones.
            if (e.data.size() >= 4096) {
                bigStreams.push_back(i);
                continue;
            }
            if (e.data.empty())
                continue;
            // Exact, because mini is padded to whole 64-byte sectors after every stream. A first
            // stream of 100 bytes gets mini sectors 0 and 1 and leaves mini at 128 bytes.
            const std::uint32_t first = std::uint32_t(mini.size() / 64);
            const std::uint32_t n = std::uint32_t((e.data.size() + 63) / 64);
            e.start = first;
            for (std::uint32_t k = 0; k < n; ++k)
                miniFat.push_back(k + 1 < n ? first + k + 1 : 0xFFFFFFFE);
            mini.insert(mini.end(), e.data.begin(), e.data.end());
            mini.resize(std::size_t(first + n) * 64, 0);
        }
        // Four 128-byte records fit in a sector, so 6 entries need 2 sectors.
        const std::uint32_t nDir = std::uint32_t((entries.size() + 3) / 4);
        const std::uint32_t nMiniFat = std::uint32_t((miniFat.size() * 4 + 511) / 512);
        const std::uint32_t nMini = std::uint32_t((mini.size() + 511) / 512);
        std::uint32_t nBig = 0;
        for (std::size_t i : bigStreams)
            nBig += std::uint32_t((entries[i].data.size() + 511) / 512);
        const std::uint32_t others = nDir + nMiniFat + nMini + nBig;
        // FAT sectors beyond the header's 109 are listed in DIFAT sectors of 127 each
        std::uint32_t nFat = 1, nDifat = 0;
        // The FAT also has to describe its own sectors and the DIFAT's, so its size is found by
        // trying. One 8 MB stream gives 16385 other sectors: 129 FAT sectors describe 16512, fewer
        // than the 16515 then needed, while 130 describe 16640 and suffice.
        for (;;) {
            nDifat = nFat > 109 ? (nFat - 109 + 126) / 127 : 0;
            if (nFat * 128 >= others + nFat + nDifat)
                break;
            ++nFat;
        }
        // Entries that no sector claims stay 0xFFFFFFFF, which marks them free.
        std::vector<std::uint32_t> fat(std::size_t(nFat) * 128, 0xFFFFFFFF);
        std::uint32_t next = 0;
        // The FAT takes the first sectors of the file, so FAT sector k is simply sector k. The
        // header and DIFAT lists below rely on this.
        for (std::uint32_t k = 0; k < nFat; ++k)
            fat[next++] = 0xFFFFFFFD;
        const std::uint32_t difatStart = next;
        for (std::uint32_t k = 0; k < nDifat; ++k)
            fat[next++] = 0xFFFFFFFC;
        // Reserves n consecutive sectors, links each to the next and returns the first. For n = 0
        // nothing is reserved and the end-of-chain mark is returned.
        auto chain = [&](std::uint32_t n) {
            const std::uint32_t first = next;
            for (std::uint32_t k = 0; k < n; ++k, ++next)
                fat[next] = k + 1 < n ? next + 1 : 0xFFFFFFFE;
            return n ? first : 0xFFFFFFFE;
        };
        // Directory, mini FAT, mini stream, big streams: the same order as the appends to out
        // further down. Changing one without the other makes the chains point at the wrong data.
        const std::uint32_t dirStart = chain(nDir);
        const std::uint32_t miniFatStart = chain(nMiniFat);
        const std::uint32_t miniStart = chain(nMini);
        entries[0].start = miniStart;
        // Only the length is used, for the size field of the root's record; these zeros are not
        // written out. It is taken before mini is padded to 512 bytes.
        entries[0].data.assign(mini.size(), 0);  // the root's size is the mini stream's
        for (std::size_t i : bigStreams)
            entries[i].start = chain(std::uint32_t((entries[i].data.size() + 511) / 512));

        // The header has no sector number, so sector k starts at byte (k + 1) * 512.
        std::vector<std::uint8_t> out(512, 0);
        const std::uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::memcpy(out.data(), sig, 8);
        put16(out, 0x18, 0x3E);
        put16(out, 0x1A, 3);
        put16(out, 0x1C, 0xFFFE);
        // Sector sizes as powers of two: 9 for 512 bytes and, in the next field, 6 for 64. They
        // must match the sizes used in the arithmetic above.
        put16(out, 0x1E, 9);
        put16(out, 0x20, 6);
        put32(out, 0x2C, nFat);
        put32(out, 0x30, dirStart);
        put32(out, 0x38, 4096);
        put32(out, 0x3C, miniFatStart);
        put32(out, 0x40, nMiniFat);
        put32(out, 0x44, nDifat ? difatStart : 0xFFFFFFFE);
        put32(out, 0x48, nDifat);
        for (std::uint32_t k = 0; k < 109; ++k)
            put32(out, 0x4C + 4 * k, k < nFat ? k : 0xFFFFFFFF);
        for (std::uint32_t v : fat)
            append32(out, v);
        for (std::uint32_t d = 0; d < nDifat; ++d) {
            for (std::uint32_t k = 0; k < 127; ++k) {
                // Goes on where the header's list stops. With 130 FAT sectors the single DIFAT
                // sector lists 109 to 129 and fills its other slots with the free mark.
                const std::uint32_t f = 109 + d * 127 + k;
                append32(out, f < nFat ? f : 0xFFFFFFFF);
            }
            // The 128th slot leads to the next DIFAT sector, or ends the chain.
            append32(out, d + 1 < nDifat ? difatStart + d + 1 : 0xFFFFFFFE);
        }
        std::vector<std::uint8_t> dir(std::size_t(nDir) * 512, 0);
        for (std::size_t i = 0; i < entries.size(); ++i)
            record(dir.data() + 128 * i, entries[i]);
        // Fills the last directory sector with records of type 0, whose links must read as "no
        // entry" and not as entry 0.
        for (std::size_t i = entries.size(); i < std::size_t(nDir) * 4; ++i) {
            Entry unused;
            unused.type = 0;
            record(dir.data() + 128 * i, unused);
        }
        out.insert(out.end(), dir.begin(), dir.end());
        // Bytes of 0xFF make each unused mini FAT entry the free mark.
        std::vector<std::uint8_t> mf(std::size_t(nMiniFat) * 512, 0xFF);
        for (std::size_t k = 0; k < miniFat.size(); ++k)
            put32(mf, 4 * k, miniFat[k]);
        out.insert(out.end(), mf.begin(), mf.end());
        mini.resize(std::size_t(nMini) * 512, 0);
        out.insert(out.end(), mini.begin(), mini.end());
        for (std::size_t i : bigStreams) {
            std::vector<std::uint8_t> d = entries[i].data;
            // Padded in a copy, so that the entry keeps its true length: 5000 bytes fill 5120 in
            // the file but stay declared as 5000.
            d.resize((d.size() + 511) / 512 * 512, 0);
            out.insert(out.end(), d.begin(), d.end());
        }
        return out;
    }

    // UTF-16 text with a little-endian byte-order mark, as the data sets store text.
    static std::vector<std::uint8_t> utf16(const std::string& ascii)
    {
        // Each character becomes its byte and a zero, which is right for ASCII only. "abcd" gives
        // 10 bytes with the mark.
        std::vector<std::uint8_t> d{0xFF, 0xFE};
        for (char c : ascii) {
            d.push_back(std::uint8_t(c));
            d.push_back(0);
        }
        return d;
    }

    // Overwrites in place and does not grow the vector, so the bytes from at on must already
    // exist; the same goes for put32.
    static void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
    {
        b[at] = std::uint8_t(v);
        b[at + 1] = std::uint8_t(v >> 8);
    }
    static void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b[at + std::size_t(k)] = std::uint8_t(v >> (8 * k));
    }

private:
    int add(const std::string& name, int type, int parent, std::vector<std::uint8_t> data)
    {
        entries.push_back(Entry{name, type, parent, std::move(data)});
        return int(entries.size() - 1);
    }
    static void append32(std::vector<std::uint8_t>& b, std::uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b.push_back(std::uint8_t(v >> (8 * k)));
    }
    // Writes one directory record; r must point at 128 writable bytes.
    static void record(std::uint8_t* r, const Entry& e)
    {
        std::memset(r, 0, 128);
        // The name field has 64 bytes, room for 31 characters and a terminating zero. Longer names
        // are cut.
        const std::size_t n = std::min<std::size_t>(e.name.size(), 31);
        for (std::size_t k = 0; k < n; ++k)
            r[2 * k] = std::uint8_t(e.name[k]);
        // Counted in bytes with the terminator: "Twin" gives 10.
        const std::uint16_t len = e.type == 0 ? 0 : std::uint16_t(2 * (n + 1));
        r[0x40] = std::uint8_t(len);
        r[0x41] = std::uint8_t(len >> 8);
        r[0x42] = std::uint8_t(e.type);
        r[0x43] = 1;
        auto p32 = [r](std::size_t at, std::uint32_t v) {
            for (int k = 0; k < 4; ++k)
                r[at + std::size_t(k)] = std::uint8_t(v >> (8 * k));
        };
        p32(0x44, e.type == 0 ? 0xFFFFFFFF : e.left);
        p32(0x48, e.type == 0 ? 0xFFFFFFFF : e.right);
        p32(0x4C, e.type == 0 ? 0xFFFFFFFF : e.child);
        // Storages own no sectors, so their start is written as 0.
        p32(0x74, e.type == 2 || e.type == 5 ? e.start : 0);
        // Only the low 32 bits of the size are written; the four bytes after them stay zero from
        // the memset.
        p32(0x78, std::uint32_t(e.data.size()));
    }
};
