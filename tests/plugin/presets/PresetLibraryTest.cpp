// The preset library in temporary folders: entries named after their files, the scan's
// priorities and order, the list order, the merge with the factory presets, the texts the
// entries load, the list texts of the host controls, and hostile folders and files.
#include "plugin/presets/PresetLibrary.h"

#include "engine/patch/RawValues.h"
#include "plugin/presets/PresetFileNames.h"
#include "plugin/presets/PresetXml.h"
#include "sdk/BundleInfo.h"
#include "sdk/EnumList.h"
#include "sdk/StringUtils.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using tavrix::test::ScopedEnv;
using tavrix::test::TempDir;

// Float 1 (default 0.5) and int 2 (default 0).
ParameterTable fixtureTable() {
    ParameterTable table;
    table[1].dataType = DT_FLOAT;
    // Defaults are stored in raw form, so they pass through the same conversions as other values.
    // presetXml sets parameter 1 and leaves parameter 2 out.
    table[1].defaultValues = {valueToRawFloat(0.5f)};
    table[2].dataType = DT_INT;
    table[2].defaultValues = {rawFromValue<std::int32_t>(0)};
    return table;
}

// An empty name or category drops the attribute altogether instead of writing an empty one. Values
// are not escaped, so callers pass text without XML markup. Varying v1 gives presets of the same
// name different contents, which their hashes can then tell apart.
std::string presetXml(const std::string& name, const std::string& category = {},
                      const std::string& v1 = "0.25") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset pluginId=\"56783031\"" +
           (name.empty() ? std::string() : " name=\"" + name + "\"") +
           (category.empty() ? std::string() : " category=\"" + category + "\"") +
           ">\n    <Param id=\"1\" val=\"" + v1 + "\"/>\n</Preset>\n";
}

// Writes the low four bytes of a 64-bit value. The 64-bit fields of the preset file are made from
// two calls, low half first and then a zero high half.
void putLe32(std::string& out, std::int64_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
}

// A VST3 preset file with one component-state chunk, laid out as the VST3 SDK writes it.
std::string vst3Preset(const std::string& text) {
    std::string state;
    putLe32(state, static_cast<std::int64_t>(text.size()));
    state += text;
    std::string out = "VST3";
    putLe32(out, 1);
    out += "057633FE68A74F3E83E3C16C7BA61732";
    // The header comes first, so the list offset is worked out ahead: 48 header bytes plus the
    // state. A state of 100 bytes puts the list at 148.
    const std::int64_t listOffset = 48 + static_cast<std::int64_t>(state.size());
    putLe32(out, listOffset);
    putLe32(out, 0);
    out += state + "List";
    putLe32(out, 1);
    out += "Comp";
    // The only chunk starts right after the header at byte 48, followed by its size, each as a low
    // and a high half.
    putLe32(out, 48);
    putLe32(out, 0);
    putLe32(out, static_cast<std::int64_t>(state.size()));
    putLe32(out, 0);
    return out;
}

std::string auPreset(const std::string& text) {
    std::string escaped;
    // Escapes each character once, so a preset's own markup stays text inside the string element.
    for (char c : text)
        escaped += c == '<'   ? "&lt;"
                   : c == '>' ? "&gt;"
                   : c == '&' ? "&amp;"
                   : c == '"' ? "&quot;"
                              : std::string(1, c);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>KVPRESET</key>\n<string>" +
           escaped + "</string>\n</dict>\n</plist>\n";
}

// Creates the folders on the way, so a case can name a file in a subfolder directly. An existing
// file is replaced, and the stream is closed before the path is returned, so a scan that follows
// sees the full contents.
std::u16string put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return utf8ToWide(path.string());
}

std::u16string wide(const fs::path& path) {
    return utf8ToWide(path.string());
}

// Works out the expected hash apart from the importer: parse the text, put in the name the entry
// should have, and only then calculate. Calculating before the rename would give the hash for the
// name inside the file.
std::uint64_t hashOfNamed(const ParameterTable& table, const std::string& xml, const std::string& name) {
    DawPreset p = readPresetXml(table, xml);
    p.name = name;
    calcPresetHash(p);
    return p.hash;
}

