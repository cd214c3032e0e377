// Save and Save As: the panel offers the formats the program writes, and the
// file written is the one its name says.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/imageExportCommands.h"
#include "foundation/messageT.h"
#include "image/document/BioImage.h"
#include "image/document/ImageCommands.h"
#include "image/sequence/SeqImage.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/testing/kdtest.h"

TEST(ImageSaveAs, TheNameFollowsTheChosenFormatOrTheFormatAKnownExtension)
{
    const std::vector<kv::SaveFormat> formats = {{"Kelv Desk image data", {"dtf"}}, {"TIFF", {"tif", "tiff"}}};
    struct Case {
        const char* typed;
        std::size_t chosen;
        const char* path;
        int format;  // -1: none of them
    } cases[] = {
        {"/d/saved1", 1, "/d/saved1.tif", 1},       {"/d/saved1", 0, "/d/saved1.dtf", 0},
        {"/d/saved1.tif", 0, "/d/saved1.tif", 1},   {"/d/saved1.TIFF", 0, "/d/saved1.TIFF", 1},
        {"/d/saved1.dtf", 1, "/d/saved1.dtf", 0},   {"/d/cells.png", 1, "/d/cells.png.tif", 1},
        {"/d.tif/x", 0, "/d.tif/x.dtf", 0},         {"/d/.tif", 1, "/d/.tif.tif", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string path = kv::pathForSaveFormat(c.typed, formats, c.chosen);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(kv::saveFormatOfPath(path, formats), std::optional<std::size_t>(std::size_t(c.format)));
    }
    EXPECT_EQ(kv::saveFormatOfPath("/d/notes.txt", formats), std::nullopt);
}

TEST(ImageSaveAs, ATiffNameWritesTiffAndAnyOtherNameTheProgramsOwnFile)
{
    installImageExportCommands();
    kdtest::TempFolder temp;
    struct Case {
        const char* typed;
        const char* written;
        bool tiff;
        bool sequence = false;  // an image sequence, whose own files end in "dts"
    } cases[] = {{"saved1.tif", "saved1.tif", true},
                 {"saved2.TIFF", "saved2.TIFF", true},
                 {"saved3.dtf", "saved3.dtf", false},
                 {"saved4", "saved4.dtf", false},
                 {"saved5.png", "saved5.png.dtf", false},
                 {"kept.dts", "kept.dts", false},
                 {"kept2.dtf", "kept2.dtf", false, true},
                 {"kept3", "kept3.dts", false, true}};
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> usePanels(panels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::unique_ptr<BioImage> made = c.sequence ? std::make_unique<SeqImage>() : std::make_unique<BioImage>(1);
        BioImage& im = *made;
        ASSERT_EQ(im.setupFormat({1, 1}, 1, 6, 4, 1, 2, 1), 0);
        im.datafile = ElOpFile(temp.path("cells.tif"));
        panels.choose(temp.path(c.typed));
        messageT m;
        m.code = msgSaveAs;
        EXPECT_EQ(im.handleMessage(&m), 0);
        const std::vector<std::uint8_t> bytes = kdtest::readFileBytes(temp.path(c.written));
        ASSERT_GE(bytes.size(), 4u);
        const bool tiff = bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0;
        EXPECT_EQ(tiff, c.tiff);
    }
    EXPECT_FALSE(std::filesystem::exists(temp.path("saved5.png")));
    // The panel offers both formats and proposes the image's name in its own folder.
    ASSERT_FALSE(panels.seen().empty());
    const kv::PanelOptions o = panels.seen().front();
    ASSERT_EQ(o.saveFormats.size(), 2u);
    EXPECT_EQ(o.saveFormats[0].extensions, (std::vector<std::string>{"dtf", "dts"}));
    EXPECT_EQ(o.saveFormats[1].name, "TIFF");
    EXPECT_EQ(o.defaultName, "cells.dtf");
    EXPECT_EQ(o.directory, std::optional<std::string>(temp.dir().string()));
    BioImage im(1);
    ASSERT_EQ(im.setupFormat({1, 1}, 1, 6, 4, 1, 2, 1), 0);
    panels.cancel();
    messageT m;
    m.code = msgSaveAs;
    EXPECT_EQ(im.handleMessage(&m), 257);
}

// A Save As that cannot write the chosen file (its folder is gone) tells the
// user why, in either format.
TEST(ImageSaveAs, AFileThatCannotBeWrittenSaysSo)
{
    installImageExportCommands();
    kdtest::TempFolder temp;
    kv::ScriptedPanelHost panels;
    kdtest::UseAsCurrent<kv::PanelHost> usePanels(panels);
    for (const char* name : {"gone/saved.tif", "gone/saved.dtf"}) {
        SCOPED_TRACE(name);
        BioImage im(1);
        ASSERT_EQ(im.setupFormat({1, 1}, 1, 6, 4, 1, 2, 1), 0);
        panels.choose(temp.path(name));
        lastErrorMessage("", std::nullopt);
        messageT m;
        m.code = msgSaveAs;
        EXPECT_EQ(im.handleMessage(&m), 266);
        EXPECT_FALSE(lastErrorMessage().empty());
    }
}
