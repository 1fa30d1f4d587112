// The eighteen embedded factory presets: byte for byte the text the factory table gives, the
// values their names promise, read back exactly under the shipped parameters document, and
// listed and recognised by the preset library.
//
// With TAVRIX_WRITE_FACTORY_PRESETS set to a folder, the first test also writes the files
// there (how resources/ is regenerated after the table changes).
#include "plugin/presets/FactoryPresets.h"

#include "engine/patch/RawValues.h"
#include "plugin/presets/PresetLibrary.h"
#include "plugin/presets/PresetXml.h"
#include "sdk/BundleInfo.h"
#include "sdk/EnumList.h"
#include "sdk/Resources.h"
#include "sdk/StringUtils.h"
#include "tests/support/FactoryPresetFiles.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace {

// Checks the embedded preset files against the table that defines them, from the raw text up to
// the library's list. A definition gives a file name, the name gives the embedded text, and the
// text is parsed under the shipped parameter table into a preset whose values and hash can be
// compared. The hash ties the last tests together: a preset must have the same one whether parsed
// from text or built from the table, and no two may share it, because a loaded preset is found in
// the list by its hash.
ParameterTable shippedTable() {
    const std::string text = BundleInfo::getResource("parameters.kv.xml");
    tinyxml2::XMLDocument document;
    document.Parse(text.data(), text.size());
    ParameterTable table;
    const tinyxml2::XMLElement* root = document.FirstChildElement("Controller");
    // Whatever element comes first below the root is taken, without looking at its name. A null at
    // either level is passed on as null instead of being followed.
    const tinyxml2::XMLElement* first = root ? root->FirstChildElement() : nullptr;
    buildParameterTable(table, first ? first->FirstChildElement("Parameters") : nullptr);
    return table;
}

const FactoryPresetDefinition& definition(std::string_view name) {
    for (const FactoryPresetDefinition& d : factoryPresetDefinitions)
        if (name == d.name)
            return d;
    // An unknown name fails the test but still returns a valid reference, so the caller can run
    // on; its later checks then see the first preset of the table.
    ADD_FAILURE() << "no factory preset " << name;
    return factoryPresetDefinitions.front();
}

// The value of a parameter in a preset read from text, as a double.
double valueIn(const DawPreset& preset, int32_t handle) {
    const auto found = preset.parameters.find(handle);
    if (found == preset.parameters.end() || found->second.values.empty()) {
        ADD_FAILURE() << "handle " << handle << " missing from " << preset.name;
        // Far from every expected value, so the comparison in the caller fails as well.
        return -1e9;
    }
    // The stored value goes through its text form, which lets one function serve floats, switches
    // and choices alike.
    return strtodText(presetValueText(found->second.dataType, found->second.values.front()));
}

// Reads what is really embedded, not what the table would produce, so a stale file shows up in the
// value tests too.
DawPreset readEmbedded(const ParameterTable& table, const FactoryPresetDefinition& d) {
    return readPresetXml(table, loadFactoryPresetText(factoryPresetFileName(d)));
}

