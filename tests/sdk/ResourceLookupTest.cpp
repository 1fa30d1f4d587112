// Embedded files found by identifier name and by file name; the generated table itself.
#include "sdk/BundleInfo.h"
#include "sdk/Resources.h"
#include "sdk/StringUtils.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/FactoryPresetFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The identifier the build gives a file name.
std::string identifierOf(std::string fileName) {
    // "Figtree-Bold.ttf" becomes "FigtreeBold_ttf": the hyphen disappears, while dots and spaces
    // turn into underscores. resourceNameFromFileName differs in that it keeps the hyphen.
    std::string out;
    for (char c : fileName) {
        if (c == '-')
            continue;
        out += (c == '.' || c == ' ') ? '_' : c;
    }
    return out;
}

std::string namedResource(const char* name) {
    // Starts at -1 so that a failed lookup has to write the 0 checked below.
    int32_t size = -1;
    const char* data = getNamedResource(name, &size);
    if (data == nullptr) {
        EXPECT_EQ(size, 0) << (name ? name : "(null)");
        return {};
    }
    // Copies by length, because images and fonts can contain zero bytes that would cut a C string
    // short.
    return std::string(data, static_cast<std::size_t>(size));
}

TEST(ResourceLookup, IdentifierNamesAndFileNames) {
    struct Case {
        const char* name;
        bool byFileName; // BundleInfo::getResource, else getNamedResource
        bool found;
    };
    // A file name and an identifier are not interchangeable. getNamedResource does not convert its
    // argument, so "dsp.kv.xml" fails there while "dsp_kv_xml" is found. BundleInfo::getResource
    // takes "dsp.kv.xml" and finds it.
    const Case cases[] = {
        {"FigtreeBold_ttf", false, true},
        {"Figtree-Bold.ttf", true, false}, // the conversion keeps the "-" the table drops
        {"Figtree-Bold.ttf", false, false},
        {"FigtreeMedium_ttf", false, true},
        {"AI Mastering Maximizer.xmlpreset", true, true},
        {"AI_Mastering_Maximizer_xmlpreset", false, true},
        {"Redo Icon_v2.svg", true, true},
        {"Redo_Icon_v2_svg", false, true},
        {"dsp.kv.xml", true, true},
        {"dsp_kv_xml", false, true},
        {"dsp.kv.xml", false, false},
        {"power.svg", true, true},
        {"knob_disabled_gif", false, true},
        {"parameters.kv.xml", true, true},
        {"factory.kv.xml", true, true},
        {"database.kv.xml", true, true},
        {"no_such_file_svg", false, false},
        {"no such file.svg", true, false},
        {"", false, false},
        {"", true, false},
    };
    for (const Case& c : cases) {
        // An empty string stands for not found on both routes. That is unambiguous because the
        // table test below requires a size above 0 for each entry.
        const std::string bytes = c.byFileName ? BundleInfo::getResource(c.name) : namedResource(c.name);
        EXPECT_EQ(!bytes.empty(), c.found) << c.name << (c.byFileName ? " by file name" : " by identifier");
    }
    EXPECT_EQ(BundleInfo::getResource("dsp.kv.xml"), namedResource("dsp_kv_xml"));
    // Looks inside the file, since a non-empty result alone would not show that the right preset
    // came back.
    EXPECT_NE(
        BundleInfo::getResource("AI Mastering Maximizer.xmlpreset").find("name=\"AI Mastering Maximizer\""),
        std::string::npos);
}

