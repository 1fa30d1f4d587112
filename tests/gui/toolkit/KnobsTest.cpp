// Knobs, the mix slider and the number entry: drag, wheel and Ctrl maths, the entry's keys
// and close rules, text sizes, the value arc, the clip curve, the hit test, and snapshots
// (saved under the build folder) checked at sampled pixels.
#include "gui/toolkit/Knobs.h"
#include "gui/toolkit/PixelSnapping.h"

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavrix::toolkit;

namespace {

// The press position and press time are set to the event's own, so a drag event built here reports
// no distance from its start. The controls under test must therefore work out movement from the
// last position they stored themselves.
juce::MouseEvent mouse(juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1,
                       juce::Time t = juce::Time(1000)) {
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), pos, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, t, pos, t,
                            clicks, false);
}

// Both deltas are in JUCE's wheel units. The smooth and inertial flags stay off, so each event
// stands for a plain notched wheel.
juce::MouseWheelDetails wheel(float dx, float dy, bool reversed = false) {
    juce::MouseWheelDetails w{};
    w.deltaX = dx;
    w.deltaY = dy;
    w.isReversed = reversed;
    w.isSmooth = false;
    w.isInertial = false;
    return w;
}

// JUCE maps commandModifier to Ctrl on Windows and Linux and to Cmd on macOS. The left button is
// included because a drag event carries the held button too.
const juce::ModifierKeys ctrl(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier);

// Widths of knobs whose disc is 40, 60 and 100 pixels: the bevel margin is 66 on each side.
int knobWidthFor(int disc) { return disc + 132; }

::testing::AssertionResult near(juce::Colour got, juce::Colour w, int tol = 10) {
    // Takes the largest difference over the four channels, alpha included, so one channel that is
    // off by more than the tolerance fails the match. The channel bytes are promoted to int before
    // the subtraction, so the difference may go negative before std::abs.
    const int d = std::max({std::abs(got.getRed() - w.getRed()), std::abs(got.getGreen() - w.getGreen()), std::abs(got.getBlue() - w.getBlue()),
                            std::abs(got.getAlpha() - w.getAlpha())});
    if (d <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << got.toDisplayString(true) << ", expected " << w.toDisplayString(true);
}

} // namespace

// Each step is tested on both sides: 49 still gives 14 and 50 gives 19, 89 still gives 19 and 90
// gives 30. The base QorKnob does not follow these steps for its 70 pixel disc and stays at 10.
TEST(Knob, ValueTextSizeByDiameter) {
    struct Case {
        int disc;
        float size;
    };
    const Case cases[] = {{40, 14}, {49, 14}, {50, 19}, {60, 19}, {89, 19}, {90, 30}, {100, 30}};
    for (const Case& c : cases) {
        VxKnob k;
        k.setSize(knobWidthFor(c.disc), knobWidthFor(c.disc));
        EXPECT_FLOAT_EQ(k.valueTextSize(), c.size) << c.disc;
    }
    QorKnob q;
    q.setSize(knobWidthFor(70), knobWidthFor(70));
    EXPECT_FLOAT_EQ(q.valueTextSize(), 10.0f);
    EXPECT_FLOAT_EQ(q.discMargin(), 66.0f);
}

// With a sensitivity of 500, a move of 500 pixels covers the whole range, and right and up both
// raise the value. 100 pixels right is 100 / 500 = 0.2, so 0.5 becomes 0.7. Ctrl cuts the move to
// a fifth, 0.04, which gives 0.54.
TEST(Knob, DragMaths) {
    VxKnob k;
    k.setSize(200, 200);
    k.setRange(0.0, 1.0, 0.0);
    k.setMouseDragSensitivity(500);
    struct Case {
        const char* name;
        juce::Point<float> to;
        juce::ModifierKeys mods;
        double expected;
    };
    const Case cases[] = {
        {"100 right", {200, 100}, juce::ModifierKeys::leftButtonModifier, 0.7},
        {"100 right with Ctrl", {200, 100}, ctrl, 0.54},
        {"50 up", {100, 50}, juce::ModifierKeys::leftButtonModifier, 0.6},
        {"100 down", {100, 200}, juce::ModifierKeys::leftButtonModifier, 0.3},
        {"far right clamps", {1000, 100}, juce::ModifierKeys::leftButtonModifier, 1.0},
        {"no movement", {100, 100}, juce::ModifierKeys::leftButtonModifier, 0.5},
    };
    for (const Case& c : cases) {
        // Each case starts again from the middle, so one drag cannot carry over into the next.
        k.setValue(0.5, juce::dontSendNotification);
        k.mouseDown(mouse(k, {100, 100}));
        EXPECT_DOUBLE_EQ(k.getValue(), 0.5) << c.name << ": a press moves nothing";
        k.mouseDrag(mouse(k, c.to, c.mods));
        EXPECT_NEAR(k.getValue(), c.expected, 1e-9) << c.name;
        k.mouseUp(mouse(k, c.to, c.mods));
    }
    // Steps add up from the last position; the interval snaps.
    k.setRange(0.0, 100.0, 1.0);
    k.setValue(50.0, juce::dontSendNotification);
    k.mouseDown(mouse(k, {100, 100}));
    // Ten drags of one pixel, each worth 100 / 500 = 0.2 on a range of 100. Snapping every step to
    // the interval of 1 would give 50.2, back to 50, and the knob would never move. The unsnapped
    // part must be kept between events for the sum to reach 52.
    for (int x = 101; x <= 110; ++x)
        k.mouseDrag(mouse(k, {static_cast<float>(x), 100}));
    EXPECT_DOUBLE_EQ(k.getValue(), 52.0);
    k.mouseUp(mouse(k, {110, 100}));

    // Ignored while a parent is disabled.
    juce::Component parent;
    parent.addAndMakeVisible(k);
    // Only the parent is disabled. JUCE's isEnabled() on the knob also looks at its parents, so
    // the knob counts as disabled without its own flag being touched.
    parent.setEnabled(false);
    k.mouseDown(mouse(k, {100, 100}));
    k.mouseDrag(mouse(k, {200, 100}));
    EXPECT_DOUBLE_EQ(k.getValue(), 52.0);
}

