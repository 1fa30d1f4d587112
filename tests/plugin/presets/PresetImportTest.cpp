// Preset file import: the preset text inside VST3 and Audio Unit preset files, and the
// refusals that keep malformed, hostile or oversized files from being read.
//
// The VST3 fixtures are written by vst3PresetBytes below, which lays the bytes out as the VST3
// SDK's preset writer (PresetFile::savePreset with a component stream and meta-info XML)
// does: header "VST3", version 1, the 32-character class id and the list offset; the
// component state at byte 48, then the meta info; the chunk list at the end.
#include "plugin/presets/PresetImport.h"

#include "sdk/StringUtils.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tavrix::test::TempDir;

// Both container formats must give this text back byte for byte, final newline included. It is 125
// bytes long, and its quotes and angle brackets mean the plist cases have something to escape and
// unescape.
const std::string presetText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<Preset pluginId=\"56783031\" name=\"Imported\">\n"
                               "    <Param id=\"1\" val=\"0.25\"/>\n"
                               "</Preset>\n";

// Shifts an unsigned copy so that negative values come out as two's complement: 1 becomes 01 00 00
// 00, and -1 becomes four FF bytes.
void putLe32(std::string& out, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
}
void putLe64(std::string& out, std::int64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
}
// Overwrites the eight bytes at a position in place. The string keeps its length, so offsets
// already recorded stay valid. The field must already exist in full, or the replacement would
// lengthen the string.
void setLe64(std::string& out, std::size_t at, std::int64_t v) {
    std::string b;
    putLe64(b, v);
    out.replace(at, 8, b);
}

// The id must be exactly four characters, because it goes into the chunk list without padding or a
// length.
struct Chunk {
    std::string id;
    std::string bytes;
};
// A signed, editable copy of what the list will say about a chunk. Changing it makes the list
// disagree with the bytes, which stay as they were.
struct ListEntry {
    std::string id;
    std::int64_t offset, size;
};

// The file layout of the VST3 SDK's preset writer; edit lets a case damage the list entries.
std::string vst3PresetBytes(const std::vector<Chunk>& chunks,
                            const std::function<void(std::vector<ListEntry>&)>& edit = nullptr) {
    // The header takes 4 + 4 + 32 + 8 = 48 bytes, so the first chunk starts at byte 48.
    std::string out = "VST3";
    putLe32(out, 1);
    out += "057633FE68A74F3E83E3C16C7BA61732";
    // Placeholder for the list offset, which is known only once the chunks have been written.
    putLe64(out, 0);
    std::vector<ListEntry> entries;
    for (const Chunk& c : chunks) {
        // The offset is the length of the output so far, so the entry has to be recorded before
        // the chunk's bytes are appended.
        entries.push_back(
            {c.id, static_cast<std::int64_t>(out.size()), static_cast<std::int64_t>(c.bytes.size())});
        out += c.bytes;
    }
    // Runs after the chunks are laid down and before the list is written, so an edit reaches the
    // list entries and leaves the chunk data intact.
    if (edit)
        edit(entries);
    // Byte 40 is the offset field, after 4 + 4 + 32 bytes. This must come before "List" is
    // appended, so that the stored value points at the tag itself.
    setLe64(out, 40, static_cast<std::int64_t>(out.size()));
    out += "List";
    putLe32(out, static_cast<std::int32_t>(entries.size()));
    // Each entry takes 4 + 8 + 8 = 20 bytes. With presetText as the only chunk, the state is 129
    // bytes, the list starts at 177 and the file ends at 205.
    for (const ListEntry& e : entries) {
        out += e.id;
        putLe64(out, e.offset);
        putLe64(out, e.size);
    }
    return out;
}

// The component state as the plug-in stores it: a length and the preset text.
std::string componentState(const std::string& text) {
    // An empty text still gives four zero bytes, which is a different case from an empty chunk.
    std::string out;
    putLe32(out, static_cast<std::int32_t>(text.size()));
    return out + text;
}

