// Button logic apart from any component: the state record's press rules and the mouse
// target's events.
#include "gui/toolkit/nui/ButtonState2.h"
#include "gui/toolkit/nui/MouseTarget.h"

#include "MouseEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrix::toolkit;
using tavrix::guitest::mouseEvent;

namespace {

// Checks ButtonState2 and MouseTarget separately; nothing here connects the two. The state tests
// call setPressed directly and read back the resulting on value, while the target tests send
// synthetic mouse events and read hovered, pressed and the last position. Callbacks that append to
// vectors let the tests compare the exact number and order of notifications. Those callbacks
// capture their recorder or fixture by pointer, so it must stay alive and in place while presses
// and events are sent.
struct Recorder {
    std::vector<std::string> calls;
    void attach(nui::ButtonState2& s) {
        s.onStateChange = [this](bool on) { calls.push_back(on ? "state:on" : "state:off"); };
        s.onRedraw = [this] { calls.push_back("redraw"); };
    }
};

TEST(ButtonState2, StartsOffEnabledLatchingWithCallablesThatDoNothing) {
    nui::ButtonState2 s;
    EXPECT_FALSE(s.on);
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.latching);
    // A latching release calls both callables, so the test stops here if either is empty. The
    // press and release below must then turn the button on without a recorder attached.
    ASSERT_TRUE(s.onStateChange);
    ASSERT_TRUE(s.onRedraw);
    s.setPressed(true);
    s.setPressed(false);
    EXPECT_TRUE(s.on);
}

// In the table, notifies is true in exactly the rows where onAfter differs from onBefore: a call
// that leaves the state alone must stay silent, redraw included.
struct PressCase {
    bool latching, enabled, onBefore, down;
    bool onAfter;
    bool notifies;
};

TEST(ButtonState2, SetPressedTable) {
    const PressCase cases[] = {
        // latching: press leaves it, release flips it
        {true, true, false, true, false, false},
        {true, true, false, false, true, true},
        {true, true, true, true, true, false},
        {true, true, true, false, false, true},
        // momentary: on while held
        {false, true, false, true, true, true},
        {false, true, true, false, false, true},
        {false, true, true, true, true, false},
        {false, true, false, false, false, false},
        // disabled: nothing at all
        {true, false, false, false, false, false},
        {false, false, false, true, false, false},
        {false, false, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "latching " << c.latching << " enabled " << c.enabled << " on "
                                          << c.onBefore << " down " << c.down);
        nui::ButtonState2 s;
        s.latching = c.latching;
        s.enabled = c.enabled;
        // The starting state is set before the recorder is attached, so the list holds only what
        // setPressed causes.
        s.on = c.onBefore;
        Recorder r;
        r.attach(s);
        s.setPressed(c.down);
        EXPECT_EQ(s.on, c.onAfter);
        // The whole list is compared, so the state report must come first, followed by a single
        // redraw.
        if (c.notifies)
            EXPECT_EQ(r.calls, (std::vector<std::string>{c.onAfter ? "state:on" : "state:off", "redraw"}));
        else
            EXPECT_TRUE(r.calls.empty());
    }
}

// Drag amounts go to their own list so they can be compared as numbers; the other three callbacks
// share one list, which keeps their relative order.
struct TargetFixture : ::testing::Test {
    nui::MouseTarget target;
    std::vector<std::string> calls;
    std::vector<float> drags;
    void SetUp() override {
        target.setBounds(0, 0, 100, 100);
        target.onHover = [this](bool h) { calls.push_back(h ? "hover:1" : "hover:0"); };
        target.onPress = [this](bool p) { calls.push_back(p ? "press:1" : "press:0"); };
        target.onDrag = [this](float d) { drags.push_back(d); };
        target.onAltClick = [this] { calls.push_back("alt"); };
    }
};