TEST(PresetLibrary, EntriesAreNamedAfterTheirFiles) {
    const ParameterTable table = fixtureTable();
    struct Case {
        std::u16string path;
        std::string innerName;
        std::string name;
    };
    // A prefix is dropped only if it is exactly four digits and an underscore with at least two
    // characters after it: "1234_ab" becomes "ab", while "1234_a", "001_Warm" and "12a4_Warm" stay
    // whole. The file name beats the name stored inside, except when nothing stands before the
    // extension.
    const std::vector<Case> cases = {
        {u"/p/0001_Warm Master.xmlpreset", "Warm Master", "Warm Master"},
        {u"/p/001_Warm.xmlpreset", "x", "001_Warm"},
        {u"/p/1234_ab.xmlpreset", "", "ab"},
        {u"/p/1234_a.xmlpreset", "", "1234_a"},
        {u"/p/12a4_Warm.xmlpreset", "", "12a4_Warm"},
        {u"/p/sub/Inner Differs.vstpreset", "Other", "Inner Differs"},
        {u"Fast Limiter.xmlpreset", "Fast Limiter", "Fast Limiter"},
        {u"/p/.xmlpreset", "Kept Inside", "Kept Inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToUtf8(c.path));
        const std::string xml = presetXml(c.innerName, "Cat");
        // The text is handed in with the path, so these paths need not exist on disk.
        const PresetInfo info = importPresetFile(table, c.path, xml);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.category, "Cat");
        EXPECT_EQ(info.index, -1);
        EXPECT_EQ(info.filename, c.path);
        EXPECT_EQ(info.hash, hashOfNamed(table, xml, c.name));
        EXPECT_FALSE(info.isFactory);
        EXPECT_FALSE(info.isSession);
    }
    // Text that is no preset: an empty preset named after the file.
    DawPreset empty;
    empty.name = "Junk";
    // The hash is calculated after the name is set, in the same order as hashOfNamed, so the two
    // empty presets can be compared.
    calcPresetHash(empty);
    const PresetInfo junk = importPresetFile(table, u"/p/Junk.xmlpreset", "not xml at all");
    EXPECT_EQ(junk.name, "Junk");
    EXPECT_EQ(junk.hash, empty.hash);
}