TEST(ResourceLookup, NullAndMissingNamesClearTheSize) {
    // 99 plays the part of a stale size from an earlier call. It is set again before each lookup
    // so that each failure has to clear it.
    int32_t size = 99;
    EXPECT_EQ(getNamedResource(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0);
    size = 99;
    EXPECT_EQ(getNamedResource("", &size), nullptr);
    EXPECT_EQ(size, 0);
    size = 99;
    EXPECT_EQ(getNamedResource("missing", &size), nullptr);
    EXPECT_EQ(size, 0);
    // The size pointer is optional, and a caller that needs just the data may pass null.
    EXPECT_EQ(getNamedResource("power_svg", nullptr) != nullptr, true);
    EXPECT_TRUE(BundleInfo::getResource(nullptr).empty());
}

// "p" + 1 is "q" and "o" (111) - 31 is "P" (80), so both names share one hash. A lookup that
// trusted the hash would return the data of power.svg for a name that is not in the table, so the
// name itself must be compared too.
TEST(ResourceLookup, ANameWithTheSameHashIsNotAnsweredWithAnotherFile) {
    // Raising one byte by 1 and lowering the next by 31 keeps h * 31 + c unchanged.
    static_assert(resourceNameHash("power_svg") == resourceNameHash("qPwer_svg"));
    // Shows that the real name is present. Otherwise the null below could simply mean that the
    // file is absent.
    ASSERT_NE(getNamedResource("power_svg", nullptr), nullptr);
    int32_t size = 5;
    EXPECT_EQ(getNamedResource("qPwer_svg", &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(ResourceLookup, HashOfKnownNames) {
    // The arithmetic wraps at 32 bits. "\xFF" counts as -1 and gives 0xFFFFFFFF, where an unsigned
    // reading would give 255. "a\x80" gives 3007 - 128 = 2879.
    struct Case {
        const char* name;
        uint32_t hash;
    };
    // Worked by hand: "a" = 97, "ab" = 97 * 31 + 98, bytes above 0x7F count as negative.
    const Case cases[] = {
        {"", 0u}, {"a", 97u}, {"ab", 3105u}, {"\xFF", 0xFFFFFFFFu}, {"a\x80", 97u * 31u - 128u}};
    for (const Case& c : cases)
        EXPECT_EQ(resourceNameHash(c.name), c.hash) << c.name;
}

TEST(ResourceLookup, FileNameToIdentifier) {
    struct Case {
        const char* fileName;
        const char* identifier;
    };
    // Underscores already in the name stay, and so does the hyphen. "Figtree-Bold_ttf" therefore
    // differs from the table's "FigtreeBold_ttf", which is why that font is not found by its file
    // name.
    const Case cases[] = {
        {"dsp.kv.xml", "dsp_kv_xml"},
        {"Redo Icon_v2.svg", "Redo_Icon_v2_svg"},
        {"Figtree-Bold.ttf", "Figtree-Bold_ttf"},
        {"AI Mastering Maximizer.xmlpreset", "AI_Mastering_Maximizer_xmlpreset"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resourceNameFromFileName(c.fileName), c.identifier) << c.fileName;
}

TEST(ResourceLookup, LookupByIdentifierAllocatesNothing) {
    int32_t size = 0;
    // Declared outside the counted block so that the result can be checked afterwards. A lookup
    // that found nothing might also allocate nothing, so the zero count needs the non-null check
    // to mean anything.
    const char* data = nullptr;
    {
        tavrix::test::ScopedAllocationCount count;
        data = getNamedResource("FigtreeBold_ttf", &size);
        EXPECT_EQ(count.count(), 0);
    }
    EXPECT_NE(data, nullptr);
    EXPECT_GT(size, 0);
}

TEST(ResourceTable, HoldsEveryFileOnceUnderItsIdentifier) {
    const auto table = resourceTable();
    // These names must be present, but the list is not a limit: an additional file that is not a
    // preset passes without being listed. A file that is renamed or removed has to be changed
    // here.
    std::vector<std::string> expected = {"Figtree-Bold.ttf",
                                               "Figtree-Medium.ttf",
                                               "Redo Icon_v2.svg",
                                               "Undo Icon_v2.svg",
                                               "back_arrow.svg",
                                               "check_for_updates.svg",
                                               "close_icon.svg",
                                               "design_template.png",
                                               "folder_icon.svg",
                                               "knob_disabled.gif",
                                               "module_on_off_active.svg",
                                               "module_on_off_inactive.svg",
                                               "module_on_off_inactive_pressed.svg",
                                               "module_on_off_pressed.svg",
                                               "next_enabled_icon.svg",
                                               "next_icon.svg",
                                               "power.svg",
                                               "prev_icon.svg",
                                               "product_logo.svg",
                                               "product_logo_l2.svg",
                                               "re_analyze_button.svg",
                                               "re_analyze_button_pressed.svg",
                                               "redo_enabled_icon.svg",
                                               "redo_icon.svg",
                                               "save_icon.svg",
                                               "slider_disabled.gif",
                                               "qor_full_logo.svg",
                                               "qor_logo.svg",
                                               "qor_logo_large.svg",
                                               "support_icon.svg",
                                               "thick_tooltips_enabled_icon.svg",
                                               "tooltips_enabled_icon.svg",
                                               "tooltips_icon.svg",
                                               "trash_icon.svg",
                                               "undo_enabled_icon.svg",
                                               "undo_icon.svg",
                                               "updates_icon.svg",
                                               "user_guide_icon.svg",
                                               "dsp.kv.xml",
                                               "gui.kv.json",
                                               "factory.kv.xml",
                                               "database.kv.xml",
                                               "parameters.kv.xml",
                                               "default2__global.txt",
                                               "default____fontMetrics.txt",
                                               "default__arrow_left.png",
                                               "default__arrow_left.txt",
                                               "default__arrow_right.png",
                                               "default__arrow_right.txt",
                                               "default__background.bmp",
                                               "default__bar_graph1.bmp",
                                               "default__bar_graph1.txt",
                                               "default__bar_graph1_mask.bmp",
                                               "default__button_sm.png",
                                               "default__button_sm.txt",
                                               "default__global.txt",
                                               "default__hslider_med.png",
                                               "default__hslider_med.txt",
                                               "default__knob_med.png",
                                               "default__knob_med.txt",
                                               "default__lines.png",
                                               "default__lines.txt",
                                               "default__vslider_med.png",
                                               "default__vslider_med.txt"};
    // The preset names come from the shared support header, so they are not repeated in the list
    // above.
    expected.insert(expected.end(), std::begin(tavrix::test::factoryPresetFiles),
                    std::end(tavrix::test::factoryPresetFiles));

    std::set<std::string> fileNames;
    // Two table entries with one hash fail the test, even though a lookup must also cope with
    // foreign names that collide.
    std::set<uint32_t> hashes;
    int presets = 0;
    for (const ResourceEntry& entry : table) {
        SCOPED_TRACE(entry.fileName);
        // insert reports false in second when the value was already there, so a repeated file name
        // fails at its own entry.
        EXPECT_TRUE(fileNames.insert(entry.fileName).second);
        EXPECT_EQ(entry.variableName, identifierOf(entry.fileName));
        EXPECT_TRUE(hashes.insert(resourceNameHash(entry.variableName)).second);
        EXPECT_GT(entry.size, 0);
        // One zero byte follows the data and is not counted in the size, so text files can also be
        // read as C strings.
        EXPECT_EQ(entry.data[entry.size], '\0');
        int32_t size = 0;
        // Compares addresses, not contents: the lookup must hand out the table's own bytes, and
        // each entry must be reachable by its identifier.
        EXPECT_EQ(getNamedResource(entry.variableName, &size), entry.data);
        EXPECT_EQ(size, entry.size);
        if (std::string_view(entry.fileName).ends_with(".xmlpreset"))
            ++presets;
    }
    for (const std::string& name : expected)
        EXPECT_EQ(fileNames.count(name), 1u) << name;
    // An exact count, unlike the name list, so adding a preset means changing this number.
    EXPECT_EQ(presets, 18);
    // The order is by byte value, not alphabetical: "Undo Icon_v2.svg" comes before
    // "back_arrow.svg", and "default2__global.txt" before "default__global.txt" because "2" is
    // below "_".
    EXPECT_TRUE(
        std::is_sorted(table.begin(), table.end(), [](const ResourceEntry& a, const ResourceEntry& b) {
            // The views make this a comparison of text. Comparing plain char pointers would order
            // the entries by address.
            return std::string_view(a.fileName) < std::string_view(b.fileName);
        }));
}

TEST(ResourceTable, PatchDocumentIsStoredScrambledAndOthersUnchanged) {
    std::string patch = BundleInfo::getResource("dsp.kv.xml");
    // front() below needs at least one character, so an empty result must end the test here.
    ASSERT_FALSE(patch.empty());
    EXPECT_NE(patch.front(), '<');
    // Works in place on the copy. getResource returns the bytes as stored, so a caller that wants
    // the XML has to do this step itself.
    unscrambleText(patch);
    EXPECT_TRUE(patch.starts_with("<?xml")) << patch.substr(0, 20);
    // Looks past the XML declaration, so more than the first few bytes must have come out
    // readable.
    EXPECT_NE(patch.find("<Document"), std::string::npos);

    for (const char* document :
         {"factory.kv.xml", "parameters.kv.xml", "database.kv.xml", "AI Mastering Maximizer.xmlpreset"})
        EXPECT_TRUE(BundleInfo::getResource(document).starts_with("<?xml")) << document;
    // A PNG file begins with the byte 0x89 followed by "PNG". The escape ends before "P", which is
    // not a hex digit.
    EXPECT_TRUE(BundleInfo::getResource("design_template.png").starts_with("\x89PNG"));
}

} // namespace
