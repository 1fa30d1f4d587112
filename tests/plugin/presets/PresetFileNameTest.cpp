// Preset names that become file names: which names are accepted, and that saving and
// removing through them never touches anything outside the preset folder.
#include "plugin/presets/PresetFileNames.h"

#include "sdk/StringUtils.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tavrix::test::TempDir;

// Converts test paths to the UTF-16 form that the preset functions take. The tests build a small
// sandbox with the preset folder one level down, so a name that climbs out would leave its mark in
// a place they can see. They first settle which names and paths are accepted, then save or remove
// with good and bad ones and compare what is on disk. Links get special attention, since a path
// can look as if it were inside the folder and still lead out of it.
std::u16string wide(const fs::path& path) {
    return utf8ToWide(path.string());
}

// A file that cannot be opened reads as empty, the same as a file with nothing in it.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every entry below root with its kind and content, links not followed.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    // By default the iterator does not descend through links to folders, so a link that points
    // back up cannot cause a loop.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Looks at the link itself, not its target. Links are sorted out first, because a link's
        // own status is not that of a regular file and it would otherwise be listed as a folder.
        const auto status = it->symlink_status();
        out[it->path().string()] = fs::is_symlink(status) ? "link:" + fs::read_symlink(it->path()).string()
                                   : fs::is_regular_file(status) ? "file:" + contentOf(it->path())
                                                                 : "folder";
    }
    return out;
}

// Each of these must be refused. The explicit length of 8 keeps the zero byte inside the string,
// where a plain literal would end at "nul". 201 characters is one over the limit, and "\xc3" opens
// a two-byte UTF-8 character that never ends. Backslash, colon, star and the like are refused
// although Linux allows them in file names.
const std::vector<std::string> hostileNames = {
    "",
    ".",
    "..",
    "../outside",
    "../../etc/passwd",
    "a/b",
    "/absolute",
    "a\\b",
    "..\\outside",
    ".hidden",
    "trailing.",
    " leading",
    "trailing ",
    "a..b",
    "tab\there",
    "new\nline",
    std::string("nul\0byte", 8),
    "del\x7f",
    "\x1b[31mred",
    std::string(201, 'a'),
    "bad\xff utf8",
    "\xc3",
    "A:B",
    "a*b",
    "a?b",
    "a|b",
    "<a>",
    "\"quoted\"",
    "a^b",
};

TEST(PresetFileNames, WhichNamesAreSafe) {
    for (const std::string& name : hostileNames)
        EXPECT_FALSE(isSafePresetFileName(name)) << name;
    // Near neighbours of the refused names: 200 characters, single dots inside a name, spaces
    // between words, and complete UTF-8. One literal is split in two because a hex escape takes in
    // all the hex digits that follow, and the "be" of "ber" would be read as part of it.
    const std::vector<std::string> good = {"Warm Master",
                                           "x",
                                           "A-5_b (2)",
                                           "Loud, Bright",
                                           "A=5",
                                           "0001_Numbered",
                                           "\xc3\x9c"
                                           "ber \xe2\x9c\x93",
                                           "v1.2",
                                           std::string(200, 'a'),
                                           "a.b.c",
                                           "#1 & more"};
    for (const std::string& name : good)
        EXPECT_TRUE(isSafePresetFileName(name)) << name;

    // A slash at the end of the folder makes no difference. A refused name or an empty folder
    // gives an empty path, which callers can take as no.
    EXPECT_EQ(presetFilePathInFolder(u"/p", "Warm", u"xmlpreset"), u"/p/Warm.xmlpreset");
    EXPECT_EQ(presetFilePathInFolder(u"/p/", "Warm", u"xmlpreset"), u"/p/Warm.xmlpreset");
    EXPECT_EQ(presetFilePathInFolder(u"/p/", "../Warm", u"xmlpreset"), u"");
    EXPECT_EQ(presetFilePathInFolder(u"", "Warm", u"xmlpreset"), u"");
}

