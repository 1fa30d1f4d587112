// Path pieces, whole-file reading, bounded wide copies and four-character codes.
#include "sdk/StringUtils.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Runs tables of inputs through the path, file and buffer helpers and compares the results with
// written-out answers. Both kinds of slash count as separators, and extensions come back in lower
// case without their dot. Splitting and combining are checked apart from each other, and the later
// tests cover whole-file reads, bounded copies and byte order. The tests share no state, so they
// can run in any order.
TEST(PathPieces, FileNameAndExtension) {
    const struct {
        const char16_t* path;
        const char16_t* fileName;
        const char16_t* extension;
    } cases[] = {
        {u"C:\\P\\Song.XMLPRESET", u"Song.XMLPRESET", u"xmlpreset"},
        {u"C:\\a.b\\file", u"file", u""},
        {u"/home/u/pre.sets/x.VstPreset", u"x.VstPreset", u"vstpreset"},
        {u"mixed\\dir/name.AuPreset", u"name.AuPreset", u"aupreset"},
        {u"noSeparator.txt", u"noSeparator.txt", u"txt"},
        {u".hidden", u".hidden", u""},
        {u"a", u"a", u""},
        {u"", u"", u""},
        {u"folder\\", u"", u""},
        {u"trailing.", u"trailing.", u""},
        {u"d\\.cfg", u".cfg", u"cfg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileNameFromPath(c.path), c.fileName) << wideToUtf8(c.path);
        // A dot at the very start of the text begins no extension, so .hidden gives none, yet the
        // same dot behind a folder does: d\.cfg gives cfg. Dots in folder names do not count.
        EXPECT_EQ(getFileExtensionLower(c.path), c.extension) << wideToUtf8(c.path);
    }
}

TEST(PathPieces, SplitFileName) {
    const struct {
        const char16_t* path;
        FileNameParts parts;
    } cases[] = {
        {u"C:\\P\\My.Preset.vstpreset", {u"My.Preset", u"C:\\P\\", u"vstpreset"}},
        {u"C:\\P\\Plain", {u"Plain", u"C:\\P\\", u""}},
        {u"a/b/c.XML", {u"c", u"a/b/", u"xml"}},
        {u"c.d", {u"c", u"", u"d"}},
        {u"C:\\a.b\\file", {u"file", u"C:\\a.b\\", u""}},
        {u"", {u"", u"", u""}},
    };
    for (const auto& c : cases) {
        // The base name ends at the last dot, so My.Preset.vstpreset gives My.Preset. The folder
        // keeps its closing separator, and the dot before the extension is in none of the parts.
        const FileNameParts parts = splitFileName(c.path);
        EXPECT_EQ(parts.baseName, c.parts.baseName) << wideToUtf8(c.path);
        EXPECT_EQ(parts.folder, c.parts.folder) << wideToUtf8(c.path);
        EXPECT_EQ(parts.extension, c.parts.extension) << wideToUtf8(c.path);
    }
}

TEST(PathPieces, CombineWithExactlyOneSeparator) {
    const struct {
        const char* folder;
        const char* name;
        const char* combined;
    } cases[] = {
        // The platform's separator is added; either one already there counts.
        {"/home/u", "x.xml", "/home/u/x.xml"},
        {"/home/u/", "/x", "/home/u/x"},
        {"/home/u", "/x/y", "/home/u/x/y"},
        {"C:\\P\\", "x.xml", "C:\\P\\x.xml"},
        {"C:\\P", "\\x.xml", "C:\\P/x.xml"},
        {"rel", "x", "rel/x"},
        // An empty folder leaves the name as it is: an absolute path stays absolute.
        {"", "/x/y", "/x/y"},
        {"", "x", "x"},
        {"", "", ""},
        {"/home/u", "", "/home/u/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(combinePath(c.folder, c.name), c.combined);
        // The wide variant has to follow the same rules, so one table is converted and run through
        // both.
        EXPECT_EQ(combinePathWide(utf8ToWide(c.folder), utf8ToWide(c.name)), utf8ToWide(c.combined));
    }
}

TEST(ReadFileToString, ReadsAllBytesAndGivesEmptyForMissingFilesAndFolders) {
    tavrix::test::TempDir dir;
    // The count is given because the text holds a NUL; without it the string would end after
    // line2.
    const std::string bytes("line1\r\nline2\0\xFF\x1A end", 18);
    const auto file = dir.path() / "d\xC3\xA9mo.bin";
    {
        // The inner block closes the stream, which flushes it, before the file is read back.
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(readFileToString(utf8ToWide(file.string())), bytes);
    EXPECT_EQ(readFileToString(utf8ToWide((dir.path() / "missing.bin").string())), "");
    // On Linux a folder can be opened for reading although reading from it fails, so it is a case
    // of its own beside the missing file.
    EXPECT_EQ(readFileToString(utf8ToWide(dir.path().string())), "");
    EXPECT_EQ(readFileToString(u""), "");
}

TEST(CopyToWideBuffer, CopiesWithNulAndCutsToCapacity) {
    const struct {
        const char16_t* text;
        int capacity;
        std::u16string expected; // buffer contents up to and including the NUL
    } cases[] = {
        {u"abc", 8, std::u16string(u"abc\0", 4)},    {u"", 4, std::u16string(u"\0", 1)},
        {u"abcdef", 4, std::u16string(u"abc\0", 4)}, {u"abc", 3, std::u16string(u"ab\0", 3)},
        {u"abc", 1, std::u16string(u"\0", 1)},
    };
    for (const auto& c : cases) {
        // Ten units are more than the largest capacity, 8, so a write past the capacity lands on a
        // # and shows up.
        std::u16string buffer(10, u'#');
        copyToWideBuffer(c.text, buffer.data(), c.capacity);
        EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected) << c.capacity;
        // Units behind the NUL stay as they were: abc with capacity 8 writes four units and leaves
        // six #.
        EXPECT_EQ(buffer.substr(c.expected.size()), std::u16string(10 - c.expected.size(), u'#'));
    }
    std::u16string untouched(4, u'#');
    // Capacity 0 has no room even for the NUL, so nothing is written; a null buffer is accepted
    // too.
    copyToWideBuffer(u"abc", untouched.data(), 0);
    copyToWideBuffer(u"abc", nullptr, 4);
    EXPECT_EQ(untouched, u"####");
}

TEST(SmallHelpers, BigEndianCodesAndNullToEmpty) {
    // The first byte is the most significant: p is 0x70 and lands in the top eight bits.
    EXPECT_EQ(readBigEndian32("ppc\0"), 0x70706300);
    EXPECT_EQ(readBigEndian32("wdog"), 0x77646F67);
    EXPECT_EQ(readBigEndian32("\x01\x02\x03\x04"), 0x01020304);
    // Bytes are read as signed chars (the same as unsigned for ASCII codes).
    EXPECT_EQ(readBigEndian32("\xFF\xFF\xFF\xFF"), static_cast<std::int32_t>(0xFEFEFEFFu));
    EXPECT_STREQ(nullToEmpty(nullptr), "");
    const char* text = "x";
    // This compares addresses, not text: a pointer that is not null is handed back itself, without
    // a copy.
    EXPECT_EQ(nullToEmpty(text), text);
}

} // namespace