// The component state as the plug-in's VST3 wrapper stores it, and so as a host's preset file
// of this plug-in holds it: the plug-in's own bytes (the preset text), then 8 zero bytes, the
// wrapper's private data, the 64-bit size of that data and "JUCEPrivateData".
std::string wrapperState(const std::string& text, const std::string& privateData,
                         std::int64_t storedSize = INT64_MIN) {
    // INT64_MIN stands for "store the true size". Zero or -1 could not do that job, since a case
    // may want to store a small or negative size on purpose, as the one with -2 does.
    std::string out = text;
    putLe64(out, 0);
    out += privateData;
    putLe64(out, storedSize != INT64_MIN ? storedSize : static_cast<std::int64_t>(privateData.size()));
    return out + "JUCEPrivateData";
}
// What the wrapper stores as private data when it adds its own bypass parameter.
const std::string bypassTree("JUCEPrivateData\0\x01\x06Bypass\0\x02\x01\x01", 27);

// The attributes go in as raw XML, so a case can pass other elements, or attributes without an id
// or a value.
std::string metaInfo(const std::string& attributes) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MetaInfo>\n" + attributes + "</MetaInfo>\n";
}
// Only the MusicalCategory line should reach the category result; the MediaType line checks that
// other ids are passed over.
const std::string mastering =
    "\t<Attribute id=\"MediaType\" value=\"VstPreset\" type=\"string\" flags=\"writeProtected\"/>\n"
    "\t<Attribute id=\"MusicalCategory\" value=\"Mastering\" type=\"string\" flags=\"\"/>\n";

// Works on one character at a time, so the ampersands it writes are not escaped again: <P a="1">
// becomes &lt;P a=&quot;1&quot;&gt;.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// The body is inserted as it is, so callers escape their own text. The DOCTYPE line means that a
// case expecting text also needs the reader to get past a document type declaration.
std::string plist(const std::string& dictBody) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           dictBody + "</dict>\n</plist>\n";
}

// The stream is a temporary that is destroyed at the end of its statement, so the file is flushed
// and closed before the path is returned. Binary mode keeps the bytes exact.
std::u16string writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return utf8ToWide(path.string());
}