TEST(FactoryPresets, EmbeddedFilesAreTheTableByteForByte) {
    const char* outFolder = std::getenv("TAVRIX_WRITE_FACTORY_PRESETS");
    for (const FactoryPresetDefinition& d : factoryPresetDefinitions) {
        const std::string expected = factoryPresetText(d);
        // Unset and empty both mean that nothing is written. The stream does not create the
        // folder, so it has to exist.
        if (outFolder && *outFolder) {
            std::ofstream out(std::string(outFolder) + "/" + factoryPresetFileName(d), std::ios::binary);
            out << expected;
        }
        // The comparison is with the text already embedded in this program. After a change to the
        // table, the run that writes the new files therefore still fails, until they have been
        // embedded and the test is built again.
        EXPECT_EQ(loadFactoryPresetText(factoryPresetFileName(d)), expected) << d.name;
        // The same bytes have to come from the general resource lookup as from the preset loader.
        EXPECT_EQ(BundleInfo::getResource(factoryPresetFileName(d).c_str()), expected) << d.name;
    }
    // The form of one file in full.
    EXPECT_EQ(factoryPresetText(definition("Smart Dither")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Preset pluginId=\"56783031\" name=\"Smart Dither\">\n"
              "    <Param id=\"200603810\" val=\"0\"/>\n"
              "    <Param id=\"223184164\" val=\"50\"/>\n"
              "    <Param id=\"306011854\" val=\"1\"/>\n"
              "    <Param id=\"660300672\" val=\"0\"/>\n"
              "    <Param id=\"754212439\" val=\"0\"/>\n"
              "    <Param id=\"837332475\" val=\"20\"/>\n"
              "    <Param id=\"1345941483\" val=\"0\"/>\n"
              "    <Param id=\"1386128269\" val=\"0\"/>\n"
              "    <Param id=\"1850850224\" val=\"0\"/>\n"
              "    <Param id=\"1868562756\" val=\"0\"/>\n"
              "    <Param id=\"1891074872\" val=\"0\"/>\n"
              "    <Param id=\"1912976399\" val=\"0\"/>\n"
              "    <Param id=\"2134455867\" val=\"50\"/>\n"
              "</Preset>\n");
}

TEST(FactoryPresets, TheEighteenFilesAreExactlyTheTable) {
    // This list is kept apart from the table, so a preset added to or dropped from the table alone
    // does not pass unnoticed.
    const std::set<std::string> expected(std::begin(tavrix::test::factoryPresetFiles),
                                         std::end(tavrix::test::factoryPresetFiles));
    std::set<std::string> fromTable, embedded;
    for (const FactoryPresetDefinition& d : factoryPresetDefinitions)
        fromTable.insert(factoryPresetFileName(d));
    // The ending picks the presets out of the resources. Comparing whole sets catches an extra
    // file as well as an absent one.
    for (const ResourceEntry& r : resourceTable())
        if (std::string_view(r.fileName).ends_with(".xmlpreset"))
            embedded.insert(r.fileName);
    EXPECT_EQ(fromTable, expected);
    EXPECT_EQ(embedded, expected);
    // The factory document names the plug-in id the files carry.
    BundleInfo bundle(u"/plugins/Tavrix.so", BundleInfo::getResource("factory.kv.xml"));
    // The id is read from the factory document and compared with the constant that goes into each
    // preset, so the two cannot drift apart.
    EXPECT_EQ(bundle.getPluginId(), factoryPresetPluginId);
}

TEST(FactoryPresets, ValuesAreWhatTheirNamesSay) {
    const ParameterTable table = shippedTable();
    // Stops here if a handle is absent, because the lookups with at() further down would throw.
    for (int32_t i = 0; i < publicParameterCount; ++i)
        ASSERT_TRUE(table.count(productParameters[i].handle)) << productParameters[i].name;

    // Full Reset holds every default of the shipped document.
    const DawPreset reset = readEmbedded(table, definition("Full Reset"));
    for (int32_t i = 0; i < publicParameterCount; ++i) {
        // Raw values are compared, with no conversion to text, so the defaults must agree bit for
        // bit.
        const int32_t h = productParameters[i].handle;
        ASSERT_TRUE(reset.parameters.count(h));
        EXPECT_EQ(reset.parameters.at(h).values, table.at(h).defaultValues) << productParameters[i].name;
    }

    // mix, hardness, release, contour, TPL, ADC, AI, drive, ceiling per preset.
    struct Expect {
        const char* name;
        // mix is compared with the parameter behind clipLimitHandle, and loudness is the drive of
        // the list above.
        double mix, hardness, release, contour, tpl, adc, ai, loudness, ceiling;
    };
    // The names can be read off the columns. Clippers have mix 0, limiters 100 and Fifty Fifty 50;
    // hardness is 100, 50 and 0 for hard, medium and soft; release is 5, 50 and 250 for fast,
    // medium and slow. So "Slow Limiter TP" is mix 100, release 250, TPL 1 and ceiling -1.
    const Expect cases[] = {
        {"AI Mastering Maximizer", 50, 50, 20, 0, 0, 0, 1, 6, -0.3},
        {"Contoured Clipper", 0, 50, 20, 60, 0, 0, 0, 5, -0.3},
        {"Contoured Clipper TP", 0, 50, 20, 60, 1, 0, 0, 5, -1},
        {"Fast Limiter", 100, 50, 5, 0, 0, 0, 0, 4, -0.3},
        {"Fast Limiter TP", 100, 50, 5, 0, 1, 0, 0, 4, -1},
        {"Fifty Fifty", 50, 50, 20, 0, 0, 0, 0, 5, -0.3},
        {"Full Reset", 50, 50, 20, 0, 0, 0, 0, 0, 0},
        {"Hard Clipper", 0, 100, 20, 0, 0, 0, 0, 3, -0.3},
        {"Hard Clipper TP", 0, 100, 20, 0, 1, 0, 0, 3, -1},
        {"Medium Clipper", 0, 50, 20, 0, 0, 0, 0, 4, -0.3},
        {"Medium Clipper TP", 0, 50, 20, 0, 1, 0, 0, 4, -1},
        {"Medium Limiter", 100, 50, 50, 0, 0, 0, 0, 5, -0.3},
        {"Medium Limiter TP", 100, 50, 50, 0, 1, 0, 0, 5, -1},
        {"Slow Limiter", 100, 50, 250, 0, 0, 0, 0, 6, -0.3},
        {"Slow Limiter TP", 100, 50, 250, 0, 1, 0, 0, 6, -1},
        {"Smart Dither", 50, 50, 20, 0, 0, 1, 0, 0, 0},
        {"Soft Clipper", 0, 0, 20, 0, 0, 0, 0, 5, -0.3},
        {"Soft Clipper TP", 0, 0, 20, 0, 1, 0, 0, 5, -1},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.name);
        const DawPreset p = readEmbedded(table, definition(c.name));
        EXPECT_EQ(p.name, c.name);
        // The files carry a name but no category, which reads as empty.
        EXPECT_EQ(p.category, "");
        // Exact comparison works down to the loudness, as these are whole numbers that a float
        // holds without error.
        EXPECT_EQ(valueIn(p, clipLimitHandle), c.mix);
        EXPECT_EQ(valueIn(p, hardnessHandle), c.hardness);
        EXPECT_EQ(valueIn(p, releaseHandle), c.release);
        EXPECT_EQ(valueIn(p, contourHandle), c.contour);
        EXPECT_EQ(valueIn(p, truePeakHandle), c.tpl);
        EXPECT_EQ(valueIn(p, adcHandle), c.adc);
        EXPECT_EQ(valueIn(p, aiHandle), c.ai);
        EXPECT_EQ(valueIn(p, loudnessHandle), c.loudness);
        // -0.3 has no exact binary form, and its float and double versions differ. Both sides are
        // narrowed to float and compared with a small tolerance.
        EXPECT_FLOAT_EQ(static_cast<float>(valueIn(p, ceilingHandle)), static_cast<float>(c.ceiling));
        // Every "TP" variant is its family's preset with TPL on and a 1 dB ceiling.
        const std::string name = c.name;
        if (name.ends_with(" TP")) {
            // Cutting the last three characters gives the family's name: "Fast Limiter TP" becomes
            // "Fast Limiter". A family without a table entry fails in definition().
            const DawPreset family = readEmbedded(table, definition(name.substr(0, name.size() - 3)));
            for (int32_t i = 0; i < publicParameterCount; ++i) {
                const int32_t h = productParameters[i].handle;
                // These two are meant to differ and were checked against the row above; the rest
                // must match the family's raw values.
                if (h != truePeakHandle && h != ceilingHandle) {
                    EXPECT_EQ(p.parameters.at(h).values, family.parameters.at(h).values)
                        << productParameters[i].name;
                }
            }
        }
        // The rest stay at their defaults.
        for (int32_t h : {resetHandle, lufsModeHandle, bypassHandle, unityHandle})
            EXPECT_EQ(p.parameters.at(h).values, table.at(h).defaultValues) << h;
        // Every value inside its parameter's range, every choice one of its items.
        for (int32_t i = 0; i < publicParameterCount; ++i) {
            const ProductParameter& pp = productParameters[i];
            const double v = valueIn(p, pp.handle);
            // Non-empty metaData marks a choice, whose value is an item index counted from 0, so
            // the item count itself is already too high: with three items, 0 to 2 pass. A float
            // may sit on either end of its range. Other types are not range-checked here.
            if (*pp.metaData) {
                EXPECT_GE(v, 0) << pp.name;
                EXPECT_LT(v, EnumListIterator(utf8ToWide(pp.metaData)).size()) << pp.name;
            } else if (pp.valueType == DT_FLOAT) {
                EXPECT_GE(v, pp.rangeMinimum) << pp.name;
                EXPECT_LE(v, pp.rangeMaximum) << pp.name;
            }
        }
    }
    // Hardness runs from hard to soft, release rises from fast to slow.
    EXPECT_GT(valueIn(readEmbedded(table, definition("Hard Clipper")), hardnessHandle),
              valueIn(readEmbedded(table, definition("Medium Clipper")), hardnessHandle));
    // With the values above this is 100 over 50 over 0. The order is checked separately from the
    // rows, so it still holds them to their names if the numbers are retuned.
    EXPECT_GT(valueIn(readEmbedded(table, definition("Medium Clipper")), hardnessHandle),
              valueIn(readEmbedded(table, definition("Soft Clipper")), hardnessHandle));
    // 5 before 50 before 250 with the present values.
    EXPECT_LT(valueIn(readEmbedded(table, definition("Fast Limiter")), releaseHandle),
              valueIn(readEmbedded(table, definition("Medium Limiter")), releaseHandle));
    EXPECT_LT(valueIn(readEmbedded(table, definition("Medium Limiter")), releaseHandle),
              valueIn(readEmbedded(table, definition("Slow Limiter")), releaseHandle));
}

