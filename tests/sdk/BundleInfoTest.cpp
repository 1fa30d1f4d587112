// The bundle information: the factory document, the authoring-tool switch, the bundle path,
// the preset folder and its mapping to the public documents folder.
#include "sdk/BundleInfo.h"
#include "sdk/Platform.h"
#include "sdk/StringUtils.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A module inside a bundle: everything from "Contents" on is cut to get the bundle path.
const std::u16string pluginPath = u"/usr/lib/vst3/Tavrix.vst3/Contents/x86_64-linux/Tavrix.so";

// A factory document around one Plugin element's attributes.
std::string factoryWith(const std::string& pluginAttributes) {
    // The attributes are pasted in as they are, so callers must write the quotes themselves.
    // Vendor "V" and plug-in name "P" are fixed, so a test can tell that the rest of the document
    // was read.
    return "<?xml version=\"1.0\"?><Factory><Vendor Name=\"V\"/><Plugins><Plugin Name=\"P\" " +
           pluginAttributes + "/></Plugins></Factory>";
}

TEST(BundleInfo, ShippedFactoryDocument) {
    BundleInfo info(pluginPath, BundleInfo::getResource("factory.kv.xml"));
    EXPECT_FALSE(info.isAuthoringTool);
    EXPECT_EQ(info.getFactoryProblem(), "");
    // The document gives the id in decimal; 1450717233 is 0x56783031, the form in which preset
    // documents show it.
    EXPECT_EQ(info.getPluginId(), 1450717233u);
    EXPECT_EQ(info.vendorName, "Tarnley Sound");
    EXPECT_EQ(info.pluginName, "Tavrix");
    EXPECT_EQ(info.latencyMode, 1);
    EXPECT_EQ(info.outputNames, (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(info.manufacturerId, "Tarn");
    EXPECT_EQ(info.subCategories, "Fx");
    EXPECT_EQ(info.inputCount, 2);
    EXPECT_EQ(info.outputCount, 2);
    EXPECT_EQ(info.midiInputCount, 1);
    EXPECT_TRUE(info.outputsAsStereoPairs);
    EXPECT_TRUE(info.monoUseOk);
    EXPECT_TRUE(info.emulateIgnoreProgramChange);
    EXPECT_FALSE(info.sixteenChannelControllers);
    // Comes from the module path given to the constructor, not from the document.
    EXPECT_EQ(info.getBundlePath(), u"/usr/lib/vst3/Tavrix.vst3");
    EXPECT_EQ(info.getDefaultFolder(), u"");
}

TEST(BundleInfo, AuthoringToolFileNamesReadNothing) {
    struct Case {
        const char16_t* path;
        bool authoring;
    };
    // The file name alone decides, after either kind of slash. Names ending in "_tests" match,
    // while a folder called "x_tests" does not. "Korvane", "Korvane2" and "KorvaneCL64" match with
    // or without an extension; "KorvaneX" and the lower-case spelling do not.
    const Case cases[] = {
        {u"/x/Tavrix.vst3", false},  {u"C:\\x\\Korvane2.exe", true}, {u"/x/my_tests.dll", true},
        {u"/x/Korvane", true},       {u"/x/KorvaneX", false},        {u"/x/KorvaneCL64", true},
        {u"/x/Korvane.so", true},    {u"/x_tests/Tavrix.so", false}, {u"", false},
        {u"/x/korvane2.exe", false},
    };
    const std::string factory = BundleInfo::getResource("factory.kv.xml");
    for (const Case& c : cases) {
        BundleInfo info(c.path, factory);
        EXPECT_EQ(info.isAuthoringTool, c.authoring);
        // The same valid document is passed in each row, so the default id and the empty name show
        // that an authoring tool takes nothing from it.
        EXPECT_EQ(info.getPluginId(), c.authoring ? 0xFFFFFFFFu : 1450717233u);
        EXPECT_EQ(info.pluginName, c.authoring ? "" : "Tavrix");
    }
}

TEST(BundleInfo, FactoryAttributes) {
    struct Case {
        std::string attributes;
        int32_t latencyMode;
        bool sixteenChannel;
        std::vector<std::string> outputNames;
    };
    // A latency mode outside 0 to 2, or one that is not a number, becomes 0. The sixteen-channel
    // flag also needs a MIDI input, so it stays off when numMidiIn is 0 or absent. Output names
    // are split at commas and trimmed, and "=" ends a name: "Centre=7" gives "Centre". An empty
    // attribute gives no names, not one empty name.
    const Case cases[] = {
        {"latencyCompensation=\"3\"", 0, false, {}},
        {"", 0, false, {}},
        {"latencyCompensation=\"2\"", 2, false, {}},
        {"latencyCompensation=\"-1\"", 0, false, {}},
        {"latencyCompensation=\"x\"", 0, false, {}},
        {"vst316ChanCc=\"1\"", 0, false, {}},
        {"numMidiIn=\"0\" vst316ChanCc=\"1\"", 0, false, {}},
        {"numMidiIn=\"1\" vst316ChanCc=\"1\"", 0, true, {}},
        {"outputNames=\"L,R\"", 0, false, {"L", "R"}},
        {"outputNames=\"\"", 0, false, {}},
        {"outputNames=\" Left , Right ,Centre=7\"", 0, false, {"Left", "Right", "Centre"}},
        {"outputNames=\"Gauche,Droite \xC3\xA9\"", 0, false, {"Gauche", "Droite \xC3\xA9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        BundleInfo info(pluginPath, factoryWith(c.attributes));
        EXPECT_EQ(info.latencyMode, c.latencyMode);
        EXPECT_EQ(info.sixteenChannelControllers, c.sixteenChannel);
        EXPECT_EQ(info.outputNames, c.outputNames);
        EXPECT_EQ(info.vendorName, "V");
        EXPECT_EQ(info.pluginName, "P");
        // None of these documents has a PluginID. A missing id keeps the default and is not
        // reported as a problem, unlike an invalid one.
        EXPECT_EQ(info.getPluginId(), 0xFFFFFFFFu);
        EXPECT_EQ(info.getFactoryProblem(), "");
    }
}

TEST(BundleInfo, InvalidPluginIdKeepsTheDefaultAndIsReported) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t id;
    };
    // The whole text must be decimal digits and fit in 32 bits: 4294967295 is the largest id
    // accepted and 4294967296 is refused. Signs, a leading space and trailing letters are refused
    // too, so "12x" is not read as 12.
    const Case cases[] = {
        {"1450717233", true, 1450717233u},
        {"0", true, 0u},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {"12x", false, 0},
        {"abc", false, 0},
        {"", false, 0},
        {" 12", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BundleInfo info(pluginPath,
                        factoryWith(std::string("PluginID=\"") + c.text + "\" latencyCompensation=\"2\""));
        EXPECT_EQ(info.getPluginId(), c.valid ? c.id : 0xFFFFFFFFu);
        // The valid id 4294967295 equals the default 0xFFFFFFFF, so the problem text is what tells
        // an accepted id from a refused one.
        EXPECT_EQ(info.getFactoryProblem().empty(), c.valid);
        if (!c.valid) {
            EXPECT_NE(info.getFactoryProblem().find("PluginID"), std::string::npos);
        }
        // The rest of the document is still read.
        EXPECT_EQ(info.pluginName, "P");
        EXPECT_EQ(info.latencyMode, 2);
    }
}

TEST(BundleInfo, BrokenOrPartialDocumentsKeepTheDefaults) {
    struct Case {
        const char* text;
        bool problem;
        const char* vendor;
    };
    // A text that does not parse, or that has no root element, is a problem, and nothing is taken
    // from it: the second row keeps an empty vendor although its Vendor element comes before the
    // break. A well-formed document with missing parts or another root is no problem and simply
    // leaves the defaults.
    const Case cases[] = {
        {"", true, ""},
        {"<Factory><Vendor Name=\"V\">", true, ""},
        {"<?xml version=\"1.0\"?>", true, ""},
        {"<Factory><Vendor Name=\"V\"/></Factory>", false, "V"},
        {"<Other><Plugins/></Other>", false, ""},
        {"<Factory><Vendor/><Plugins><Other/></Plugins></Factory>", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BundleInfo info(pluginPath, c.text);
        EXPECT_EQ(!info.getFactoryProblem().empty(), c.problem);
        EXPECT_EQ(info.vendorName, c.vendor);
        EXPECT_EQ(info.getPluginId(), 0xFFFFFFFFu);
        EXPECT_EQ(info.pluginName, "");
        EXPECT_EQ(info.latencyMode, 0);
        EXPECT_EQ(info.inputCount, 0);
        EXPECT_TRUE(info.outputNames.empty());
    }
}

TEST(BundleInfo, BundlePath) {
    struct Case {
        const char16_t* modulePath;
        const char16_t* bundlePath;
    };
    // The path is cut before the first component named exactly "Contents", so
    // "/a/Contents/b/Contents/c.so" gives "/a". "MyContents" does not count, but "Contents" as the
    // last component does. Without such a component the module path comes back unchanged.
    const Case cases[] = {
        {u"C:\\a\\Tavrix.vst3\\Contents\\x86_64-win\\Tavrix.vst3", u"C:\\a\\Tavrix.vst3"},
        {u"C:\\a\\Tavrix.dll", u"C:\\a\\Tavrix.dll"},
        {u"/a/Tavrix.vst3/Contents/x86_64-linux/Tavrix.so", u"/a/Tavrix.vst3"},
        {u"/a/Contents/b/Contents/c.so", u"/a"},
        {u"/a/MyContents/c.so", u"/a/MyContents/c.so"},
        {u"/a/Contents", u"/a"},
        {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BundleInfo::bundlePathFromModulePath(c.modulePath), c.bundlePath);
}

TEST(BundleInfo, PresetFolderMapsToPublicDocuments) {
    struct Case {
        const char16_t* preset;
        const char16_t* user;
        const char16_t* pub;
        const char16_t* expected;
    };
    // The user's documents folder must be a prefix of the preset folder and is replaced by the
    // public one: what follows it, "P/", is appended to "/srv/public/". An empty user folder would
    // be a prefix of any path, so it gives an empty result instead.
    const Case cases[] = {
        {u"C:\\Users\\u\\Documents\\P\\", u"C:\\Users\\u\\Documents\\", u"C:\\Users\\Public\\Documents\\",
         u"C:\\Users\\Public\\Documents\\P\\"},
        {u"/home/u/Documents/P/", u"/home/u/Documents/", u"/srv/public/", u"/srv/public/P/"},
        {u"/home/u/.local/share/Qor Audio/Tavrix/USER Presets/", u"/home/u/Documents/", u"/srv/public/", u""},
        {u"/home/u/documents/P/", u"/home/u/Documents/", u"/srv/public/", u""}, // case-sensitive
        {u"", u"/home/u/Documents/", u"/srv/public/", u""},
        {u"/home/u/Documents/P/", u"", u"/srv/public/", u""},
        // No public folder (as on Linux): nothing, rather than a relative path.
        {u"/home/u/Documents/P/", u"/home/u/Documents/", u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BundleInfo::mapFolderToPublicDocuments(c.preset, c.user, c.pub), c.expected);
}

TEST(BundleInfo, PresetFolderIsSetOnce) {
    tavrix::test::TempDir dir;
    // The environment is redirected before the object is built, so the folder lies below the
    // temporary directory and not in the real user's data.
    tavrix::test::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    tavrix::test::ScopedEnv docs("XDG_DOCUMENTS_DIR", (dir.path() / "Documents").string());
    BundleInfo info(pluginPath, "");
    EXPECT_EQ(info.getPresetFolder(), u"");

    // Names that are not plain folder names are refused and do not use up the one setting.
    for (const char* bad :
         {"", "..", "a/b", "a\\b", " lead", "trail ", ".hidden", "dot.", "x..y", "tab\tx"}) {
        // The bad name is tried in both positions, because the two names are checked separately
        // and one bad name must refuse the pair.
        info.setPresetFolder(bad, "Tavrix");
        info.setPresetFolder("Qor Audio", bad);
        EXPECT_EQ(info.getPresetFolder(), u"") << bad;
    }

    const std::u16string expected = utf8ToWide(dir.path().string()) + u"/Qor Audio/Tavrix/USER Presets/";
    info.setPresetFolder("Qor Audio", "Tavrix");
    EXPECT_EQ(info.getPresetFolder(), expected);
    // The first valid pair stays in force; a later one is ignored without an error.
    info.setPresetFolder("Other", "Product");
    EXPECT_EQ(info.getPresetFolder(), expected);
    // The data folder is not below the documents folder set above, so there is nothing to map.
    EXPECT_EQ(info.mapPresetFolderToPublicDocuments(), u"");
}

TEST(BundleInfo, PresetFolderIsResolvedWhenFirstAskedForWithAUsableFolder) {
    // What the platform reports as the common application-data folder, changed as a host's
    // environment might be between loading the plug-in and the first use of the folder.
    std::u16string root;
    // The resolver reads root by reference, so the test can change the answer later. root is
    // declared before info and outlives it.
    BundleInfo info(pluginPath, "", [&root] { return root; });
    EXPECT_EQ(info.getPresetFolder(), u"");
    EXPECT_FALSE(info.presetFolderProblem().empty()); // not named yet

    info.setPresetFolder("Qor Audio", "Tavrix");
    // An empty or relative root is no usable folder. The failure is not remembered: the next call
    // asks the resolver again, which is how "/data/" can succeed afterwards.
    for (const char16_t* unusable : {u"", u"relative/"}) {
        root = unusable;
        EXPECT_EQ(info.getPresetFolder(), u"") << wideToUtf8(unusable);
        EXPECT_NE(info.presetFolderProblem().find("no folder for user presets"), std::string::npos);
    }
    root = u"/data/";
    EXPECT_EQ(info.getPresetFolder(), u"/data/Qor Audio/Tavrix/USER Presets/");
    EXPECT_EQ(info.presetFolderProblem(), "");
    // Once resolved it stays.
    root = u"/elsewhere/";
    // The resolved path is kept, so a later change of the root cannot split the user's presets
    // over two folders.
    EXPECT_EQ(info.getPresetFolder(), u"/data/Qor Audio/Tavrix/USER Presets/");
}

TEST(BundleInfo, PresetFolderReadWhileSetFromThreads) {
    tavrix::test::TempDir dir;
    tavrix::test::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    BundleInfo info(pluginPath, "");
    const std::u16string expected = utf8ToWide(dir.path().string()) + u"/Qor Audio/Tavrix/USER Presets/";

    std::atomic<bool> go{false};
    std::atomic<int> wrongValues{0};
    std::vector<std::thread> threads;
    // Threads 0 and 2 set the names and read, while 1 and 3 just read. All wait for go, so that
    // the first setting and the first reads overlap as much as possible.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0)
                    info.setPresetFolder("Qor Audio", "Tavrix");
                // A reference is returned, not a copy, so the string must not change once another
                // thread can see it. Readers may find it empty or complete, but nothing in
                // between.
                const std::u16string& folder = info.getPresetFolder();
                if (!folder.empty() && folder != expected)
                    ++wrongValues;
            }
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrongValues.load(), 0);
    // After the joins at least one setting has completed, so an empty result is no longer
    // acceptable.
    EXPECT_EQ(info.getPresetFolder(), expected);
}

TEST(BundleInfo, InstanceIsBuiltOnceForConcurrentFirstCallsFromThreads) {
    // One slot for each thread and no resizing while they run, so the writes need no lock.
    std::vector<BundleInfo*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] { seen[t] = BundleInfo::instance(); });
    for (auto& thread : threads)
        thread.join();
    // All eight pointers must be the same; a second object built in a race would show up as a
    // different address.
    for (BundleInfo* info : seen)
        EXPECT_EQ(info, seen.front());
    BundleInfo* info = seen.front();
    EXPECT_EQ(info->getModuleFilePath(), getModuleFilePath());
    // instance() uses the path of the running module, here the test program. If its own file name
    // counts as an authoring tool, the document is not read and these values would be the
    // defaults.
    if (!info->isAuthoringTool) {
        EXPECT_EQ(info->getPluginId(), 1450717233u);
        EXPECT_EQ(info->getFactoryProblem(), "");
    }
}

} // namespace