TEST(PresetImport, Vst3PresetFiles) {
    TempDir dir;
    const std::string state = componentState(presetText);
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
        std::string category; // "keep" when the category must stay as it was
    };
    // Damage to one part must not spoil the others: a bad state still lets the category through,
    // and bad meta info still lets the text through. In the case of the length beyond its chunk,
    // the chunk holds 4 length bytes and 16 of 125 text bytes, so a reader that checked only the
    // file size would run on into the meta info.
    const std::vector<Case> cases = {
        {"state and meta info", vst3PresetBytes({{"Comp", state}, {"Info", metaInfo(mastering)}}), presetText,
         "Mastering"},
        {"state only", vst3PresetBytes({{"Comp", state}}), presetText, "keep"},
        {"controller state between",
         vst3PresetBytes({{"Comp", state}, {"Cont", "abcd"}, {"Info", metaInfo(mastering)}}), presetText,
         "Mastering"},
        {"no component state", vst3PresetBytes({{"Info", metaInfo(mastering)}}), "", "Mastering"},
        {"empty state text", vst3PresetBytes({{"Comp", componentState("")}}), "", "keep"},
        {"later category wins, missing values are empty",
         vst3PresetBytes({{"Comp", state},
                          {"Info", metaInfo("<Attribute id=\"MusicalCategory\" value=\"A\"/>"
                                            "<Other id=\"MusicalCategory\" value=\"B\"/>"
                                            "<Attribute id=\"MusicalCategory\"/><Attribute value=\"x\"/>")}}),
         presetText, ""},
        {"meta info that is no XML", vst3PresetBytes({{"Comp", state}, {"Info", "<MetaInfo><Attr"}}),
         presetText, "keep"},
        {"length beyond its chunk, inside the file",
         vst3PresetBytes({{"Comp", componentState(presetText).substr(0, 20)}, {"Info", metaInfo(mastering)}}),
         "", "Mastering"},
        {"negative length", vst3PresetBytes({{"Comp", std::string("\xff\xff\xff\xff", 4) + presetText}}), "",
         "keep"},
        {"chunk shorter than a length", vst3PresetBytes({{"Comp", "ab"}}), "", "keep"},
        {"state as the VST3 wrapper stores it",
         vst3PresetBytes({{"Comp", wrapperState(presetText, "")}, {"Info", metaInfo(mastering)}}), presetText,
         "Mastering"},
        {"wrapper state with its private data",
         vst3PresetBytes({{"Comp", wrapperState(presetText, bypassTree)}}), presetText, "keep"},
        {"wrapper state without a trailer", vst3PresetBytes({{"Comp", presetText}}), presetText, "keep"},
        {"wrapper trailer whose size passes the chunk",
         vst3PresetBytes({{"Comp", wrapperState(presetText, bypassTree, 1 << 20)}}), "", "keep"},
        {"wrapper trailer with a negative size",
         vst3PresetBytes({{"Comp", wrapperState(presetText, bypassTree, -2)}}), "", "keep"},
        {"wrapper trailer and nothing before it", vst3PresetBytes({{"Comp", wrapperState("", "")}}), "",
         "keep"},
        {"trailer marker alone", vst3PresetBytes({{"Comp", "JUCEPrivateData"}}), "", "keep"},
        {"binary state that is no text",
         vst3PresetBytes({{"Comp", std::string("\x01\x02\x03\x04\x05\x06", 6)}}), "", "keep"},
        {"chunk offset past the end",
         vst3PresetBytes({{"Comp", state}}, [](auto& e) { e[0].offset = 1 << 20; }), "", "keep"},
        {"chunk size past the end",
         vst3PresetBytes({{"Comp", state}}, [](auto& e) { e[0].size = (std::int64_t{1} << 40); }), "",
         "keep"},
        {"negative chunk offset", vst3PresetBytes({{"Comp", state}}, [](auto& e) { e[0].offset = -8; }), "",
         "keep"},
        {"huge entry count",
         [&] {
             // The list is the last part of the file, so the last "List" is the real one, and the
             // count is the four bytes after it. FF FF FF 7F reads as 2147483647. The one true
             // entry still comes first, so its text is expected and the reader has to stop where
             // the file does.
             std::string b = vst3PresetBytes({{"Comp", state}});
             const std::size_t list = b.rfind("List");
             b.replace(list + 4, 4, std::string("\xff\xff\xff\x7f", 4));
             return b;
         }(),
         presetText, "keep"},
        {"list offset past the end",
         [&] {
             std::string b = vst3PresetBytes({{"Comp", state}});
             // 1 << 30 lies far beyond this 205-byte file, so the list cannot be found even though
             // the component state is whole.
             setLe64(b, 40, 1 << 30);
             return b;
         }(),
         "", "keep"},
        {"list offset zero",
         [&] {
             std::string b = vst3PresetBytes({{"Comp", state}});
             // Offset zero lies inside the file but points at "VST3" instead of "List", so a range
             // check alone would not refuse it.
             setLe64(b, 40, 0);
             return b;
         }(),
         "", "keep"},
        {"wrong magic", "VST2" + vst3PresetBytes({{"Comp", state}}).substr(4), "", "keep"},
        {"header cut short", vst3PresetBytes({{"Comp", state}}).substr(0, 30), "", "keep"},
        {"list cut short",
         [&] {
             std::string b = vst3PresetBytes({{"Comp", state}});
             // Removes half of the only 20-byte entry: the last two bytes of its offset and its
             // whole size. The component state is untouched, but no complete entry leads to it.
             return b.substr(0, b.size() - 10);
         }(),
         "", "keep"},
        {"empty file", "", "", "keep"},
    };
    // The descriptions serve as trace text only; numbered names such as case0.vstpreset keep the
    // files apart.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string path =
            writeFile(dir.path() / ("case" + std::to_string(n++) + ".vstpreset"), c.bytes);
        // Filled in beforehand so that "left alone" and "set to empty" can be told apart. A
        // MusicalCategory attribute without a value must set it to empty, while a file without
        // usable meta info must leave "keep" standing.
        std::string category = "keep";
        EXPECT_EQ(readVstPreset(path, &category), c.text);
        EXPECT_EQ(category, c.category);
        // The same file goes through the function that picks a reader by extension, here without
        // asking for a category.
        EXPECT_EQ(readPresetFile(path), c.text);
    }
}

