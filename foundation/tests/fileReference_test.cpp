// File references of parameter and configuration files: the Mac's bookmark
// data and alias records read from bytes laid out as the Mac writes them, the
// program's own URLs, and the file each leads to (at its path, else by its
// name beside the referring file), with lying and cut blobs refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/fileReference.h"
#include "foundation/log.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/macFileReferences.h"
#include "platform/url.h"

namespace {

struct LogText : kv::log::Sink {
    std::string text;
    kv::log::Sink* before = kv::log::setSink(this);
    ~LogText() override { kv::log::setSink(before); }
    void write(std::string_view t) override { text += t; }
};

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(FileReference, TheMacsBookmarksAliasesAndOurUrlsGiveTheirPathAndName)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> blob;
    } cases[] = {
        {"bookmark", kdtest::macBookmark({"Users", "me", "data", "run 1.dts"})},
        {"alias record, version 2", kdtest::macAlias("/Users/me/data/run 1.dts", 2)},
        {"alias record, version 3", kdtest::macAlias("/Users/me/data/run 1.dts", 3)},
        {"file URL", bytesOf("file:///Users/me/data/run%201.dts")},
        {"path", bytesOf("/Users/me/data/run 1.dts")},
    };
    for (const Case& c : cases) {
        const std::optional<StoredFileReference> r = parseFileReference(c.blob.data(), c.blob.size());
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->path, "/Users/me/data/run 1.dts") << c.what;
        EXPECT_EQ(r->name, "run 1.dts") << c.what;
    }
    const std::vector<std::uint8_t> b = kdtest::macBookmark({"a.dts"});
    EXPECT_FALSE(parseMacAlias(b.data(), b.size())) << "a bookmark is no alias record";
    const std::vector<std::uint8_t> a = kdtest::macAlias("/a.dts");
    EXPECT_FALSE(parseMacBookmark(a.data(), a.size())) << "an alias record is no bookmark";
}

// Cut, lying and cyclic blobs give no reference and read nothing outside them.
TEST(FileReference, CutAndLyingBlobsGiveNoReference)
{
    const std::vector<std::uint8_t> bookmark = kdtest::macBookmark({"Users", "me", "run.dts"});
    const std::vector<std::uint8_t> alias = kdtest::macAlias("/Users/me/run.dts");
    for (std::size_t n = 0; n < bookmark.size(); ++n) {
        const std::vector<std::uint8_t> cut(bookmark.begin(), bookmark.begin() + std::ptrdiff_t(n));
        EXPECT_FALSE(parseMacBookmark(cut.data(), cut.size())) << n;
    }
    for (std::size_t n = 0; n < alias.size(); ++n) {
        const std::vector<std::uint8_t> cut(alias.begin(), alias.begin() + std::ptrdiff_t(n));
        EXPECT_FALSE(parseMacAlias(cut.data(), cut.size())) << n << ": the record says it is longer";
    }
    auto lie = [&](std::size_t at, std::uint32_t value) {
        std::vector<std::uint8_t> b = bookmark;
        kdtest::macref::setLe32(b, at, value);
        return parseMacBookmark(b.data(), b.size());
    };
    const std::size_t table = 48 + (bookmark[48] | bookmark[49] << 8);
    EXPECT_FALSE(lie(12, 0xFFFFFFF0)) << "a header beyond the end";
    EXPECT_FALSE(lie(48, 0x7FFFFFFF)) << "a table beyond the end";
    EXPECT_FALSE(lie(table + 16, 0x10000000)) << "more entries than the bytes hold";
    EXPECT_FALSE(lie(table + 24, 0x7FFFFF00)) << "an item beyond the end";
    // The path's item is the array of the first string: a string, not an array.
    EXPECT_FALSE(lie(table + 24, 4)) << "an item of another type";
    // The table's next table is itself: the walk ends.
    {
        std::vector<std::uint8_t> b = bookmark;
        kdtest::macref::setLe32(b, table + 12, std::uint32_t(table - 48));
        kdtest::macref::setLe32(b, table + 20, 0x2000);  // no path entry in it
        EXPECT_FALSE(parseMacBookmark(b.data(), b.size()));
    }
    // A path component that climbs out of its folder.
    const std::vector<std::uint8_t> climbing = kdtest::macBookmark({"Users", "..", "etc"});
    EXPECT_FALSE(parseMacBookmark(climbing.data(), climbing.size()));
    std::vector<std::uint8_t> versionFour = alias;
    kdtest::macref::setBe16(versionFour, 6, 4);
    EXPECT_FALSE(parseMacAlias(versionFour.data(), versionFour.size()));
    EXPECT_FALSE(parseFileReference(nullptr, 0));
    const std::vector<std::uint8_t> text = bytesOf(std::string("run\0.dts", 8));
    EXPECT_FALSE(parseFileReference(text.data(), text.size()));
}

// The file at its path; else one of its name beside the referring file or
// below its folder, which the log names; else none.
TEST(FileReference, TheFileIsFoundAtItsPathElseByItsNameBesideTheReferringFile)
{
    kdtest::TempFolder temp;
    const std::string here = temp.path("here"), away = temp.path("away");
    std::filesystem::create_directories(here + "/deeper");
    std::filesystem::create_directories(away);
    ASSERT_TRUE(kdtest::writeFileBytes(away + "/at path.dts", {1}));
    ASSERT_TRUE(kdtest::writeFileBytes(here + "/beside.dts", {1}));
    ASSERT_TRUE(kdtest::writeFileBytes(here + "/deeper/below.dts", {1}));
    const std::string referring = here + "/x.kvprm";
    struct Case {
        const char* what;
        StoredFileReference reference;
        std::string found;
        bool byName;
    } cases[] = {
        {"at its path", {away + "/at path.dts", "at path.dts"}, away + "/at path.dts", false},
        {"beside", {"/Users/me/beside.dts", "beside.dts"}, here + "/beside.dts", true},
        {"below", {"/Users/me/below.dts", "below.dts"}, here + "/deeper/below.dts", true},
        {"the name from the path", {"/Users/me/beside.dts", ""}, here + "/beside.dts", true},
        {"neither", {"/Users/me/gone.dts", "gone.dts"}, "", false},
        {"a folder of that name", {"/Users/me/deeper", "deeper"}, "", false},
    };
    for (const Case& c : cases) {
        LogText log;
        const std::optional<FoundFile> f = findReferencedFile(c.reference, referring);
        if (c.found.empty()) {
            EXPECT_FALSE(f) << c.what;
            EXPECT_EQ(log.text, "") << c.what;
            continue;
        }
        ASSERT_TRUE(f) << c.what;
        EXPECT_EQ(f->path, c.found) << c.what;
        EXPECT_EQ(f->byName, c.byName) << c.what;
        if (c.byName)
            EXPECT_NE(log.text.find(c.found), std::string::npos) << c.what << ": " << log.text;
        else
            EXPECT_EQ(log.text, "") << c.what;
    }
    EXPECT_FALSE(findReferencedFile({"/Users/me/beside.dts", "beside.dts"}, "")) << "no referring file: no search";
}