TEST(PresetLibrary, ScanListsEachPresetOnceByPriorityInKeyOrder) {
    const ParameterTable table = fixtureTable();
    TempDir user, shared;
    const fs::path u = user.path(), s = shared.path();
    // Each competing copy carries its own value for parameter 1, so the hash check below shows
    // which file's contents were taken, and not just which path was listed.
    put(u / "A.xmlpreset", presetXml("A", "", "0.1"));
    put(u / "A.vstpreset", vst3Preset(presetXml("A", "", "0.2")));    // loses to the own extension
    put(u / "B.vstpreset", vst3Preset(presetXml("B", "", "0.3")));    // the user folder outranks
    put(u / "C.aupreset", auPreset(presetXml("Inner C", "", "0.4"))); // the file name wins
    put(u / "sub/A.xmlpreset", presetXml("A", "", "0.5"));            // another key
    put(u / "D.XMLPRESET", presetXml("D"));                           // extensions are case-sensitive
    put(u / "E.xmlpreset", "");                                       // empty: skipped
    put(u / "F.txt", presetXml("F"));
    put(u / "0002_Numbered.xmlpreset", presetXml("Numbered"));
    put(s / "A.xmlpreset", presetXml("A", "", "0.6"));
    put(s / "B.xmlpreset", presetXml("B", "", "0.7"));
    put(s / "G.xmlpreset", presetXml("G", "", "0.8"));

    PresetScanProblems problems;
    // The folders are passed with one and with three trailing slashes; the file names in the
    // result must not show them.
    const std::vector<PresetInfo> list =
        scanUserPresets(table, u"xmlpreset", wide(u) + u"///", wide(s) + u"/", &problems);
    EXPECT_TRUE(problems.empty());
    struct Expect {
        fs::path file;
        std::string name;
    };
    // The key is the path below the scanned folder without its extension, so the shared A and B
    // lose to the user's, while sub/A is an entry of its own. Order follows the key and not the
    // shown name: "0002_Numbered" comes first although its entry is called "Numbered".
    const std::vector<Expect> expected = {
        {u / "0002_Numbered.xmlpreset", "Numbered"},
        {u / "A.xmlpreset", "A"},
        {u / "B.vstpreset", "B"},
        {u / "C.aupreset", "C"},
        {s / "G.xmlpreset", "G"},
        {u / "sub/A.xmlpreset", "A"},
    };
    // Stops here on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(wideToUtf8(list[i].filename), expected[i].file.string()) << i;
        EXPECT_EQ(list[i].name, expected[i].name) << i;
        EXPECT_EQ(list[i].hash, hashOfNamed(table, readPresetFileText(list[i].filename), expected[i].name))
            << i;
    }

    // The public folder alone, and the same folder given twice, which is scanned once.
    EXPECT_EQ(scanUserPresets(table, u"xmlpreset", u"", wide(s)).size(), 3u);
    EXPECT_EQ(scanUserPresets(table, u"xmlpreset", wide(s), wide(s)).size(), 3u);
    // Another own extension turns the priorities round.
    const std::vector<PresetInfo> vstFirst = scanUserPresets(table, u"vstpreset", wide(u), u"");
    ASSERT_FALSE(vstFirst.empty());
    // With vstpreset as the own extension, A.vstpreset wins the key that A.xmlpreset won above. It
    // stands at index 1, after 0002_Numbered.
    EXPECT_EQ(wideToUtf8(vstFirst[1].filename), (u / "A.vstpreset").string());
    // One folder, one extension, walk order; an empty extension takes every file.
    EXPECT_EQ(scanPresetFolder(table, wide(u), u"vstpreset").size(), 2u);
    // An empty extension takes every file, read as a foreign preset file.
    EXPECT_EQ(scanPresetFolder(table, wide(u), u"").size(), 3u);
}

TEST(PresetLibrary, NamesDifferingInCaseCollapseIntoOneEntry) {
    const ParameterTable table = fixtureTable();
    TempDir dir;
    put(dir.path() / "Warm.xmlpreset", presetXml("Warm"));
    put(dir.path() / "warm.xmlpreset", presetXml("warm"));
    const std::vector<PresetInfo> list = scanUserPresets(table, u"xmlpreset", wide(dir.path()), u"");
    // Keys are compared without regard to case, so both files share one. Where the file system
    // itself ignores case, the second write replaces the first file and the count is still one.
    ASSERT_EQ(list.size(), 1u);
    // Which of the two wins is left open, because the order in which a folder lists its files is
    // not specified.
    EXPECT_TRUE(list[0].name == "Warm" || list[0].name == "warm");
}

TEST(PresetLibrary, ListOrder) {
    auto entry = [](std::string name, std::string category, std::int32_t index = -1) {
        PresetInfo p;
        p.name = std::move(name);
        p.category = std::move(category);
        p.index = index;
        return p;
    };
    // Already in list order.
    const std::vector<PresetInfo> sorted = {
        entry("z", "Bass"),     entry("a", "Bass2"),           entry("b", "Drums", 0),
        entry("a", "Drums", 1), entry("\xc3\x84", "\xc3\x84"), entry("B", "", -1),
        entry("a", "", -1),     entry("ab", "", -1),           entry("\xc3\xa4", "", -1),
        entry("A", "", 3),
    };
    // Neighbours are compared both ways. Category decides first, with empty categories last; then
    // the index, so "b" at 0 precedes "a" at 1; then the name by its bytes, so "B" precedes "a"
    // and the two-byte umlaut follows "ab".
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        EXPECT_TRUE(comparePresetInfo(sorted[i], sorted[i + 1])) << i;
        EXPECT_FALSE(comparePresetInfo(sorted[i + 1], sorted[i])) << i;
    }
    // std::sort needs a strict order, in which no entry comes before itself.
    EXPECT_FALSE(comparePresetInfo(sorted[0], sorted[0]));
    std::vector<PresetInfo> shuffled = sorted;
    // The fixed seed gives the same shuffle on each run with the same standard library, so a
    // failure can be repeated.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::sort(shuffled.begin(), shuffled.end(), comparePresetInfo);
    for (std::size_t i = 0; i < sorted.size(); ++i)
        EXPECT_EQ(shuffled[i].name + "|" + shuffled[i].category, sorted[i].name + "|" + sorted[i].category);
}