TEST(PresetImport, AudioUnitPresetFiles) {
    TempDir dir;
    // The preset text is itself XML, so it is escaped to count as character data; unescaped, its
    // tags would become child elements of the string.
    const std::string kv = "<key>KVPRESET</key>\n<string>" + xmlEscaped(presetText) + "</string>\n";
    std::string deep;
    // Opens 300 arrays and closes none of them, so the reader meets the depth before it meets the
    // end of the text.
    for (int i = 0; i < 300; ++i)
        deep += "<array>";
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    // The string counts only when it belongs to a key spelled exactly KVPRESET in the dict of a
    // plist root. Cutting the text to 120 bytes ends it inside the DOCTYPE, before the root
    // element opens. The binary sample has a zero byte in it, so its length of 13 is given
    // explicitly.
    const std::vector<Case> cases = {
        {"string under KVPRESET", plist("<key>name</key><string>x</string>\n" + kv), presetText},
        {"first key, later keys follow", plist(kv + "<key>other</key><string>y</string>"), presetText},
        {"CDATA string", plist("<key>KVPRESET</key><string><![CDATA[" + presetText + "]]></string>"),
         presetText},
        {"data instead of string", plist("<key>KVPRESET</key><data>AAAA</data>"), ""},
        {"string of another key", plist("<key>version</key><string>1</string>"), ""},
        {"key without text", plist("<key/><string>x</string>"), ""},
        {"empty string", plist("<key>KVPRESET</key><string/>"), ""},
        {"key in other case", plist("<key>kvpreset</key><string>x</string>"), ""},
        {"no dict", "<plist version=\"1.0\"><array/></plist>", ""},
        {"other root", "<dict><key>KVPRESET</key><string>x</string></dict>", ""},
        {"not well-formed", plist(kv).substr(0, 120), ""},
        {"binary property list", std::string("bplist00\xd1\x01\x02\x00\x10", 13), ""},
        {"nested too deeply", "<plist><dict>" + deep, ""},
        {"empty file", "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string path =
            writeFile(dir.path() / ("case" + std::to_string(n++) + ".aupreset"), c.bytes);
        EXPECT_EQ(readAuPreset(path), c.text);
        EXPECT_EQ(readPresetFile(path), c.text);
    }
}

TEST(PresetImport, ReadPresetFileChoosesByExtension) {
    TempDir dir;
    // Both samples are valid in their own format, so an empty result below comes from the file
    // name and not from the contents.
    const std::string vst = vst3PresetBytes({{"Comp", componentState(presetText)}});
    const std::string au = plist("<key>KVPRESET</key><string>" + xmlEscaped(presetText) + "</string>");
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Case does not matter in the extension and only the last dot counts. The contents are not
    // used to guess the format: VST3 bytes named .aupreset give nothing, and the plug-in's own
    // .xmlpreset is not one of the two imported formats.
    const std::vector<Case> cases = {
        {"Upper.VSTPRESET", vst, presetText}, {"Mixed.AuPreset", au, presetText},
        {"Own.xmlpreset", presetText, ""},    {"noextension", vst, ""},
        {"wrong.aupreset", vst, ""},          {"dots.in.name.vstpreset", vst, presetText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readPresetFile(writeFile(dir.path() / c.name, c.bytes)), c.text);
    }
    // A file that does not exist and an empty path both give empty text, with no exception.
    EXPECT_EQ(readPresetFile(utf8ToWide((dir.path() / "missing.vstpreset").string())), "");
    EXPECT_EQ(readPresetFile(u""), "");
}

TEST(PresetImport, OnlyRegularFilesWithinTheSizeCapAreRead) {
    TempDir dir;
    // Oversized files (sparse, so the test stays small) are refused before reading.
    const std::string vst = vst3PresetBytes({{"Comp", componentState(presetText)}});
    const std::string au = plist("<key>KVPRESET</key><string>" + xmlEscaped(presetText) + "</string>");
    for (const auto& [name, bytes] : {std::pair{"big.vstpreset", vst}, std::pair{"big.aupreset", au},
                                      std::pair{"big.xmlpreset", presetText}}) {
        const fs::path path = dir.path() / name;
        const std::u16string wide = writeFile(path, bytes);
        // Reads the file at its normal size first, so the refusals below can only come from the
        // growth.
        ASSERT_EQ(readPresetFileBytes(wide), bytes) << name;
        // One byte over the cap. The valid preset still stands at the start of the file, so a
        // reader that looked at the beginning alone would accept it.
        fs::resize_file(path, static_cast<std::uintmax_t>(maxPresetFileBytes) + 1);
        EXPECT_EQ(readPresetFileBytes(wide), "") << name;
        EXPECT_EQ(readPresetFile(wide), "") << name;
    }
    const std::u16string ten = writeFile(dir.path() / "ten.xmlpreset", "0123456789");
    // The cap is inclusive: ten bytes pass a limit of 10, and a limit of 9 refuses the whole file
    // instead of returning its first nine bytes.
    EXPECT_EQ(readPresetFileBytes(ten, 10), "0123456789");
    EXPECT_EQ(readPresetFileBytes(ten, 9), "");

    // A named pipe is never waited on; a folder is no file.
    const fs::path pipe = dir.path() / "pipe.vstpreset";
    // Opening a pipe for reading normally blocks until a writer appears, and none does here. Mode
    // 0600 lets the test open it, so a lack of permission is not what refuses it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readPresetFile(utf8ToWide(pipe.string())), "");
    EXPECT_EQ(readPresetFileBytes(utf8ToWide(pipe.string())), "");
    // Catches a reader that waits for a while and then gives up. One that blocked for good would
    // hang the test before reaching this line.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    fs::create_directory(dir.path() / "folder.aupreset");
    EXPECT_EQ(readPresetFile(utf8ToWide((dir.path() / "folder.aupreset").string())), "");
}

TEST(PresetImport, FileStreamFollowsTheStreamContract) {
    using namespace VstPresetUtil;
    TempDir dir;
    const std::u16string path = writeFile(dir.path() / "ten.bin", "0123456789");
    // Returns a raw pointer that carries one reference, so every path has to end in matching
    // release calls.
    FileStreamUtf8* stream = FileStreamUtf8::openForReading(path);
    ASSERT_NE(stream, nullptr);

    void* object = nullptr;
    EXPECT_EQ(stream->queryInterface(byteStreamInterfaceId, &object), kResultOk);
    EXPECT_EQ(object, stream);
    EXPECT_EQ(stream->queryInterface(unknownInterfaceId, &object), kResultOk);
    const InterfaceId other = {1, 2, 3};
    // A refused interface must also clear the pointer, which still holds the stream from the call
    // before.
    EXPECT_EQ(stream->queryInterface(other, &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
    // One reference from opening plus two from the successful queries makes three, so the first
    // release reports 2 and the next 1. The refused query adds none.
    EXPECT_EQ(stream->release(), 2u); // the two references queryInterface added
    EXPECT_EQ(stream->release(), 1u);

    char buffer[16] = {};
    std::int32_t got = -1;
    std::int64_t position = -1;
    EXPECT_EQ(stream->read(buffer, 4, &got), kResultOk);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Asks for more than the 16-byte buffer holds, which works because only six bytes are left in
    // the file. A short read reports kResultFalse but still delivers those bytes and their count.
    EXPECT_EQ(stream->read(buffer, 100, &got), kResultFalse);
    EXPECT_EQ(got, 6);
    EXPECT_EQ(stream->read(buffer, -1, &got), kResultFalse);
    EXPECT_EQ(got, 0);
    // The read before ran into the end of the file, and seeking must still work from there: 10 - 3
    // = 7, then one forward is 8.
    EXPECT_EQ(stream->seek(-3, kIBSeekEnd, &position), kResultOk);
    EXPECT_EQ(position, 7);
    EXPECT_EQ(stream->seek(1, kIBSeekCur, &position), kResultOk);
    EXPECT_EQ(position, 8);
    EXPECT_EQ(stream->seek(2, kIBSeekSet, &position), kResultOk);
    // 7 is no seek mode, and -5 from the start would lie before the file. Both fail, and the tell
    // below shows that the position stays at 2.
    EXPECT_EQ(stream->seek(0, 7, &position), kResultFalse);
    EXPECT_EQ(stream->seek(-5, kIBSeekSet, &position), kResultFalse);
    EXPECT_EQ(stream->tell(&position), kResultOk);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(stream->write("x", 1, &got), kResultFalse); // opened for reading
    // The last reference is gone, so the stream must not be used after this.
    EXPECT_EQ(stream->release(), 0u);                     // closes the file

    EXPECT_EQ(FileStreamUtf8::openForReading(utf8ToWide((dir.path() / "missing").string())), nullptr);
}

} // namespace