TEST(PresetFileNames, SavingWritesOnlyInsideTheFolder) {
    TempDir sandbox;
    const fs::path folder = sandbox.path() / "USER Presets";
    fs::create_directories(folder / "sub");
    std::ofstream(sandbox.path() / "outside.txt") << "keep me";
    std::ofstream(folder / "Existing.xmlpreset") << "old";
    // A link with a preset's name that leads out of the folder: writing through it would overwrite
    // outside.txt.
    fs::create_symlink(sandbox.path() / "outside.txt", folder / "Link.xmlpreset");

    // Taken over the whole sandbox and not just the preset folder, so a file written one level up
    // would show.
    const auto before = tree(sandbox.path());
    for (const std::string& name : hostileNames) {
        // A marker, to show that a refused save leaves the output argument as it was.
        std::u16string written = u"unchanged";
        EXPECT_FALSE(writePresetFileInFolder(wide(folder), name, u"xmlpreset", "text", &written)) << name;
        EXPECT_EQ(written, u"unchanged");
    }
    EXPECT_EQ(tree(sandbox.path()), before);

    // A new file, then replacing an existing one; no temporary file stays behind.
    std::u16string written;
    ASSERT_TRUE(writePresetFileInFolder(wide(folder), "Warm", u"xmlpreset", "first", &written));
    EXPECT_EQ(written, wide(folder / "Warm.xmlpreset"));
    EXPECT_EQ(contentOf(folder / "Warm.xmlpreset"), "first");
    // The output argument is optional and left out from here on.
    ASSERT_TRUE(writePresetFileInFolder(wide(folder), "Existing", u"xmlpreset", "new"));
    EXPECT_EQ(contentOf(folder / "Existing.xmlpreset"), "new");
    // Saving over a link replaces the link; what it pointed to stays.
    ASSERT_TRUE(writePresetFileInFolder(wide(folder), "Link", u"xmlpreset", "mine"));
    // The status of the link itself is asked for; following it would report on the target instead.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder / "Link.xmlpreset")));
    EXPECT_EQ(contentOf(folder / "Link.xmlpreset"), "mine");
    EXPECT_EQ(contentOf(sandbox.path() / "outside.txt"), "keep me");
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // A leading dot would point to a temporary file left over from one of the saves.
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        ++count;
    }
    EXPECT_EQ(count, 4u); // sub, Existing, Link, Warm

    // A missing folder is created; one that cannot be is reported, as is a folder in the way.
    EXPECT_TRUE(writePresetFileInFolder(wide(sandbox.path() / "new" / "deeper"), "Fresh", u"xmlpreset", "x"));
    EXPECT_EQ(contentOf(sandbox.path() / "new" / "deeper" / "Fresh.xmlpreset"), "x");
    // outside.txt is a file, so no folder can be made below it, and the save has to report that.
    EXPECT_FALSE(
        writePresetFileInFolder(wide(sandbox.path() / "outside.txt" / "in"), "Warm", u"xmlpreset", "x"));
    // A folder already holds the name. The save must fail and leave it there.
    fs::create_directory(folder / "Taken.xmlpreset");
    EXPECT_FALSE(writePresetFileInFolder(wide(folder), "Taken", u"xmlpreset", "x"));
    EXPECT_TRUE(fs::is_directory(folder / "Taken.xmlpreset"));
    EXPECT_FALSE(writePresetFileInFolder(u"", "Warm", u"xmlpreset", "x"));
    EXPECT_EQ(contentOf(sandbox.path() / "outside.txt"), "keep me");
}

TEST(PresetFileNames, RemovingTouchesOnlyFilesInsideTheFolder) {
    TempDir sandbox;
    const fs::path folder = sandbox.path() / "USER Presets";
    fs::create_directories(folder / "sub");
    std::ofstream(sandbox.path() / "outside.xmlpreset") << "keep";
    std::ofstream(folder / "Mine.xmlpreset") << "x";
    std::ofstream(folder / "sub" / "Deep.xmlpreset") << "x";
    fs::create_symlink(sandbox.path() / "outside.xmlpreset", folder / "Link.xmlpreset");
    // A link to the parent of the preset folder: paths through it begin with the folder's name but
    // end up outside.
    fs::create_directory_symlink(sandbox.path(), folder / "Escape");

    struct Case {
        fs::path path;
        bool inside;
    };
    // A link to a file counts as inside, because removing it takes away the link and not the
    // target. A path that passes through the Escape link is outside, since its parent folder
    // really lies elsewhere. The folder itself is not inside itself, however it is spelled. "USER
    // Presets2" starts with the same letters, so comparing plain text without the separator would
    // let it pass.
    const std::vector<Case> cases = {
        {folder / "Mine.xmlpreset", true},
        {folder / "sub" / "Deep.xmlpreset", true},
        {folder / "Link.xmlpreset", true},
        {folder / "sub" / ".." / ".." / "outside.xmlpreset", false},
        {sandbox.path() / "outside.xmlpreset", false},
        {folder / "Escape" / "outside.xmlpreset", false},
        {folder, false},
        {folder / ".", false},
        {folder / "sub" / "..", false},
        {sandbox.path() / "USER Presets2" / "x.xmlpreset", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPathInsideFolder(wide(c.path), wide(folder)), c.inside) << c.path;
    EXPECT_TRUE(isPathInsideFolder(wide(folder / "Mine.xmlpreset"), wide(folder) + u"/"));

    // The removals that must be refused go first, while everything is still in place to be
    // damaged; the inside files are needed further down.
    for (const Case& c : cases) {
        if (!c.inside) {
            EXPECT_FALSE(removePresetFileInFolder(wide(c.path), wide(folder))) << c.path;
        }
    }
    // Being inside is not enough: a folder is refused, and a file that does not exist is reported
    // as not removed.
    EXPECT_FALSE(removePresetFileInFolder(wide(folder / "sub"), wide(folder))); // a folder
    EXPECT_FALSE(removePresetFileInFolder(wide(folder / "Missing.xmlpreset"), wide(folder)));
    EXPECT_EQ(contentOf(sandbox.path() / "outside.xmlpreset"), "keep");

    EXPECT_TRUE(removePresetFileInFolder(wide(folder / "Mine.xmlpreset"), wide(folder)));
    EXPECT_TRUE(removePresetFileInFolder(wide(folder / "Link.xmlpreset"), wide(folder)));
    EXPECT_FALSE(fs::exists(folder / "Mine.xmlpreset"));
    // Asks about the link itself, because a plain exists() would follow it to its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "Link.xmlpreset")));
    EXPECT_EQ(contentOf(sandbox.path() / "outside.xmlpreset"), "keep");
    // The untouched file in the subfolder shows that each removal took one entry and no more.
    EXPECT_TRUE(fs::exists(folder / "sub" / "Deep.xmlpreset"));
}

} // namespace