TEST(PresetLibrary, IndexedReadAndFileNameSanitising) {
    std::vector<PresetInfo> list(2);
    list[1].name = "Second";
    list[1].hash = 5;
    EXPECT_EQ(getPresetInfo(list, 1).name, "Second");
    EXPECT_FALSE(getPresetInfo(list, 1).isSession);
    // The list has two entries, so 2 is the first index past the end. Negative and huge values
    // must give the same placeholder without touching the list.
    for (std::int32_t index : {-1, 2, 1000, INT32_MIN}) {
        const PresetInfo none = getPresetInfo(list, index);
        EXPECT_EQ(none.name, "");
        EXPECT_EQ(none.category, "");
        EXPECT_EQ(none.index, -1);
        EXPECT_EQ(none.filename, u"");
        EXPECT_EQ(none.hash, 0u);
        EXPECT_FALSE(none.isFactory);
        // The session flag sets the placeholder apart from a real entry, which has it off by
        // default, and it makes presetEntryText load nothing for it.
        EXPECT_TRUE(none.isSession);
    }
    // The forbidden characters are removed, not replaced, so a name made of nothing else ends up
    // empty and a caller has to expect that.
    EXPECT_EQ(sanitizeFileName("<>:\"/\\|?*^"), "");
    EXPECT_EQ(sanitizeFileName("a<b>c:d\"e/f\\g|h?i*j^k"), "abcdefghijk");
    // Spaces, brackets and multi-byte UTF-8 characters stay as they are.
    EXPECT_EQ(sanitizeFileName("Warm Master (2) \xc3\xa4"), "Warm Master (2) \xc3\xa4");
}

TEST(PresetLibrary, PresetsLiveInThePlatformsUserPresetFolder) {
    const ParameterTable table = fixtureTable();
    TempDir data;
    // Points the data folder at the temporary one before a bundle is asked for its folder, so
    // presets of the user running the test play no part.
    ScopedEnv env("XDG_DATA_HOME", data.path().string());
    // This bundle is given no preset folder names, so there is nothing to scan.
    BundleInfo unset(u"/plugins/Tavrix.so", "");
    EXPECT_TRUE(scanUserPresets(table, u"xmlpreset", unset).empty());
    // Without a usable data folder there is nothing to scan, and the scan says so.
    BundleInfo homeless(u"/plugins/Tavrix.so", "", [] { return std::u16string(); });
    // The folder names are set here, which leaves the empty data folder as the only reason for the
    // reported problem.
    homeless.setPresetFolder("Qor Audio", "Tavrix");
    PresetScanProblems problems;
    EXPECT_TRUE(scanUserPresets(table, u"xmlpreset", homeless, &problems).empty());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("no folder for user presets"), std::string::npos) << problems[0];

    BundleInfo bundle(u"/plugins/Tavrix.so", "");
    bundle.setPresetFolder("Qor Audio", "Tavrix");
    // The path ends in a slash, and the checks below append file names straight to it.
    const std::u16string folder = bundle.getPresetFolder();
    EXPECT_EQ(wideToUtf8(folder), data.path().string() + "/Qor Audio/Tavrix/USER Presets/");
    EXPECT_TRUE(scanUserPresets(table, u"xmlpreset", bundle).empty()); // not created yet

    std::u16string written;
    // The folder does not exist yet, so writing has to create it. The empty scan just before must
    // not be reused either, or the new file would be missed.
    ASSERT_TRUE(writePresetFileInFolder(folder, "Warm", u"xmlpreset", presetXml("Warm"), &written));
    EXPECT_EQ(written, folder + u"Warm.xmlpreset");
    const std::vector<PresetInfo> list = scanUserPresets(table, u"xmlpreset", bundle);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Warm");
    EXPECT_EQ(list[0].filename, folder + u"Warm.xmlpreset");
    EXPECT_EQ(presetEntryText(list[0]), presetXml("Warm"));
}

