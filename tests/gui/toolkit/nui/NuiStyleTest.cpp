// The cascading style record: every lookup's fallback through the parent chain.
#include "gui/toolkit/nui/NuiStyle.h"

#include <gtest/gtest.h>

using tavrix::toolkit::nui::Fill;
using tavrix::toolkit::nui::ShadowSettings;
using tavrix::toolkit::nui::Style;

namespace {

constexpr uint32_t kRed = 0xffff0000, kGreen = 0xff00ff00, kBlue = 0xff0000ff, kGrey = 0xff808080;

TEST(NuiStyle, EmptyChainGivesWhiteTwoPixelsNoShadow) {
    const Style& s = Style::defaultStyle();
    EXPECT_EQ(s.parent, nullptr);
    EXPECT_EQ(s.colour(), 0xffffffffu);
    EXPECT_EQ(s.outlineColour(), 0xffffffffu);
    EXPECT_EQ(s.fillColour(), 0xffffffffu);
    EXPECT_FLOAT_EQ(s.outlineWidth(), 2.0f);
    EXPECT_EQ(s.fill(), (Fill{0xffffffff, 0xffffffff, false, true}));
    EXPECT_FALSE(s.shadowSettings().has_value());
}

// A root with only colour 0 colours every lookup of a three-deep chain.
TEST(NuiStyle, OnlyRootForegroundColoursTheWholeChain) {
    Style root, mid, leaf;
    root.colours[0] = kRed;
    mid.parent = &root;
    leaf.parent = &mid;
    for (const Style* s : {&root, &mid, &leaf}) {
        EXPECT_EQ(s->colour(), kRed);
        EXPECT_EQ(s->outlineColour(), kRed);
        EXPECT_EQ(s->fillColour(), kRed);
        EXPECT_EQ(s->fill(), (Fill{kRed, kRed, false, true}));
    }
}

struct LookupCase {
    const char* name;
    std::map<int32_t, uint32_t> parentColours;
    std::map<int32_t, uint32_t> ownColours;
    uint32_t colour, outline, fillColour;
};

TEST(NuiStyle, ColourFallbacksTable) {
    const LookupCase cases[] = {
        {"own colour 0 outlines and fills", {}, {{0, kRed}}, kRed, kRed, kRed},
        {"own colour 0 before the parent's 1 and 2", {{1, kGreen}, {2, kBlue}}, {{0, kRed}}, kRed, kRed, kRed},
        {"own 1 and 2 win over own 0", {}, {{0, kRed}, {1, kGreen}, {2, kBlue}}, kRed, kGreen, kBlue},
        {"nothing own: the parent's", {{0, kGrey}, {1, kGreen}, {2, kBlue}}, {}, kGrey, kGreen, kBlue},
        {"parent's 0 when it has only that", {{0, kGrey}}, {{1, kGreen}}, kGrey, kGreen, kGrey},
        {"no colour 0 anywhere: white foreground", {{1, kGreen}}, {{2, kBlue}}, 0xffffffff, kGreen, kBlue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Style parent, own;
        parent.colours = c.parentColours;
        own.colours = c.ownColours;
        own.parent = &parent;
        EXPECT_EQ(own.colour(), c.colour);
        EXPECT_EQ(own.outlineColour(), c.outline);
        EXPECT_EQ(own.fillColour(), c.fillColour);
    }
}

TEST(NuiStyle, FillFallbacks) {
    Style root, leaf;
    leaf.parent = &root;
    root.colours[0] = kGrey;
    // Root's colour 0 as a solid fill at the end of the chain.
    EXPECT_EQ(leaf.fill(), (Fill{kGrey, kGrey, false, true}));
    // The parent's colour 2 before its colour 0.
    root.colours[2] = kBlue;
    EXPECT_EQ(leaf.fill(), (Fill{kBlue, kBlue, false, true}));
    // The parent's fill 2 before its colour 2.
    const Fill gradient{kRed, kGreen, true, false};
    root.fills[2] = gradient;
    EXPECT_EQ(leaf.fill(), gradient);
    // Own colour 2 before the parent's fill.
    leaf.colours[2] = kRed;
    EXPECT_EQ(leaf.fill(), (Fill{kRed, kRed, false, true}));
    // Own fill 2 first.
    const Fill own{kBlue, kRed, false, false};
    leaf.fills[2] = own;
    EXPECT_EQ(leaf.fill(), own);
}

TEST(NuiStyle, OutlineWidthAndShadowComeFromTheNearestStyleThatSetsThem) {
    Style root, mid, leaf;
    mid.parent = &root;
    leaf.parent = &mid;
    root.numbers[4] = 3.0f;
    EXPECT_FLOAT_EQ(leaf.outlineWidth(), 3.0f);
    mid.numbers[4] = 1.0f;
    EXPECT_FLOAT_EQ(leaf.outlineWidth(), 1.0f);

    root.shadow = ShadowSettings{0x80000000, 6, 1, 2, 3};
    ASSERT_TRUE(leaf.shadowSettings().has_value());
    EXPECT_EQ(*leaf.shadowSettings(), root.shadow);
    // A style whose radius is 0 defines no shadow, whatever else it sets.
    mid.shadow = ShadowSettings{0xff00ff00, 0, 5, 5, 5};
    EXPECT_EQ(*leaf.shadowSettings(), root.shadow);
    mid.shadow.radius = 4;
    EXPECT_EQ(*leaf.shadowSettings(), mid.shadow);
}

// A style made its own ancestor ends the walk rather than looping.
TEST(NuiStyle, ParentCycleEndsTheWalk) {
    Style a, b;
    a.parent = &b;
    b.parent = &a;
    EXPECT_EQ(a.colour(), 0xffffffffu);
    EXPECT_FLOAT_EQ(a.outlineWidth(), 2.0f);
    EXPECT_FALSE(a.shadowSettings().has_value());
    (void)a.fill();
    b.colours[0] = kRed;
    EXPECT_EQ(a.colour(), kRed);
}

} // namespace