TEST(FactoryPresets, ReadBackExactlyWhateverTheLocale) {
    const ParameterTable table = shippedTable();
    // Set after the table has been built, so it covers the reading, writing and hashing of
    // presets. Where no such locale is available, the test still runs in the current one.
    tavrix::test::ScopedCommaLocale comma;
    std::set<std::uint64_t> hashes;
    for (const FactoryPresetDefinition& d : factoryPresetDefinitions) {
        const std::string text = loadFactoryPresetText(factoryPresetFileName(d));
        const DawPreset read = readPresetXml(table, text);
        // Text to preset and back must give the same bytes. A locale that slipped in could write
        // -0.3 with a comma, or stop reading at the dot and give 0.
        EXPECT_EQ(writePresetXml(read, factoryPresetPluginId), text) << d.name;
        // The right-hand preset is built straight from the definition and never passes through
        // text, so equal hashes mean the text lost nothing that the hash covers.
        EXPECT_EQ(read.hash, makeFactoryPreset(d).hash) << d.name;
        hashes.insert(read.hash);
    }
    // A set drops duplicates, so the full size means that no two presets share a hash.
    EXPECT_EQ(hashes.size(), factoryPresetDefinitions.size());
}

TEST(FactoryPresets, ListedAndRecognisedByTheLibrary) {
    const ParameterTable table = shippedTable();
    const std::vector<PresetInfo> factory = getFactoryPresets(table);
    ASSERT_EQ(factory.size(), factoryPresetDefinitions.size());
    // Merged with an empty list, the factory presets must come through complete, with none dropped
    // or doubled.
    const std::vector<PresetInfo> list = mergePresetLists({}, factory);
    ASSERT_EQ(list.size(), factoryPresetDefinitions.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const PresetInfo& entry = list[i];
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(entry.isFactory);
        EXPECT_FALSE(entry.isSession);
        EXPECT_EQ(entry.index, -1);
        // The file name is the display name plus the ending, the same form the preset loader is
        // asked for.
        EXPECT_EQ(wideToUtf8(entry.filename), entry.name + ".xmlpreset");
        // Strictly less, so the list is sorted by name and also holds no name twice. The first
        // entry has nothing before it to compare with.
        if (i > 0) {
            EXPECT_LT(list[i - 1].name, entry.name);
        }
        // Loading the entry applies a preset whose hash finds this very entry again.
        const std::string text = presetEntryText(entry);
        // Stops here on empty text, which would otherwise turn up as confusing mismatches below.
        ASSERT_FALSE(text.empty());
        const DawPreset applied = readPresetXml(table, text);
        EXPECT_EQ(applied.hash, entry.hash);
        EXPECT_EQ(applied.name, entry.name);
        // Counts the entry itself, so exactly 1 means that it is found and that no other entry
        // could be taken for it.
        int matches = 0;
        for (const PresetInfo& other : list)
            matches += other.hash == applied.hash;
        EXPECT_EQ(matches, 1);
    }
}

} // namespace