// A wheel delta is scaled by 0.15 of the range, and the result is raised to one interval if it is
// smaller. On 0 to 10, a delta of 2.0 gives 2.0 x 0.15 x 10 = 3, so 5 becomes 8.
TEST(Knob, WheelMaths) {
    VxKnob k;
    k.setSize(200, 200);
    // Keeps the current angles and only turns on the last flag, which makes a rotary slider stop
    // at its ends instead of wrapping round.
    k.setRotaryParameters(k.getRotaryParameters().startAngleRadians, k.getRotaryParameters().endAngleRadians, true);
    k.setRange(0.0, 10.0, 1.0);
    struct Case {
        const char* name;
        juce::MouseWheelDetails w;
        juce::ModifierKeys mods;
        double expected;
    };
    // For a sideways wheel the larger delta is used with its sign flipped: -0.4 counts as 0.4 up,
    // which is 0.6 and so one interval. Ctrl shrinks the big step until the one interval minimum
    // applies, and a held mouse button blocks the wheel altogether.
    const Case cases[] = {
        // 0.15 x 0.2 of the range is 0.3: at least one interval.
        {"small step up", wheel(0, 0.2f), {}, 6.0},
        {"small step down", wheel(0, -0.2f), {}, 4.0},
        {"reversed", wheel(0, 0.2f, true), {}, 4.0},
        {"horizontal wins", wheel(-0.4f, 0.1f), {}, 6.0},
        {"big step", wheel(0, 2.0f), {}, 8.0},
        {"big step with Ctrl", wheel(0, 2.0f), juce::ModifierKeys::commandModifier, 6.0},
        {"a button held", wheel(0, 2.0f), juce::ModifierKeys::leftButtonModifier, 5.0},
    };
    // Every case needs a time stamp of its own, because an event with the same time as the last
    // one is dropped, as the check after the loop shows.
    int t = 1;
    for (const Case& c : cases) {
        k.setValue(5.0, juce::dontSendNotification);
        k.mouseWheelMove(mouse(k, {100, 100}, c.mods, 1, juce::Time(++t)), c.w);
        EXPECT_DOUBLE_EQ(k.getValue(), c.expected) << c.name;
    }
    // A repeated event (same time stamp) is ignored.
    k.setValue(5.0, juce::dontSendNotification);
    k.mouseWheelMove(mouse(k, {100, 100}, {}, 1, juce::Time(500)), wheel(0, 0.2f));
    k.mouseWheelMove(mouse(k, {100, 100}, {}, 1, juce::Time(500)), wheel(0, 0.2f));
    // Two events counted would give 7, so 6 shows that only the first one moved the value.
    EXPECT_DOUBLE_EQ(k.getValue(), 6.0);
    // Drag and wheel are framed as a gesture for the attachment.
    int starts = 0, ends = 0;
    k.onDragStart = [&] { ++starts; };
    k.onDragEnd = [&] { ++ends; };
    // The time moves on to 501 so that this event is not taken for a repeat of the one at 500. A
    // single wheel event has to open and close its own gesture, hence exactly one start and one
    // end.
    k.mouseWheelMove(mouse(k, {100, 100}, {}, 1, juce::Time(501)), wheel(0, 0.2f));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
}

