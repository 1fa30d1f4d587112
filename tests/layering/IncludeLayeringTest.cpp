// Dependencies between the libraries run one way: sdk <- engine <- modules <- plugin <- gui
// <- deliverables. A lower library that includes a higher one's header would tie the layers
// together again; so would a framework-free library that includes JUCE, or the widget toolkit
// including the product's editor. This test reads every source file and fails on such an include.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Layer {
    const char* folder; // relative to the source root
    int rank;           // may include only folders of the same or a lower rank
    bool frameworkFree; // may not include JUCE
};

// The engine's built-in units (engine/ugens) and the engine are created by and create each
// other, so they share a rank; so do the two module libraries.
const Layer layers[] = {
    {"sdk", 0, true},          {"engine", 1, true},       {"modules/loudness", 2, true},
    {"modules/stock", 2, true}, {"plugin/juce", 3, false}, {"plugin", 3, true},
    {"gui/toolkit", 4, false}, {"gui/editor", 5, false},  {"deliverables", 6, false},
};

// The widget toolkit knows nothing of the product: besides the higher layers, it may not
// include the product's DSP modules.
bool toolkitMayNotInclude(const std::string& file, const std::string& target) {
    if (file.rfind("gui/toolkit/", 0) != 0)
        return false;
    for (const char* product : {"modules/", "gui/editor/", "deliverables/"})
        if (target.rfind(product, 0) == 0)
            return true;
    return false;
}

const Layer* layerOf(const std::string& path) {
    const Layer* best = nullptr;
    size_t bestLength = 0;
    for (const Layer& layer : layers) {
        const std::string prefix = std::string(layer.folder) + "/";
        if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() > bestLength) {
            best = &layer;
            bestLength = prefix.size();
        }
    }
    return best;
}

std::vector<std::string> violationsIn(const fs::path& root) {
    std::vector<std::string> found;
    const std::regex include(R"(^\s*#\s*include\s*[<"]([^">]+)[">])");
    for (const Layer& layer : layers) {
        const fs::path folder = root / layer.folder;
        if (!fs::exists(folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp"))
                continue;
            const std::string file = fs::relative(entry.path(), root).generic_string();
            const Layer* own = layerOf(file);
            std::ifstream in(entry.path());
            std::string line;
            int number = 0;
            while (std::getline(in, line)) {
                ++number;
                std::smatch m;
                if (!std::regex_search(line, m, include))
                    continue;
                const std::string target = m[1];
                const Layer* other = layerOf(target);
                const bool isJuce = target.rfind("juce_", 0) == 0 || target.rfind("JuceHeader", 0) == 0;
                if ((other && other->rank > own->rank) || (isJuce && own->frameworkFree) ||
                    toolkitMayNotInclude(file, target))
                    found.push_back(file + ":" + std::to_string(number) + " includes " + target);
            }
        }
    }
    return found;
}

} // namespace

TEST(IncludeLayering, NoLibraryIncludesAHigherOneOrTheFrameworkWhereItMayNot) {
    const auto found = violationsIn(TAVRIX_SOURCE_DIR);
    std::string list;
    for (const auto& v : found)
        list += v + "\n";
    EXPECT_TRUE(found.empty()) << list;
}

TEST(IncludeLayering, TheCheckSeesAViolation) {
    // A throw-away tree with one upward include and one framework include in the engine.
    const fs::path root = fs::temp_directory_path() / ("tavrix-layering-check-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "engine/units");
    fs::create_directories(root / "plugin/presets");
    fs::create_directories(root / "gui/toolkit/widgets");
    std::ofstream(root / "engine/units/Bad.h") << "#include \"plugin/presets/PresetXml.h\"\n"
                                                  "#include <juce_core/juce_core.h>\n"
                                                  "#include \"sdk/MpBlob.h\"\n";
    std::ofstream(root / "plugin/presets/Fine.h") << "#include \"engine/units/ug_base.h\"\n";
    std::ofstream(root / "gui/toolkit/widgets/Knob.h") << "#include <juce_gui_basics/juce_gui_basics.h>\n"
                                                          "#include \"plugin/controller/GuiClient.h\"\n"
                                                          "#include \"gui/editor/Editor.h\"\n"
                                                          "#include \"modules/loudness/maximiser/Stage.h\"\n";
    const auto found = violationsIn(root);
    fs::remove_all(root);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0], "engine/units/Bad.h:1 includes plugin/presets/PresetXml.h");
    EXPECT_EQ(found[1], "engine/units/Bad.h:2 includes juce_core/juce_core.h");
    EXPECT_EQ(found[2], "gui/toolkit/widgets/Knob.h:3 includes gui/editor/Editor.h");
    EXPECT_EQ(found[3], "gui/toolkit/widgets/Knob.h:4 includes modules/loudness/maximiser/Stage.h");
}