TEST(PresetLibrary, TheBundlesFoldersAreScannedOnceUntilSomethingInThemChanges) {
    const ParameterTable table = fixtureTable();
    TempDir data;
    const auto bundle = [&] {
        auto b =
            std::make_unique<BundleInfo>(u"/plugins/Tavrix.so", "", [&] { return wide(data.path()) + u"/"; });
        b->setPresetFolder("Qor Audio", "Tavrix");
        return b;
    };
    // Two instances of the plug-in in one process: each has its own bundle description.
    const auto first = bundle(), second = bundle();
    const fs::path folder = wideToUtf8(first->getPresetFolder());
    put(folder / "A.xmlpreset", presetXml("A"));
    put(folder / "B.vstpreset", vst3Preset(presetXml("B")));
    put(folder / "sub/C.aupreset", auPreset(presetXml("C")));
    // The remembered scan is shared by the whole process, so anything kept from earlier tests is
    // dropped before walks are counted.
    forgetUserPresetScan();

    // Joins name and hash, so two lists compare equal only if the contents match as well as the
    // names.
    const auto names = [&](const BundleInfo& b) {
        std::vector<std::string> out;
        for (const PresetInfo& e : scanUserPresets(table, u"xmlpreset", b))
            out.push_back(e.name + "=" + std::to_string(e.hash));
        return out;
    };
    // One walk finds all three extensions; the second instance and later scans reuse it.
    std::uint64_t walks = presetFolderWalks();
    const std::vector<std::string> listed = names(*first);
    EXPECT_EQ(listed.size(), 3u);
    // The counter runs for the whole process, so the test checks the difference and not the
    // absolute value.
    EXPECT_EQ(presetFolderWalks(), walks + 1);
    EXPECT_EQ(names(*second), listed);
    EXPECT_EQ(names(*first), listed);
    EXPECT_EQ(presetFolderWalks(), walks + 1);

    // Every change in the folder, a subfolder or a listed file is seen by the next scan.
    struct Change {
        const char* what;
        std::function<void()> apply;
        std::size_t entries;
    };
    // The steps build on each other and must run in this order: three entries, then 4, 4, 5, 4 and
    // finally 1. The rewritten A has the same length as before, since 0.75 replaces 0.25, so its
    // size alone would not give the change away.
    const Change changes[] = {
        {"a file added", [&] { put(folder / "D.xmlpreset", presetXml("D")); }, 4},
        {"a file rewritten in place", [&] { put(folder / "A.xmlpreset", presetXml("A", "", "0.75")); }, 4},
        {"a file added to a subfolder", [&] { put(folder / "sub/E.xmlpreset", presetXml("E")); }, 5},
        {"a file removed", [&] { fs::remove(folder / "B.vstpreset"); }, 4},
        {"the folder replaced",
         [&] {
             // The old folder stays on disk under another name. The next line creates a new one at
             // the same path with a single file in it, so the path alone does not show that the
             // folder is another one.
             fs::rename(folder, data.path() / "old");
             put(folder / "F.xmlpreset", presetXml("F"));
         },
         1},
    };
    for (const Change& c : changes) {
        // Taken afresh for each change, so every step must cost exactly one walk.
        walks = presetFolderWalks();
        c.apply();
        // The second instance notices the change and walks; the first must then get the new list
        // without walking again.
        EXPECT_EQ(scanUserPresets(table, u"xmlpreset", *second).size(), c.entries) << c.what;
        EXPECT_EQ(presetFolderWalks(), walks + 1) << c.what;
        EXPECT_EQ(scanUserPresets(table, u"xmlpreset", *first).size(), c.entries) << c.what;
        EXPECT_EQ(presetFolderWalks(), walks + 1) << c.what;
    }
    // Another table, another own extension, or a forgotten scan: scanned again.
    walks = presetFolderWalks();
    ParameterTable other = table;
    other[1].defaultValues = {valueToRawFloat(0.125f)};
    scanUserPresets(other, u"xmlpreset", *first);
    scanUserPresets(other, u"vstpreset", *first);
    forgetUserPresetScan();
    scanUserPresets(other, u"vstpreset", *first);
    // One walk for the other table, one for the other extension, and one for the repeated call
    // after the scan was forgotten.
    EXPECT_EQ(presetFolderWalks(), walks + 3);
    // Keeps this test's scan from being reused by the tests that run after it.
    forgetUserPresetScan();
}