// Follows one knob through a reset, a committed entry, the sign rule for "OUT" and a text that
// cannot be parsed. The steps build on each other: the title and the value of -6 set on the way
// are still in force at the end.
TEST(NumberEntry, DoubleClickOpensEntryAltClickResets) {
    VxKnob k;
    k.setSize(200, 200);
    k.setRange(-12.0, 12.0, 0.0);
    k.textFromValueFunction = [](double v) { return formatFixedDb(v); };
    // The modifier given here makes a single Alt-click the reset. That leaves the plain
    // double-click free to open the entry.
    k.setDoubleClickReturnValue(true, 0.0, juce::ModifierKeys::altModifier);
    k.setValue(-3.5, juce::dontSendNotification);

    // Alt-click as a single click returns to the default.
    k.mouseDown(mouse(k, {100, 100}, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier)));
    EXPECT_DOUBLE_EQ(k.getValue(), 0.0);
    EXPECT_FALSE(k.numberEdit().isOpen());

    // Double-click opens the entry with the number characters of the value text, all selected.
    k.setValue(-3.5, juce::dontSendNotification);
    k.mouseDoubleClick(mouse(k, {100, 100}, juce::ModifierKeys::leftButtonModifier, 2));
    // The same entry object is used each time the knob opens it, so this reference stays good for
    // the later double-clicks.
    QorNumberEdit& e = k.numberEdit();
    ASSERT_TRUE(e.isOpen());
    EXPECT_DOUBLE_EQ(k.getValue(), -3.5) << "the double-click does not reset";
    EXPECT_EQ(e.text(), "-3.5");
    // The text "-3.5" has four characters, so a full selection runs from 0 to 4 with the caret at
    // its end. That is why the single key 6 below replaces the whole text instead of adding to it.
    EXPECT_EQ(e.selectionStart(), 0);
    EXPECT_EQ(e.selectionEnd(), 4);
    EXPECT_EQ(e.caret(), 4);
    e.keyPressed(juce::KeyPress('6', {}, '6'));
    EXPECT_EQ(e.text(), "6");
    e.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_FALSE(e.isOpen());
    EXPECT_DOUBLE_EQ(k.getValue(), 6.0);

    // On the slider titled "OUT" a positive entry is negated.
    k.setTitle("OUT");
    // The entry opens with the text of 6.0, fully selected, so typing 6 replaces it. Return then
    // passes 6 on and the knob stores -6.
    k.mouseDoubleClick(mouse(k, {100, 100}, juce::ModifierKeys::leftButtonModifier, 2));
    e.keyPressed(juce::KeyPress('6', {}, '6'));
    e.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_DOUBLE_EQ(k.getValue(), -6.0);

    // A text that gives no number changes nothing.
    k.valueFromTextFunction = [](const juce::String&) { return std::nan(""); };
    // The entry opens and closes as usual; the NaN from the parser must be caught before it
    // reaches the value, which keeps the -6 from the step before.
    k.mouseDoubleClick(mouse(k, {100, 100}, juce::ModifierKeys::leftButtonModifier, 2));
    e.keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_DOUBLE_EQ(k.getValue(), -6.0);
}

