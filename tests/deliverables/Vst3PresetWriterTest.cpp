// ".vstpreset" files as the VST3 SDK's own preset writer (PresetFile::savePreset) makes them,
// read back by the preset import: the component state's text, and the category from the
// meta-info chunk. The writer is compiled here from the SDK that comes with the framework.
#include "plugin/presets/PresetImport.h"
#include "sdk/StringUtils.h"
#include "tests/support/TestEnv.h"

#include <pluginterfaces/vst/vsttypes.h>

#include <base/source/baseiids.cpp>
#include <base/source/fbuffer.cpp>
#include <base/source/fdebug.cpp>
#include <base/source/fobject.cpp>
#include <base/source/fstreamer.cpp>
#include <base/source/fstring.cpp>
// fstring.cpp leaks these into everything that follows.
#undef stricmp
#undef strnicmp
#undef snprintf
#undef vsnprintf
#undef snwprintf
#undef vsnwprintf
#include <base/source/updatehandler.cpp>
#include <base/thread/source/flock.cpp>
#include <pluginterfaces/base/conststringtable.cpp>
#include <pluginterfaces/base/coreiids.cpp>
#include <pluginterfaces/base/funknown.cpp>
#include <pluginterfaces/base/ustring.cpp>
#include <public.sdk/source/common/memorystream.cpp>
#include <public.sdk/source/vst/vstinitiids.cpp>
#include <public.sdk/source/vst/vstpresetfile.cpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace {

using namespace Steinberg;

// The tests compare this text exactly, so the final newline has to survive the round trip too.
const std::string presetText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<Preset pluginId=\"56783031\" name=\"From The SDK\">\n"
                               "    <Param id=\"754212439\" val=\"-0.3\"/>\n"
                               "    <Param id=\"1386128269\" val=\"6\"/>\n"
                               "</Preset>\n";

// The plug-in's component state: a 32-bit little-endian length, then the preset text.
void writeComponentState(MemoryStream& stream, const std::string& text) {
    // Shifting the bytes out one by one gives little-endian order on any machine: a size of 300 is
    // stored as 2C 01 00 00.
    const auto size = static_cast<std::uint32_t>(text.size());
    const unsigned char length[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                     static_cast<unsigned char>(size >> 16),
                                     static_cast<unsigned char>(size >> 24)};
    // The stream's write takes a non-const pointer although it only reads from it, hence the
    // casts.
    stream.write(const_cast<unsigned char*>(length), 4, nullptr);
    stream.write(const_cast<char*>(text.data()), static_cast<int32>(text.size()), nullptr);
    // The SDK's writer copies from the stream's current position, so without this rewind the
    // component chunk would come out empty.
    stream.seek(0, IBStream::kIBSeekSet, nullptr);
}

// Writes a preset file with the SDK's writer; false when the writer fails.
bool savePresetWithSdk(const std::string& path, const std::string& componentText, const std::string* controllerText,
                       const std::string* metaInfo) {
    MemoryStream component;
    writeComponentState(component, componentText);
    MemoryStream controller;
    // A null text means no controller state at all, and the writer is then handed a null stream
    // instead of an empty one.
    if (controllerText) {
        controller.write(const_cast<char*>(controllerText->data()), static_cast<int32>(controllerText->size()),
                         nullptr);
        controller.seek(0, IBStream::kIBSeekSet, nullptr);
    }
    MemoryStream file;
    const FUID classId(0x057633FE, 0x68A74F3E, 0x83E3C16C, 0x7BA61732);
    // Component state is required, while controller state and meta info are optional: a null
    // pointer leaves that chunk out of the file. The size of -1 goes with null meta info and is
    // not used.
    if (!Vst::PresetFile::savePreset(&file, classId, &component, controllerText ? &controller : nullptr,
                                     metaInfo ? metaInfo->data() : nullptr,
                                     metaInfo ? static_cast<int32>(metaInfo->size()) : -1))
        return false;
    // Binary mode keeps the newlines and length bytes as they are.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.getData(), static_cast<std::streamsize>(file.getSize()));
    // If the file could not be opened, the write does nothing and the stream stays failed, so this
    // gives false for both failures.
    return static_cast<bool>(out);
}

// Each case goes through the SDK's writer to disk and is read back twice, directly as a VST3
// preset and through the general reader. The text must be the same whichever optional chunks are
// present.
TEST(Vst3PresetFromTheSdkWriter, ComponentStateTextAndCategoryAreRead) {
    tavrix::test::TempDir folder;
    // MediaType comes first, so the import has to pick the category by its attribute id and not
    // take the first value it meets.
    const std::string metaInfo =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MetaInfo>\n"
        "\t<Attribute id=\"MediaType\" value=\"VstPreset\" type=\"string\" flags=\"writeProtected\"/>\n"
        "\t<Attribute id=\"MusicalCategory\" value=\"Mastering\" type=\"string\" flags=\"\"/>\n"
        "</MetaInfo>\n";
    // This has no length prefix, so it could not pass for a component state.
    const std::string controllerState = "controller bytes the import ignores";
    const struct {
        const char* name;
        const std::string* controller;
        const std::string* meta;
        const char* category; // expected; null: left as it was
    } cases[] = {
        {"component state only", nullptr, nullptr, nullptr},
        {"with controller state", &controllerState, nullptr, nullptr},
        {"with controller state and meta info", &controllerState, &metaInfo, "Mastering"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes the file name, so no case reads a file left by another.
        const std::string path = (folder.path() / (std::string(c.name) + ".vstpreset")).string();
        ASSERT_TRUE(savePresetWithSdk(path, presetText, c.controller, c.meta));
        // A starting value that no preset contains shows whether the import left the category
        // alone or overwrote it.
        std::string category = "unchanged";
        EXPECT_EQ(readVstPreset(utf8ToWide(path), &category), presetText);
        EXPECT_EQ(category, c.category ? c.category : "unchanged");
        EXPECT_EQ(readPresetFile(utf8ToWide(path)), presetText) << "chosen by the extension";
    }
}

// A component state whose length runs past its chunk is refused, even though the SDK writes
// the file itself correctly.
TEST(Vst3PresetFromTheSdkWriter, ALengthPastTheComponentChunkGivesNoText) {
    tavrix::test::TempDir folder;
    const std::string path = (folder.path() / "long.vstpreset").string();
    MemoryStream component;
    // Read as little-endian this is 65535, while the text that follows is under 300 bytes. The
    // bytes are written by hand because writeComponentState always stores the matching length.
    const unsigned char length[4] = {0xFF, 0xFF, 0x00, 0x00};
    component.write(const_cast<unsigned char*>(length), 4, nullptr);
    component.write(const_cast<char*>(presetText.data()), static_cast<int32>(presetText.size()), nullptr);
    component.seek(0, IBStream::kIBSeekSet, nullptr);
    MemoryStream file;
    // The writer copies the component bytes without interpreting them, so saving succeeds despite
    // the wrong length. The class id plays no part in what is checked here.
    ASSERT_TRUE(Vst::PresetFile::savePreset(&file, FUID(1, 2, 3, 4), &component));
    {
        // The inner scope closes the file, so its buffered bytes are on disk before the import
        // opens it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.getData(), static_cast<std::streamsize>(file.getSize()));
    }
    EXPECT_EQ(readVstPreset(utf8ToWide(path)), "");
}

} // namespace