TEST(PresetLibrary, MergedListAndTheTextsItsEntriesLoad) {
    const ParameterTable table = fixtureTable();
    TempDir dir;
    // Bears the name of a factory preset but has its own value, so its text cannot be mistaken for
    // the factory's.
    const std::string mine = presetXml("Fast Limiter", "", "0.9");
    put(dir.path() / "Fast Limiter.xmlpreset", mine);
    put(dir.path() / "Mine.xmlpreset", presetXml("Mine"));
    const std::vector<PresetInfo> user = scanUserPresets(table, u"xmlpreset", wide(dir.path()), u"");
    ASSERT_EQ(user.size(), 2u);

    std::vector<PresetInfo> factory = getFactoryPresets(table);
    ASSERT_FALSE(factory.empty());
    PresetInfo missing;
    missing.name = "Gone";
    missing.filename = u"Gone.xmlpreset"; // no such resource
    factory.push_back(missing);

    const std::vector<PresetInfo> list = mergePresetLists(user, factory);
    // Two user presets join the factory list, which includes the added "Gone", and one of them
    // takes the place of an entry there: 2 - 1 = 1 more.
    EXPECT_EQ(list.size(), factory.size() + 1); // the user's Fast Limiter replaces the factory one
    std::map<std::string, PresetInfo> byName;
    for (const PresetInfo& e : list) {
        // Checked before the map is filled, because the assignment below would silently overwrite
        // a duplicate.
        EXPECT_EQ(byName.count(e.name), 0u) << e.name;
        byName[e.name] = e;
    }
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        EXPECT_FALSE(comparePresetInfo(list[i + 1], list[i]));

    // A user preset named like a factory preset is marked so, and loads its own file.
    const PresetInfo& replaced = byName.at("Fast Limiter");
    EXPECT_TRUE(replaced.isFactory);
    // The entry carries the factory flag and yet names a file on disk, so the flag alone cannot
    // tell the loader where the text comes from.
    EXPECT_EQ(replaced.filename, wide(dir.path() / "Fast Limiter.xmlpreset"));
    EXPECT_EQ(presetEntryText(replaced), mine);
    EXPECT_FALSE(byName.at("Mine").isFactory);
    EXPECT_EQ(presetEntryText(byName.at("Mine")), presetXml("Mine"));
    // A factory entry loads its resource; one whose resource is missing loads nothing.
    EXPECT_TRUE(byName.at("Full Reset").isFactory);
    EXPECT_EQ(presetEntryText(byName.at("Full Reset")), loadFactoryPresetText("Full Reset.xmlpreset"));
    EXPECT_FALSE(presetEntryText(byName.at("Full Reset")).empty());
    EXPECT_EQ(presetEntryText(byName.at("Gone")), "");
    EXPECT_EQ(loadFactoryPresetText("full reset.xmlpreset"), ""); // exact names only
    EXPECT_EQ(loadFactoryPresetText(""), "");

    // Session entries, removed and emptied files load nothing.
    PresetInfo session = replaced;
    // Only the flag differs from the entry that loaded its file a few lines up, so the flag alone
    // stops the loading.
    session.isSession = true;
    EXPECT_EQ(presetEntryText(session), "");
    PresetInfo notFactory = byName.at("Full Reset");
    // The same entry without its factory flag no longer reaches the built-in resource.
    notFactory.isFactory = false;
    EXPECT_EQ(presetEntryText(notFactory), "");
    // Texts are read when asked for and not kept from the scan, so a file that has been removed or
    // emptied since then gives nothing.
    fs::remove(dir.path() / "Mine.xmlpreset");
    EXPECT_EQ(presetEntryText(byName.at("Mine")), "");
    put(dir.path() / "Fast Limiter.xmlpreset", "");
    EXPECT_EQ(presetEntryText(replaced), "");
}