TEST(NumberEntry, KeyTable) {
    // Stands in for the knob as the owner of the entry, so the keys can be tested without any
    // slider. It records every text handed over as entered.
    struct Client : QorNumberEditClient {
        int repaints = 0, cancels = 0;
        juce::StringArray entered;
        void numberEditRepaint() override { ++repaints; }
        void numberEditTextEntered(const juce::String& t) override { entered.add(t); }
        void numberEditCancelled() override { ++cancels; }
    };
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    const juce::ModifierKeys cmd(juce::ModifierKeys::commandModifier);
    // The state expected right after the key. Equal selection ends mean that nothing is selected,
    // and both then match the caret.
    struct Step {
        juce::KeyPress key;
        const char* text;
        int selStart, selEnd, caret;
    };
    struct Case {
        const char* name;
        const char* start;
        std::vector<Step> steps;
    };
    // Every case starts with its whole text selected, since that is how show() leaves it. In
    // "shift extends" the anchor stays at 3 while the caret moves: 2 to 3, then 1 to 3, then 2 to
    // 3 again. Delete then removes the character at index 2, so "1234" becomes "124".
    const Case cases[] = {
        {"typing replaces the selection", "-3.5", {{juce::KeyPress('1', {}, '1'), "1", 1, 1, 1}, {juce::KeyPress('.', {}, '.'), "1.", 2, 2, 2}}},
        {"letters and spaces do nothing", "12", {{juce::KeyPress('a', {}, 'a'), "12", 0, 2, 2}, {juce::KeyPress(' ', {}, ' '), "12", 0, 2, 2}}},
        {"backspace deletes the selection", "12", {{juce::KeyPress(juce::KeyPress::backspaceKey), "", 0, 0, 0}, {juce::KeyPress(juce::KeyPress::backspaceKey), "", 0, 0, 0}}},
        {"left collapses, backspace deletes before the caret",
         "123",
         {{juce::KeyPress(juce::KeyPress::leftKey), "123", 2, 2, 2}, {juce::KeyPress(juce::KeyPress::backspaceKey), "13", 1, 1, 1}}},
        {"delete at the caret",
         "123",
         {{juce::KeyPress(juce::KeyPress::leftKey), "123", 2, 2, 2},
          {juce::KeyPress(juce::KeyPress::leftKey), "123", 1, 1, 1},
          {juce::KeyPress(juce::KeyPress::deleteKey), "13", 1, 1, 1},
          {juce::KeyPress(juce::KeyPress::rightKey), "13", 2, 2, 2},
          {juce::KeyPress(juce::KeyPress::rightKey), "13", 2, 2, 2},
          {juce::KeyPress(juce::KeyPress::deleteKey), "13", 2, 2, 2}}},
        {"shift extends",
         "1234",
         {{juce::KeyPress(juce::KeyPress::leftKey), "1234", 3, 3, 3},
          {juce::KeyPress(juce::KeyPress::leftKey, shift, 0), "1234", 2, 3, 2},
          {juce::KeyPress(juce::KeyPress::leftKey, shift, 0), "1234", 1, 3, 1},
          {juce::KeyPress(juce::KeyPress::rightKey, shift, 0), "1234", 2, 3, 2},
          {juce::KeyPress(juce::KeyPress::deleteKey), "124", 2, 2, 2},
          {juce::KeyPress('a', cmd, 0), "124", 0, 3, 3},
          {juce::KeyPress('-', {}, '-'), "-", 1, 1, 1}}},
        {"caret stays inside the text", "7", {{juce::KeyPress(juce::KeyPress::leftKey), "7", 0, 0, 0}, {juce::KeyPress(juce::KeyPress::leftKey), "7", 0, 0, 0}, {juce::KeyPress('+', {}, '+'), "+7", 1, 1, 1}}},
    };
    for (const Case& c : cases) {
        Client client;
        // A new client and entry for each case, so no text, caret or selection is left over from
        // the one before.
        QorNumberEdit e(client);
        e.show(c.start);
        for (const Step& s : c.steps) {
            // Keys that change nothing, such as letters or Delete at the end of the text, must
            // still return true. Otherwise JUCE would offer them to the parent components.
            EXPECT_TRUE(e.keyPressed(s.key)) << c.name << ": every key is consumed";
            EXPECT_EQ(e.text(), s.text) << c.name;
            EXPECT_EQ(e.selectionStart(), s.selStart) << c.name << " after " << s.text;
            EXPECT_EQ(e.selectionEnd(), s.selEnd) << c.name << " after " << s.text;
            EXPECT_EQ(e.caret(), s.caret) << c.name << " after " << s.text;
            // Zero is the start of the caret's visible phase, so the caret shows right after each
            // key.
            EXPECT_EQ(e.blinkCounter(), 0) << c.name;
        }
        // None of the steps contains Return, so nothing may have been handed to the client yet.
        EXPECT_TRUE(client.entered.isEmpty()) << c.name;
    }
}

