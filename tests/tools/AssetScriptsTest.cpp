// The committed icons, logos and filmstrips are what the asset scripts make: a fresh run into
// a temporary folder gives the same bytes, so no asset drifts from its script (nor the script
// from the assets). The fonts are left out: their script fetches a package from the network.
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool scriptsCanRun() {
    return std::system("/usr/bin/python3 -c 'import fontTools' >/dev/null 2>&1") == 0 &&
           fs::exists("/usr/share/fonts-font-awesome/fonts/fontawesome-webfont.ttf");
}

} // namespace

TEST(AssetScripts, ReproduceTheCommittedIconsAndFilmstrips) {
    if (!scriptsCanRun())
        GTEST_SKIP() << "python3-fonttools or fonts-font-awesome missing (scripts/setup installs them)";
    const fs::path source(TAVRIX_SOURCE_DIR);
    const tavrix::test::TempDir temp;
    const fs::path& out = temp.path();
    for (const char* script : {"make_icons.py", "make_filmstrips.py"}) {
        const std::string command = "TAVRIX_ASSET_OUT='" + out.string() + "' /usr/bin/python3 '" +
                                    (source / "tools/assets" / script).string() + "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << script;
    }
    int compared = 0;
    for (const auto& made : fs::directory_iterator(out)) {
        if (!made.is_regular_file())
            continue;
        const fs::path committed = source / "resources" / made.path().filename();
        SCOPED_TRACE(made.path().filename().string());
        ASSERT_TRUE(fs::exists(committed)) << "the script makes a file that is not committed";
        EXPECT_TRUE(fileBytes(made.path()) == fileBytes(committed)) << "committed file differs from a fresh run";
        ++compared;
    }
    EXPECT_EQ(compared, 33 + 2);
}