TEST(PresetLibrary, ListTextsKeepOneItemPerEntry) {
    // Commas and equals signs have a meaning in the list text, so they are swapped for semicolons
    // and hyphens. A name starting with four hyphens or four "<" would read as a formatting item,
    // so its first character becomes an underscore; "--x" is too short for that and stays. The
    // first item begins with "range" to check that the whole text is not taken for a number range.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"range 1,3", "range 1;3"},
        {"Loud, Bright", "Loud; Bright"},
        {"A=5", "A-5"},
        {"----", "_---"},
        {"<<<<Wide", "_<<<Wide"},
        {"", ""},
        {"Plain", "Plain"},
        {"--x", "--x"},
        {"x=1,y=2,", "x-1;y-2;"},
    };
    std::vector<PresetInfo> list;
    for (const auto& [name, shown] : names) {
        PresetInfo p;
        p.name = name;
        // The same text serves as name and category, so one table of expected results covers both
        // columns.
        p.category = name;
        list.push_back(p);
    }
    for (PresetListColumn column : {PresetListColumn::names, PresetListColumn::categories}) {
        const std::u16string text = presetListText(list, column);
        EnumListIterator it(text);
        EXPECT_FALSE(it.isRange());
        // An empty name still takes up an item. Dropping it would shift the items after it onto
        // the wrong presets.
        EXPECT_EQ(it.size(), static_cast<std::int32_t>(names.size()));
        std::size_t i = 0;
        for (it.first(); !it.isDone(); it.next(), ++i) {
            // Guards the lookup in names if the text splits into more items than there are
            // entries.
            ASSERT_LT(i, names.size());
            EXPECT_EQ(wideToUtf8(it.text), names[i].second) << i;
            // The value of an item is the position of its preset in the list, so a chosen value
            // leads straight back to the entry.
            EXPECT_EQ(it.value, static_cast<std::int32_t>(i));
            EXPECT_FALSE(it.isFormattingItem()) << i;
        }
        // The loop could also end too early, which the checks inside it would not notice.
        EXPECT_EQ(i, names.size());
        for (std::int32_t index = 0; index < static_cast<std::int32_t>(names.size()); ++index)
            EXPECT_TRUE(EnumListIterator(text).findIndex(index)) << index;
    }
    EXPECT_EQ(presetListText({}, PresetListColumn::names), u"");
}