// Leaves the entry in each way other than Return and checks that the knob keeps its 12. Focus loss
// and the end of the modal state are raised by calling the handlers directly, so no window is
// needed.
TEST(NumberEntry, CloseRulesCommitOnlyOnReturn) {
    VxKnob k;
    k.setSize(200, 200);
    k.setRange(0.0, 30.0, 0.0);
    k.setValue(12.0, juce::dontSendNotification);
    QorNumberEdit& e = k.numberEdit();
    // Typing 2 leaves an uncommitted text that differs from the knob's 12, so a commit by mistake
    // would show up as a changed value. The ASSERT returns only from this lambda, not from the
    // test.
    auto open = [&] {
        k.mouseDoubleClick(mouse(k, {100, 100}, juce::ModifierKeys::leftButtonModifier, 2));
        e.keyPressed(juce::KeyPress('2', {}, '2'));
        ASSERT_TRUE(e.isOpen());
        EXPECT_TRUE(e.isVisible());
    };
    auto expectClosed = [&](const char* why) {
        EXPECT_FALSE(e.isOpen()) << why;
        EXPECT_FALSE(e.isVisible()) << why;
        // These values mark the closed state: caret -2 and selection start -1 cannot be text
        // positions, and a blink counter of 100 lies outside the 0 to 11 cycle that the open entry
        // runs through.
        EXPECT_EQ(e.caret(), -2) << why;
        EXPECT_EQ(e.selectionStart(), -1) << why;
        EXPECT_EQ(e.blinkCounter(), 100) << why;
        EXPECT_DOUBLE_EQ(k.getValue(), 12.0) << why << ": hiding commits nothing";
    };
    open();
    e.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    expectClosed("escape");
    open();
    // A press anywhere outside the entry (it listens to the whole desktop while open).
    juce::Component elsewhere;
    elsewhere.setBounds(300, 300, 50, 50);
    // The event is converted to the entry's coordinates but still names the other component as its
    // originator.
    e.mouseDown(mouse(elsewhere, {10, 10}).getEventRelativeTo(&e));
    expectClosed("press outside");
    open();
    e.mouseDown(mouse(e, {20, 20}));
    EXPECT_TRUE(e.isOpen()) << "a press inside keeps it";
    e.focusLost(juce::Component::focusChangedByMouseClick);
    expectClosed("focus lost");
    open();
    e.modalStateFinished(0);
    expectClosed("modal state ended");

    // The caret blinks 600 ms on, 600 ms off.
    open();
    // The key typed in open() leaves the counter at 0. Six ticks make up the 600 ms visible phase:
    // after five the caret still shows, the sixth hides it, and six more bring the counter from 12
    // back to 0.
    for (int i = 0; i < 5; ++i)
        e.timerCallback();
    EXPECT_TRUE(e.caretVisible());
    e.timerCallback();
    EXPECT_FALSE(e.caretVisible());
    for (int i = 0; i < 6; ++i)
        e.timerCallback();
    EXPECT_EQ(e.blinkCounter(), 0);
    EXPECT_TRUE(e.caretVisible());
    e.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
}

// Angles run clockwise from the top, here from 1.2 pi to 2.8 pi. On -12 to 12 zero lies halfway,
// at 2 pi, so the arc grows from the top. On 0 to 30 zero is the lower end and the arc starts at
// 1.2 pi.
TEST(Knob, ArcStartsAtZeroWhenTheRangeSpansIt) {
    VxKnob k;
    k.setSize(232, 232);
    k.setRotaryParameters(juce::MathConstants<float>::pi * 1.2f, juce::MathConstants<float>::pi * 2.8f, true);
    k.setRange(-12.0, 12.0, 0.0);
    k.setValue(6.0, juce::dontSendNotification);
    QorKnob::Arc a = k.valueArc();
    EXPECT_FLOAT_EQ(a.from, juce::MathConstants<float>::twoPi);
    // 6 lies at (6 + 12) / 24 = 0.75 of the range, so the arc ends at 1.2 pi + 0.75 x 1.6 pi = 2.4
    // pi.
    EXPECT_FLOAT_EQ(a.to, juce::MathConstants<float>::pi * (1.2f + 1.6f * 0.75f));
    // For a disc of 100 the thickness is 116 / 31, about 3.74, and the radius is 50 - 5.61, about
    // 44.39.
    EXPECT_FLOAT_EQ(a.thickness, 100.0f / 31.0f + 16.0f / 31.0f);
    EXPECT_FLOAT_EQ(a.radius, 50.0f - 1.5f * a.thickness);
    k.setRange(0.0, 30.0, 0.0);
    k.setValue(15.0, juce::dontSendNotification);
    a = k.valueArc();
    EXPECT_FLOAT_EQ(a.from, juce::MathConstants<float>::pi * 1.2f);
    EXPECT_FLOAT_EQ(a.to, juce::MathConstants<float>::twoPi);
}

TEST(Knob, ClipCurveRunsFromSineToSquare) {
    ClipKnob k;
    k.setSize(232, 232); // disc 100, centre 116
    k.setRange(0.0, 100.0, 0.0);
    // Gives the end point of the path's element number i. The path is fetched on every call so
    // that it follows the last setValue, and it is held in a local because the iterator only
    // refers to it. A path that is too short gives 0, 0, which fails the checks.
    auto yAt = [&](int i) {
        const juce::Path p = k.clipCurve();
        juce::Path::Iterator it(p);
        for (int n = 0; it.next(); ++n)
            if (n == i)
                return std::pair{it.x1, it.y1};
        return std::pair{0.0f, 0.0f};
    };
    k.setValue(0.0, juce::dontSendNotification);
    // The curve has points 0 to 50 over a width of 48 around the centre, so point i stands for the
    // phase i / 50 of one sine period. Point 12 is at 0.24 and point 5 at 0.1. The height is 19.2
    // to each side, and up means a smaller y.
    EXPECT_NEAR(yAt(0).first, 116.0f - 24.0f, 1e-3f);
    EXPECT_NEAR(yAt(50).first, 116.0f + 24.0f, 1e-3f);
    EXPECT_NEAR(yAt(12).second, 116.0f - 19.2f * std::sin(juce::MathConstants<float>::twoPi * 0.24f), 1e-3f);
    EXPECT_NEAR(yAt(5).second, 116.0f - 19.2f * std::sin(juce::MathConstants<float>::twoPi * 0.1f), 1e-3f);
    k.setValue(100.0, juce::dontSendNotification);
    // At phase 0.1 the plain sine reaches only 0.59, so a full 19.2 here proves the clipping.
    // Point 30 is the same on the negative half, while point 0 has a sine of 0 and stays on the
    // centre line however hard the curve is clipped.
    EXPECT_NEAR(yAt(5).second, 116.0f - 19.2f, 1e-3f);  // clipped flat
    EXPECT_NEAR(yAt(30).second, 116.0f + 19.2f, 1e-3f); // and on the other side
    EXPECT_NEAR(yAt(0).second, 116.0f, 1e-3f);
}

