// The editor's embedded assets: found under every name the widgets use, and of the expected
// kinds (TrueType fonts, path-only SVGs, full-frame GIF filmstrips with one global palette).
// Parsing them with the framework is tested with the toolkit.
#include "sdk/Resources.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/EditorAssetNames.h"
#include "tests/support/GifShape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

// Checks the embedded resources from two sides: findEmbeddedResource looks a name up, while
// entryOf walks the table itself, and both must lead to the same data pointer and size. The later
// tests then inspect the bytes of fonts, icons and filmstrips. The helper here turns a lookup into
// a view, which is empty for an unknown name; in that case the size must have been set to 0.
std::string_view bytesOf(const char* name) {
    int32_t size = -1;
    const char* data = findEmbeddedResource(name, &size);
    if (data == nullptr) {
        EXPECT_EQ(size, 0) << name;
        return {};
    }
    return {data, static_cast<std::size_t>(size)};
}

// A linear scan over whole file names gives the tests an answer that does not depend on the lookup
// under test. Null means that no entry has that file name.
const ResourceEntry* entryOf(std::string_view fileName) {
    for (const ResourceEntry& entry : resourceTable())
        if (fileName == entry.fileName)
            return &entry;
    return nullptr;
}

} // namespace

TEST(EmbeddedAssets, EveryNameTheEditorUsesResolves) {
    for (const auto& asset : tavrix::test::editorAssets) {
        SCOPED_TRACE(asset.name);
        const ResourceEntry* entry = entryOf(asset.fileName);
        ASSERT_NE(entry, nullptr) << "no file " << asset.fileName;
        int32_t size = -1;
        EXPECT_EQ(findEmbeddedResource(asset.name, &size), entry->data);
        EXPECT_EQ(size, entry->size);
        EXPECT_GT(size, 0);
    }
}

TEST(EmbeddedAssets, AnyNameLookupAnswersOnlyExactNames) {
    struct Case {
        const char* name;
        const char* fileName; // null: nothing is found
    };
    // Two spellings find a resource: its file name, or an identifier such as FigtreeBold_ttf,
    // where the dash is dropped and the dot becomes an underscore. An equal hash is not enough, so
    // the text must be compared as well: in a hash that multiplies by 31, "po" gives 112 * 31 +
    // 111 = 3583 and "qP" gives 113 * 31 + 80 = 3583.
    const Case cases[] = {
        {"Figtree-Bold.ttf", "Figtree-Bold.ttf"},
        {"FigtreeBold_ttf", "Figtree-Bold.ttf"},
        {"Redo Icon_v2.svg", "Redo Icon_v2.svg"},
        {"Redo_Icon_v2_svg", "Redo Icon_v2.svg"},
        {"dsp.kv.xml", "dsp.kv.xml"},
        // the same identifier, but neither the file name nor the identifier
        {"Figtree-Bold_ttf", nullptr},
        {"Figtree Bold.ttf", nullptr},
        {"Redo-Icon_v2.svg", nullptr},
        {"power-.svg", nullptr},
        // another name with the same hash as "power_svg"
        {"qPwer_svg", nullptr},
        {"missing.svg", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a nonzero value, so the zero expected for a miss proves that the lookup writes
        // the size even when it finds nothing.
        int32_t size = 77;
        const char* data = findEmbeddedResource(c.name, &size);
        if (c.fileName == nullptr) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0);
        } else {
            const ResourceEntry* entry = entryOf(c.fileName);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(data, entry->data);
            EXPECT_EQ(size, entry->size);
        }
    }
    // The size pointer may be null when the caller needs the data alone.
    EXPECT_NE(findEmbeddedResource("power.svg", nullptr), nullptr);
}

TEST(EmbeddedAssets, AnyNameLookupAllocatesNothing) {
    tavrix::test::ScopedAllocationCount count;
    int32_t size = 0;
    EXPECT_NE(findEmbeddedResource("Figtree-Medium.ttf", &size), nullptr);
    EXPECT_NE(findEmbeddedResource("FigtreeMedium_ttf", &size), nullptr);
    EXPECT_EQ(count.count(), 0);
}

TEST(EmbeddedAssets, FontsAreTrueTypeFiles) {
    for (const char* name : {"Figtree-Bold.ttf", "Figtree-Medium.ttf", "LiberationSans-Regular.ttf",
                             "LiberationSans-Bold.ttf"}) {
        const std::string_view b = bytesOf(name);
        ASSERT_GT(b.size(), 1000u) << name;
        // The length 4 is given because the marker starts with a zero byte, at which a plain C
        // string would end.
        EXPECT_EQ(b.substr(0, 4), std::string_view("\0\1\0\0", 4)) << name << ": not a TrueType file";
        // glyph outlines, character map and names are present
        for (const char* table : {"glyf", "cmap", "name", "hmtx"})
            EXPECT_NE(b.find(table), std::string_view::npos) << name << " lacks " << table;
    }
}

TEST(EmbeddedAssets, IconsAreSvgPathsOnly) {
    int svgs = 0;
    for (const ResourceEntry& entry : resourceTable()) {
        const std::string_view fileName(entry.fileName);
        if (!fileName.ends_with(".svg"))
            continue;
        SCOPED_TRACE(entry.fileName);
        ++svgs;
        const std::string_view b(entry.data, static_cast<std::size_t>(entry.size));
        EXPECT_NE(b.find("<svg"), std::string_view::npos);
        EXPECT_NE(b.find("viewBox=\""), std::string_view::npos);
        EXPECT_NE(b.find("<path"), std::string_view::npos);
        // The leading space keeps an attribute such as id="M1" from passing as path data.
        EXPECT_NE(b.find(" d=\"M"), std::string_view::npos);
        // the editor's SVG reader ignores text: wordmarks must be outlines
        EXPECT_EQ(b.find("<text"), std::string_view::npos);
        EXPECT_EQ(b.find("<image"), std::string_view::npos);
    }
    // This count has to change whenever an SVG is added to or removed from the table.
    EXPECT_EQ(svgs, 33);
}

TEST(EmbeddedAssets, FilmstripsAreFullFramesOverOneGlobalPalette) {
    for (const auto& strip : tavrix::test::filmstripAssets) {
        SCOPED_TRACE(strip.fileName);
        const tavrix::test::GifShape s = tavrix::test::gifShape(bytesOf(strip.fileName));
        ASSERT_TRUE(s.valid);
        EXPECT_EQ(s.width, strip.width);
        EXPECT_EQ(s.height, strip.height);
        EXPECT_EQ(s.globalColours, 256);
        EXPECT_EQ(s.frames, strip.frames);
        // A frame that covers the whole canvas and has no transparency can be shown without
        // drawing the frames before it.
        EXPECT_EQ(s.fullFrames, strip.frames);
        EXPECT_EQ(s.localTables, 0);
        EXPECT_EQ(s.transparentFrames, 0);
    }
}