// Unreadable folders and entries, hostile files: the scan lists what it can, reports the rest,
// never blocks, never changes a file.
TEST(PresetLibrary, HostileFoldersAndFilesNeitherCrashNorChangeAnything) {
    const ParameterTable table = fixtureTable();
    TempDir dir;
    const fs::path f = dir.path();
    put(f / "Good.xmlpreset", presetXml("Good"));
    put(f / "Good.vstpreset", vst3Preset(presetXml("Good")));
    put(f / "Junk.xmlpreset", "\x01\x02 not a preset \xff");      // listed: an empty preset
    // The cut at byte 60 falls inside the pluginId value, so not even the root element is
    // complete.
    put(f / "Truncated.xmlpreset", presetXml("T").substr(0, 60)); // listed: an empty preset
    put(f / "Junk.vstpreset", "VST3 but nothing else");           // skipped
    put(f / "Junk.aupreset", "<plist><dict><key>KVPRESET</key>"); // skipped
    put(f / "Empty.vstpreset", "");                               // skipped
    std::string deep;
    // 5000 opened elements and no closing tag: the parser must give up on the depth without
    // exhausting the stack.
    for (int i = 0; i < 5000; ++i)
        deep += "<Preset>";
    put(f / "Deep.xmlpreset", deep); // listed: an empty preset
    put(f / "sub/deeper/Nested.aupreset", auPreset(presetXml("Nested")));
    put(f / "Big.xmlpreset", presetXml("Big"));
    // Grows the file to 64 MiB behind a valid preset, so its size is the only thing that can rule
    // it out.
    fs::resize_file(f / "Big.xmlpreset", 64u << 20);              // over the cap: skipped
    fs::create_directory(f / "Folder.xmlpreset");                 // a folder: skipped
    ASSERT_EQ(::mkfifo((f / "Pipe.xmlpreset").c_str(), 0600), 0); // a pipe: skipped, not waited on
    // Links are neither listed nor followed, wherever they point.
    fs::create_symlink(f / "nowhere.xmlpreset", f / "Dangling.xmlpreset");
    // A link to itself, which cannot be resolved.
    fs::create_symlink(f / "Loop.xmlpreset", f / "Loop.xmlpreset");
    // Points back at the top folder, so a walk that followed it would go round in circles.
    fs::create_directory_symlink(f, f / "sub/Up");
    TempDir outside;
    put(outside.path() / "Secret.xmlpreset", presetXml("Secret"));
    fs::create_symlink(outside.path() / "Secret.xmlpreset", f / "Outside.xmlpreset");
    // The target is a valid preset in the same folder, which shows that links are skipped for
    // being links and not for where they lead.
    fs::create_symlink(f / "Good.xmlpreset", f / "Alias.xmlpreset");
    put(f / std::string("Bad\xff"
                        "Name.xmlpreset"),
        presetXml("x")); // not UTF-8: reported
    // A line break is allowed in a file name on this platform and is valid UTF-8, so the file is
    // listed and not reported.
    put(f / "Line\nBreak.xmlpreset", presetXml("x"));

    // Records each path with its kind, and the size of a file or the target of a link. The status
    // call does not follow links, and the iterator by default does not enter linked folders, so
    // the snapshot itself does not loop through sub/Up.
    auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (auto it = fs::recursive_directory_iterator(f); it != fs::recursive_directory_iterator(); ++it) {
            std::error_code ec;
            const auto status = it->symlink_status(ec);
            std::string what = fs::is_symlink(status) ? "link:" + fs::read_symlink(it->path(), ec).string()
                               : fs::is_regular_file(status) ? std::to_string(fs::file_size(it->path(), ec))
                                                             : "other";
            files[it->path().string()] = what;
        }
        return files;
    };
    const auto before = snapshot();
    const auto start = std::chrono::steady_clock::now();
    PresetScanProblems problems;
    const std::vector<PresetInfo> list = scanUserPresets(table, u"xmlpreset", wide(f), u"", &problems);
    // A generous limit that catches slow or repeated walking; a scan stuck on the pipe would not
    // get this far.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(snapshot(), before);

    std::vector<std::string> names;
    for (const PresetInfo& e : list)
        names.push_back(e.name);
    // Shows the key order without regard to case: "sub/deeper/Nested" comes before "Truncated"
    // because s precedes t. In plain byte order the capital T would come first.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Deep", "Good", "Junk", "Line\nBreak", "Nested", "Truncated"}));
    for (const PresetInfo& e : list) {
        // Two files share the key "Good"; the one with the own extension must be the one listed.
        if (e.name == "Good") {
            EXPECT_EQ(wideToUtf8(e.filename), (f / "Good.xmlpreset").string());
        }
    }
    // The name that is not UTF-8 is reported; nothing else is.
    EXPECT_EQ(problems.size(), 1u);
    for (const std::string& p : problems)
        EXPECT_NE(p.find("not UTF-8"), std::string::npos) << p;

    // Folders that are missing or are files give nothing; only the latter is reported.
    problems.clear();
    // A missing folder is a normal state, as before the first preset is saved, so it is not
    // reported as a problem.
    EXPECT_TRUE(scanPresetFolder(table, wide(f / "missing"), u"xmlpreset", &problems).empty());
    EXPECT_TRUE(problems.empty());
    EXPECT_TRUE(scanPresetFolder(table, wide(f / "Good.xmlpreset"), u"xmlpreset", &problems).empty());
    EXPECT_EQ(problems.size(), 1u);
    // With both folder paths empty there is nothing to walk, and the result is an empty list.
    EXPECT_TRUE(scanUserPresets(table, u"xmlpreset", u"", u"").empty());
}

} // namespace