TEST(Knob, HitTestIsTheInscribedCircle) {
    VxKnob k;
    k.setSize(100, 100);
    struct Case {
        int x, y;
        bool hit;
    };
    // The circle has its centre at 50, 50 and a radius of 50. The corner cases lie close to the
    // edge: 14, 14 is 36 x 1.414 = 50.9 away and misses, while 16, 16 is 48.1 away and hits.
    const Case cases[] = {{50, 50, true}, {50, 1, true}, {1, 50, true}, {5, 5, false}, {14, 14, false}, {16, 16, true},
                          {99, 99, false}, {-1, 50, false}, {50, 100, false}, {99, 50, true}};
    for (const Case& c : cases)
        EXPECT_EQ(k.hitTest(c.x, c.y), c.hit) << c.x << ", " << c.y;
    k.setSize(120, 60); // the circle of the shorter side
    EXPECT_TRUE(k.hitTest(60, 30));
    // At 120 x 60 the radius is 30 around 60, 30, so x = 20 is 40 away: inside the bounds but
    // outside the circle.
    EXPECT_FALSE(k.hitTest(20, 30));
}

// The adaptive form drops the decimal once the size reaches 10, and it decides this before
// rounding. So -9.96 still gets one decimal and reads "-10.0 dB", while -12.34 reads "-12 dB". A
// small negative percentage must come out as "0%", not "-0%".
TEST(Formatters, Texts) {
    EXPECT_EQ(formatPercent(30.0), "30%");
    EXPECT_EQ(formatPercent(29.5), "30%");
    EXPECT_EQ(formatPercent(-0.2), "0%");
    EXPECT_EQ(formatFixedDb(-3.5), "-3.5 dB");
    EXPECT_EQ(formatFixedDb(0.04), "0.0 dB");
    EXPECT_EQ(formatAdaptiveDb(-12.34), "-12 dB");
    EXPECT_EQ(formatAdaptiveDb(-9.96), "-10.0 dB");
    EXPECT_EQ(formatAdaptiveDb(3.25), "3.2 dB");
    EXPECT_EQ(numberCharactersOf("-3.5 dB"), "-3.5");
}

// The slider keeps one value and the other side is worked out as 100 minus it: 30 gives 70%.
// Dragging is relative, so pressing at x = 100 changes nothing and 50 pixels to the right add 50 /
// 500 x 100 = 10.
TEST(MixSlider, ShowsTheOtherSideAndAPressDoesNotJump) {
    VxSlider s;
    s.setSize(322 + 132, 60 + 132);
    s.setRange(0.0, 100.0, 0.0);
    s.textFromValueFunction = [](double v) { return formatPercent(v); };
    s.setMouseDragSensitivity(500);
    s.setValue(30.0, juce::dontSendNotification);
    EXPECT_EQ(s.getTextFromValue(100.0 - s.getValue()), "70%");
    s.mouseDown(mouse(s, {100, 10}));
    EXPECT_DOUBLE_EQ(s.getValue(), 30.0);
    s.mouseDrag(mouse(s, {150, 10}));
    EXPECT_DOUBLE_EQ(s.getValue(), 40.0);
    s.mouseUp(mouse(s, {150, 10}));
    const juce::Rectangle<float> thumb = s.thumbBounds();
    // 161 is half of the 322 pixel track. The thumb fills one half less 6 pixels at each end and
    // travels over the other half, so at 40 it starts at 66 + 6 + 64.4 = 136.4.
    EXPECT_FLOAT_EQ(thumb.getX(), 66.0f + 6.0f + 0.4f * 161.0f);
    EXPECT_FLOAT_EQ(thumb.getWidth(), 161.0f - 12.0f);
}

