// The built deliverables open the product's own editor in a host's window (under Xvfb): the
// window has the editor's size at the stored zoom, and a picture of it taken from the display
// shows the editor's artwork at sampled points. The pictures are saved in the build folder.
#include "tests/support/TestEnv.h"
#include "tools/HeadlessHost.h"
#include "tools/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Deliverable {
    const char* name;
    const char* path;
};

void PrintTo(const Deliverable& deliverable, std::ostream* out) { *out << deliverable.name; }

const Deliverable deliverables[] = {{"VST3", TAVRIX_VST3_BUNDLE}, {"VST2", TAVRIX_VST2_LIBRARY}};

class HostedEditorWindow : public ::testing::TestWithParam<Deliverable> {
protected:
    static void SetUpTestSuite() { session = new HostSession(); }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }
    static HostSession* session;
    tavrix::test::ScopedTempHome home;
};
HostSession* HostedEditorWindow::session = nullptr;

INSTANTIATE_TEST_SUITE_P(Deliverables, HostedEditorWindow, ::testing::ValuesIn(deliverables),
                         [](const auto& info) { return std::string(info.param.name); });

int channel(std::uint32_t argb, int shift) { return int((argb >> shift) & 0xff); }

TEST_P(HostedEditorWindow, OpensTheProductEditorAtTheStoredZoomAndDrawsItsArtwork) {
    struct Case {
        const char* zoom; // nullptr: no settings file yet
        int width, height;
        const char* picture;
    };
    const Case cases[] = {{nullptr, 1050, 560, "100"}, {"1.25", 1313, 700, "125"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        if (c.zoom != nullptr) {
            ASSERT_TRUE(writeCompressedPropertiesValue(home.path().string() + "/Qor Audio/Tavrix/Tavrix.settings",
                                                       "zoom", c.zoom));
        }
        std::string error;
        auto host = HeadlessHost::load(GetParam().path, error);
        ASSERT_NE(host, nullptr) << error;
        host->prepare(48000.0, 512);
        // Some audio first, so that the meters have something to show.
        const Signal tone = makeSine(48000.0, 0.5, 997.0, 0.25);
        host->processSignal(tone, {512});

        const std::string png = std::string(TAVRIX_SNAPSHOT_DIR) + "/hosted-editor-" + GetParam().name + "-" +
                                c.picture + ".png";
        int width = 0, height = 0;
        ASSERT_TRUE(host->captureEditor(png, 1500, width, height, error)) << error;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);

        const float s = float(c.width) / 1050.0f;
        const auto at = [&](float x, float y) { return std::make_pair(int(x * s), int(y * s)); };
        const std::vector<std::pair<int, int>> points = {at(5, 5), at(25, 450), at(180, 290), at(250, 330), at(8, 300)};
        int pw = 0, ph = 0;
        std::vector<std::uint32_t> argb;
        ASSERT_TRUE(readPngPixels(png, points, pw, ph, argb));
        EXPECT_EQ(pw, c.width);
        EXPECT_EQ(ph, c.height);
        ASSERT_EQ(argb.size(), points.size());
        EXPECT_EQ(argb[0] & 0xffffff, 0x000000u) << std::hex << argb[0];
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(channel(argb[1], shift), 0x9b, 12) << std::hex << argb[1];
        EXPECT_EQ(argb[2] & 0xffffff, 0x000000u) << "display panel " << std::hex << argb[2];
        EXPECT_GT(channel(argb[3], 16), 0x80) << "outer panel beside the tab " << std::hex << argb[3];
        EXPECT_EQ(argb[4] & 0xffffff, 0x000000u) << std::hex << argb[4];

        // Closing and opening it again while audio runs works the same.
        host->processSignal(tone, {512});
        ASSERT_TRUE(host->captureEditor({}, 300, width, height, error)) << error;
        EXPECT_EQ(width, c.width);
    }
}

} // namespace