TEST(MouseTargetDefaults, TransparentTakesTheMouseAndDragAltStartCallable) {
    nui::MouseTarget t;
    // Starts as false, so the check below passes only if the getter writes true.
    bool self = false, children = true;
    t.getInterceptsMouseClicks(self, children);
    EXPECT_TRUE(self);
    EXPECT_FALSE(t.isOpaque());
    EXPECT_FALSE(t.onHover);
    EXPECT_FALSE(t.onPress);
    ASSERT_TRUE(t.onDrag);
    ASSERT_TRUE(t.onAltClick);
    t.setBounds(0, 0, 10, 10);
    // No hover or press callback set: events are harmless.
    t.mouseEnter(mouseEvent(t, 1, 1));
    t.mouseDown(mouseEvent(t, 1, 1));
    t.mouseDrag(mouseEvent(t, 3, 1));
    t.mouseUp(mouseEvent(t, 3, 1));
    t.mouseExit(mouseEvent(t, 3, 1));
    t.mouseDown(mouseEvent(t, 1, 1, juce::ModifierKeys::altModifier));
}

// Eight events give four reports, because a repeated enter, press, release or exit does not change
// the flag it concerns.
TEST_F(TargetFixture, HoverAndPressReportOnlyChanges) {
    target.mouseEnter(mouseEvent(target, 5, 5));
    target.mouseEnter(mouseEvent(target, 6, 5));
    EXPECT_TRUE(target.hovered);
    target.mouseDown(mouseEvent(target, 5, 5));
    target.mouseDown(mouseEvent(target, 5, 5));
    EXPECT_TRUE(target.pressed);
    target.mouseUp(mouseEvent(target, 5, 5));
    target.mouseUp(mouseEvent(target, 5, 5));
    target.mouseExit(mouseEvent(target, 200, 5));
    target.mouseExit(mouseEvent(target, 200, 5));
    EXPECT_EQ(calls, (std::vector<std::string>{"hover:1", "press:1", "press:0", "hover:0"}));
    EXPECT_FALSE(target.hovered);
    EXPECT_FALSE(target.pressed);
}

// Each amount is (pixels right + pixels up) / 1000, measured from the previous event and not from
// the press. The third drag goes from (60, 40) to (55, 60), so it gives (-5 - 20) / 1000 = -0.025;
// measured from the press at (50, 50) it would be -0.005. A drag without movement still reports 0.
TEST_F(TargetFixture, DragRightAndUpIsPositiveAThousandPixelsPerUnit) {
    target.mouseDown(mouseEvent(target, 50, 50));
    target.mouseDrag(mouseEvent(target, 60, 40)); // 10 right, 10 up
    target.mouseDrag(mouseEvent(target, 60, 40)); // no movement
    target.mouseDrag(mouseEvent(target, 55, 60)); // 5 left, 20 down
    ASSERT_EQ(drags.size(), 3u);
    EXPECT_FLOAT_EQ(drags[0], 0.02f);
    EXPECT_FLOAT_EQ(drags[1], 0.0f);
    EXPECT_FLOAT_EQ(drags[2], -0.025f);
    target.mouseUp(mouseEvent(target, 55, 60));
    // Not pressed: no drag reported.
    target.mouseDrag(mouseEvent(target, 90, 0));
    EXPECT_EQ(drags.size(), 3u);
}

// An Alt press leaves pressed false, so the release after it has no change to report and press:0
// must not appear.
TEST_F(TargetFixture, AltClickCallsOnlyTheAltCallback) {
    target.mouseDown(mouseEvent(target, 20, 30, juce::ModifierKeys::altModifier));
    EXPECT_EQ(calls, (std::vector<std::string>{"alt"}));
    EXPECT_FALSE(target.pressed);
    // The position is stored even though the press itself is not reported.
    EXPECT_EQ(target.lastX, 20);
    EXPECT_EQ(target.lastY, 30);
    target.mouseUp(mouseEvent(target, 20, 30, juce::ModifierKeys::altModifier));
    EXPECT_EQ(calls, (std::vector<std::string>{"alt"}));
}

TEST(MouseTargetTooltip, CarriesItsTooltip) {
    nui::MouseTarget t;
    t.setTooltip("Turns it on");
    EXPECT_EQ(t.getTooltip(), juce::String("Turns it on"));
}

} // namespace