// Paints one knob in four states: at two display scales, disabled, and with its filmstrip running.
// The sampled points rest on value 15 of 30, which ends the arc at the top, so the left side is
// covered by the arc and the right side shows the bare track.
TEST(KnobRendering, ArcTrackDisabledAndFilmstrip) {
    VxKnob k;
    k.setSize(232, 250);
    k.setRotaryParameters(juce::MathConstants<float>::pi * 1.2f, juce::MathConstants<float>::pi * 2.8f, true);
    k.setRange(0.0, 30.0, 0.0);
    k.setValue(15.0, juce::dontSendNotification);
    k.textFromValueFunction = [](double) { return juce::String("1"); }; // narrow: clear of the arc
    k.setTitle("LOUDNESS");
    k.setColour(0x1000103, juce::Colour(0xffe8f8fd));
    k.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(0xff2a3038));
    k.setColour(juce::Slider::thumbColourId, juce::Colour(0xff8d9ab2));
    const QorKnob::Arc arc = k.valueArc();
    // The knob is 18 pixels taller than wide, but the disc stays centred in the upper 232 x 232
    // square, so both coordinates are 116.
    const float cx = 116.0f, cy = 116.0f;
    // A point on the value arc (at the left, angle 1.5 pi) and one on the track beyond it (at 0.5 pi).
    auto onArc = [&](float angle) {
        // Angle 0 is at the top and grows clockwise, hence sine for x and a subtracted cosine for
        // y.
        return juce::Point<float>(cx + arc.radius * std::sin(angle), cy - arc.radius * std::cos(angle));
    };
    for (float scale : {1.0f, 1.5f}) {
        setWindowlessDisplayScale(scale);
        const juce::Image img = tavrix::guitest::snapshot(k, scale);
        // The scale is put back right after the snapshot, so it does not carry over into later
        // painting or other tests.
        setWindowlessDisplayScale(1.0f);
        tavrix::guitest::savePng(img, scale == 1.0f ? "knob" : "knob-1.5");
        // Points are given in the knob's own units and scaled here to pixels of the image.
        auto at = [&](juce::Point<float> p) { return img.getPixelAt(juce::roundToInt(p.x * scale), juce::roundToInt(p.y * scale)); };
        EXPECT_TRUE(near(at(onArc(juce::MathConstants<float>::pi * 1.5f)), juce::Colour(0xffe8f8fd))) << scale;
        EXPECT_TRUE(near(at(onArc(juce::MathConstants<float>::pi * 2.5f)), juce::Colour(0xff2a3038))) << scale;
        // The disc's edge between arc and rim is the dark body.
        EXPECT_TRUE(near(at({cx, cy + 48.0f}), juce::Colour(0xff0d1014), 16)) << scale;
        // Outside the disc the bevel's light shadow lies upper left.
        EXPECT_GT(at({70.0f, 70.0f}).getAlpha(), 0) << scale;
    }
    juce::Component parent;
    parent.setSize(232, 250);
    parent.addAndMakeVisible(k);
    // Disabling the parent again reaches the knob through isEnabled(). The arc must turn to the
    // grey checked below, and the track colour must be gone from the other side.
    parent.setEnabled(false);
    const juce::Image off = tavrix::guitest::snapshot(k);
    tavrix::guitest::savePng(off, "knob-disabled");
    EXPECT_TRUE(near(off.getPixelAt(juce::roundToInt(onArc(juce::MathConstants<float>::pi * 1.5f).x), juce::roundToInt(onArc(juce::MathConstants<float>::pi * 1.5f).y)),
                     juce::Colour(0xff343b44)));
    EXPECT_FALSE(near(off.getPixelAt(juce::roundToInt(onArc(juce::MathConstants<float>::pi * 2.5f).x), juce::roundToInt(onArc(juce::MathConstants<float>::pi * 2.5f).y)),
                      juce::Colour(0xff2a3038)))
        << "no track while disabled";
    parent.setEnabled(true);

    // While the timer runs the filmstrip replaces arc and text.
    ASSERT_NE(k.filmstrip(), nullptr);
    EXPECT_EQ(k.filmstrip()->frames.size(), 120u);
    // A running timer is what switches the painting to the filmstrip. The steps themselves are
    // made by calling timerCallback() by hand, so the test does not wait for the timer.
    k.startTimer(71);
    const juce::Image anim = tavrix::guitest::snapshot(k);
    tavrix::guitest::savePng(anim, "knob-filmstrip");
    EXPECT_FALSE(near(anim.getPixelAt(juce::roundToInt(onArc(juce::MathConstants<float>::pi * 1.5f).x), juce::roundToInt(onArc(juce::MathConstants<float>::pi * 1.5f).y)),
                      juce::Colour(0xffe8f8fd), 4));
    const int frame = k.filmstrip()->currentFrame;
    k.timerCallback();
    // The remainder covers a start on frame 119, where the next step goes back to 0.
    EXPECT_EQ(k.filmstrip()->currentFrame, (frame + 1) % 120);
    parent.setEnabled(false);
    k.timerCallback();
    EXPECT_EQ(k.filmstrip()->currentFrame, (frame + 1) % 120) << "no steps while disabled";
    k.stopTimer();
}

