// Composite buttons: the wiring between a mouse target and its state record, and the parts'
// painting order.
#include "gui/toolkit/nui/CompositeButtons.h"

#include "MouseEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrix::toolkit;
using tavrix::guitest::mouseEvent;

namespace {

// A composite's mouse target drives its state record: a latching button turns on at the
// release, not the press; a second click turns it off; hovering asks for a redraw; Alt-click
// leaves the state; a disabled state ignores clicks.
template <typename Composite>
void checkCompositeWiring() {
    Composite b;
    EXPECT_TRUE(b.state.latching);
    std::vector<std::string> calls;
    b.state.onStateChange = [&](bool on) { calls.push_back(on ? "on" : "off"); };
    b.state.onRedraw = [&] { calls.push_back("redraw"); };
    auto& t = b.mouseTarget;
    t.setBounds(0, 0, 40, 40);
    t.mouseEnter(mouseEvent(t, 5, 5));
    EXPECT_EQ(calls, (std::vector<std::string>{"redraw"}));
    calls.clear();
    t.mouseDown(mouseEvent(t, 5, 5));
    EXPECT_FALSE(b.state.on);
    EXPECT_TRUE(calls.empty());
    t.mouseUp(mouseEvent(t, 5, 5));
    EXPECT_TRUE(b.state.on);
    t.mouseDown(mouseEvent(t, 5, 5));
    t.mouseUp(mouseEvent(t, 5, 5));
    EXPECT_FALSE(b.state.on);
    EXPECT_EQ(calls, (std::vector<std::string>{"on", "redraw", "off", "redraw"}));
    calls.clear();
    t.mouseDown(mouseEvent(t, 5, 5, juce::ModifierKeys::altModifier));
    t.mouseUp(mouseEvent(t, 5, 5, juce::ModifierKeys::altModifier));
    EXPECT_FALSE(b.state.on);
    b.state.enabled = false;
    t.mouseDown(mouseEvent(t, 5, 5));
    t.mouseUp(mouseEvent(t, 5, 5));
    EXPECT_FALSE(b.state.on);
    EXPECT_TRUE(calls.empty());
    t.mouseExit(mouseEvent(t, 90, 5));
    EXPECT_EQ(calls, (std::vector<std::string>{"redraw"}));
}

TEST(CompositeButtons, MouseTargetDrivesTheStateRecord) {
    checkCompositeWiring<RoundTextButton>();
    checkCompositeWiring<AiButton>();
    checkCompositeWiring<TpButton>();
}

// Parts are added in painting order with the mouse target on top, and only it takes clicks.
TEST(CompositeButtons, PartsAddedInPaintingOrderMouseTargetOnTop) {
    juce::Component parent;
    parent.setBounds(0, 0, 200, 100);
    parent.setVisible(true);
    AiButton ai;
    ai.addPartsTo(parent);
    ASSERT_EQ(parent.getNumChildComponents(), 4);
    EXPECT_EQ(parent.getChildComponent(0), &ai.rectangle);
    EXPECT_EQ(parent.getChildComponent(1), &ai.svg);
    EXPECT_EQ(parent.getChildComponent(2), &ai.label);
    EXPECT_EQ(parent.getChildComponent(3), &ai.mouseTarget);
    for (auto* c : {static_cast<juce::Component*>(&ai.rectangle), static_cast<juce::Component*>(&ai.svg),
                    static_cast<juce::Component*>(&ai.label), static_cast<juce::Component*>(&ai.mouseTarget)})
        c->setBounds(parent.getLocalBounds());
    EXPECT_EQ(parent.getComponentAt(50, 50), &ai.mouseTarget);
    ai.mouseTarget.setVisible(false);
    EXPECT_EQ(parent.getComponentAt(50, 50), &parent); // visuals let clicks fall through
}

} // namespace