TEST(KnobRendering, KnobsStartTheirFilmstripsOutOfStep) {
    VxKnob a, b;
    ASSERT_NE(a.filmstrip(), nullptr);
    ASSERT_NE(b.filmstrip(), nullptr);
    // Adding 120 before the remainder keeps the result positive when the second knob has already
    // wrapped. With a at 100 and b at 20, it is (20 - 100 + 120) % 120 = 40.
    EXPECT_EQ((b.filmstrip()->currentFrame - a.filmstrip()->currentFrame + 120) % 120, 40);
    // Further knobs push the offset past the end of the strip, so the starting frame has to wrap
    // to stay below 120.
    for (int i = 0; i < 5; ++i) {
        VxKnob c;
        EXPECT_LT(c.filmstrip()->currentFrame, 120) << "always a valid frame";
    }
}

TEST(KnobRendering, ClipKnobAndMixSlider) {
    ClipKnob k;
    k.setSize(232, 250);
    k.setRange(0.0, 100.0, 0.0);
    k.setValue(70.0, juce::dontSendNotification);
    k.setColour(0x1000103, juce::Colour(0xffe8f8fd));
    const juce::Image img = tavrix::guitest::snapshot(k);
    tavrix::guitest::savePng(img, "clip-knob");
    const juce::Path curve = k.clipCurve();
    // The curve's flat top at s = 0.2 (point 10).
    juce::Path::Iterator it(curve);
    juce::Point<float> p;
    // The loop runs on to the end of the path, but p is set only once, at point 10.
    for (int n = 0; it.next(); ++n)
        if (n == 10)
            p = {it.x1, it.y1};
    EXPECT_TRUE(near(img.getPixelAt(juce::roundToInt(p.x), juce::roundToInt(p.y)), juce::Colour(0xffe8f8fd)));

    VxSlider s;
    s.setSize(322 + 132, 60 + 132);
    s.setRange(0.0, 100.0, 0.0);
    s.setValue(30.0, juce::dontSendNotification);
    s.textFromValueFunction = [](double v) { return formatPercent(v); };
    s.setColour(juce::Slider::thumbColourId, juce::Colour(0xff8d9ab2));
    for (float scale : {1.0f, 1.5f}) {
        setWindowlessDisplayScale(scale);
        const juce::Image si = tavrix::guitest::snapshot(s, scale);
        setWindowlessDisplayScale(1.0f);
        tavrix::guitest::savePng(si, scale == 1.0f ? "mix-slider" : "mix-slider-1.5");
        const juce::Rectangle<float> thumb = s.thumbBounds();
        // The thumb's gradient: near its left end (x ~ 120 of the track's 161 + 66) golden.
        const juce::Colour left = si.getPixelAt(juce::roundToInt((thumb.getX() + 4.0f) * scale), juce::roundToInt((66.0f + 30.0f) * scale));
        // Only the warm tone is checked, red above blue, and not an exact colour from the
        // gradient.
        EXPECT_GT(left.getRed(), left.getBlue()) << scale;
        // Track left of the thumb is the bevel's black.
        EXPECT_TRUE(near(si.getPixelAt(juce::roundToInt(90 * scale), juce::roundToInt(75 * scale)), juce::Colours::black, 12)) << scale;
    }

    // With the entry open the selected text sits on its highlight.
    s.mouseDoubleClick(mouse(s, {200, 90}, juce::ModifierKeys::leftButtonModifier, 2));
    ASSERT_TRUE(s.numberEdit().isOpen());
    EXPECT_EQ(s.numberEdit().text(), "30"); // the value's own text, number characters only
    const juce::Image editing = tavrix::guitest::snapshot(s);
    tavrix::guitest::savePng(editing, "mix-slider-editing");
    // Counts pixels close to the highlight colour instead of sampling one point, since the glyphs
    // cover part of the highlight and their exact shape should not matter.
    int highlighted = 0;
    for (int y = 0; y < editing.getHeight(); ++y)
        for (int x = 0; x < editing.getWidth(); ++x)
            highlighted += near(editing.getPixelAt(x, y), juce::Colour(0xff9fb0b3), 2) ? 1 : 0;
    EXPECT_GT(highlighted, 100);
    // Closes the entry before the slider that owns it goes out of scope.
    s.numberEdit().hide();
}
