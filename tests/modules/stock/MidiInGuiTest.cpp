// "MIDI In", editor side: the view's size and layout, the lamp it paints (colours in linear
// light), the "Activity" pin lighting it and the 10 ms timer darkening it again, the references
// it takes from its host and its registration as the id's GUI factory.
#include "modules/stock/MidiInGui.h"

#include "sdk/EngineTimers.h"
#include "sdk/ModuleInfo.h"
#include "sdk/SrgbTable.h"
#include "tests/modules/stock/StockTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using gmpi::drawing::Color;
using gmpi::drawing::Ellipse;
using gmpi::drawing::Rect;
using gmpi::drawing::Size;

// The editor around the module: the GUI host and the graphics host in one object, counting
// references and repaint requests.
class FakeHost final : public gmpi::IMpUserInterfaceHost2, public gmpi::IMpGraphicsHost {
public:
    // With hasGraphicsHost false the same object refuses the graphics host id, so it stands for an
    // editor that offers the GUI host alone.
    explicit FakeHost(bool hasGraphicsHost = true) : hasGraphicsHost_(hasGraphicsHost) {}
    int32_t queryInterface(const gmpi::MpGuid& iid, void** r) override {
        *r = nullptr;
        // The two interfaces are separate bases of this object, so each id needs its own cast
        // before the pointer goes into a void*; a bare "this" would give the caller the wrong base
        // address.
        if (gmpi::sameGuid(iid, gmpi::MP_IID_UI_HOST2))
            *r = static_cast<gmpi::IMpUserInterfaceHost2*>(this);
        else if (hasGraphicsHost_ && gmpi::sameGuid(iid, gmpi::MP_IID_GRAPHICS_HOST))
            *r = static_cast<gmpi::IMpGraphicsHost*>(this);
        if (!*r)
            return gmpi::MP_NOSUPPORT;
        // A granted query counts as one reference, so the module owes one release() for each
        // interface it obtained. The tests check this debt by expecting refs to be 0 at the end.
        ++refs;
        return gmpi::MP_OK;
    }
    int32_t addRef() override { return ++refs; }
    // Reaching zero deletes nothing: the host lives in the fixture or on the stack, and the count
    // is there only to be compared.
    int32_t release() override { return --refs; }
    int32_t pinTransmit(int32_t, int32_t, const void*, int32_t) override { return 0; }
    void invalidateRect(const Rect* rect) override {
        ++invalidations;
        // A single request with a rectangle turns this false for good, so one check at the end of
        // a test covers the requests before it.
        wholeView = wholeView && rect == nullptr;
    }

    int32_t refs = 0;
    int invalidations = 0;
    bool wholeView = true;

private:
    bool hasGraphicsHost_;
};

// One drawing call as the context saw it, with the brush's colour at that moment.
struct DrawCall {
    std::string what; // "brush", "outline", "fill"
    Color color;
    Ellipse ellipse;
    float width = 0.0f;
};

// Starts with one reference, owned by whoever asked for the brush, and deletes itself when the
// last one goes. It holds a reference to the context's counter, so the context must outlive its
// brushes.
class FakeBrush final : public gmpi::IMpSolidColorBrush {
public:
    FakeBrush(const Color& c, int& live) : color_(c), live_(live) { ++live_; }
    int32_t queryInterface(const gmpi::MpGuid&, void** r) override {
        *r = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    int32_t addRef() override { return ++refs_; }
    int32_t release() override {
        // The count is copied first because refs_ is gone after "delete this" and the result must
        // still be returned.
        const int32_t left = --refs_;
        if (left == 0) {
            --live_;
            delete this;
        }
        return left;
    }
    void setColor(const Color& c) override { color_ = c; }
    Color getColor() const override { return color_; }

private:
    // Private, so a brush can only end through release() and liveBrushes cannot miss one.
    ~FakeBrush() = default;
    Color color_;
    int& live_;
    int32_t refs_ = 1;
};

// A drawing context and its factory; counts the references and brushes still held.
class FakeContext final : public gmpi::IMpDeviceContext, public gmpi::IMpDrawingFactory {
public:
    int32_t queryInterface(const gmpi::MpGuid& iid, void** r) override {
        *r = nullptr;
        if (!gmpi::sameGuid(iid, gmpi::MP_IID_DRAWING_FACTORY))
            return gmpi::MP_NOSUPPORT;
        *r = static_cast<gmpi::IMpDrawingFactory*>(this);
        ++refs;
        return gmpi::MP_OK;
    }
    int32_t addRef() override { return ++refs; }
    int32_t release() override { return --refs; }
    int32_t getFactory(gmpi::IMpDrawingFactory** factory) override {
        *factory = static_cast<gmpi::IMpDrawingFactory*>(this);
        ++refs;
        return gmpi::MP_OK;
    }
    // The attempt is recorded even when it is refused, so a failed render still leaves one "brush"
    // entry. The new brush's first reference passes to the caller.
    int32_t createSolidColorBrush(const Color& c, gmpi::IMpSolidColorBrush** brush) override {
        *brush = failBrushes ? nullptr : new FakeBrush(c, liveBrushes);
        calls.push_back({"brush", c, {}, 0.0f});
        return *brush ? gmpi::MP_OK : gmpi::MP_FAIL;
    }
    void drawEllipse(const Ellipse& e, gmpi::IMpSolidColorBrush* brush, float width) override {
        // The colour is read at the moment of drawing, so one brush recoloured between outline and
        // fill still shows up as two different colours.
        calls.push_back({"outline", brush->getColor(), e, width});
    }
    void fillEllipse(const Ellipse& e, gmpi::IMpSolidColorBrush* brush) override {
        calls.push_back({"fill", brush->getColor(), e, 0.0f});
    }

    std::vector<DrawCall> calls;
    int32_t refs = 0;
    int liveBrushes = 0;
    bool failBrushes = false;
};

void expectColor(const Color& c, float r, float g, float b) {
    EXPECT_FLOAT_EQ(c.r, r);
    EXPECT_FLOAT_EQ(c.g, g);
    EXPECT_FLOAT_EQ(c.b, b);
    EXPECT_FLOAT_EQ(c.a, 1.0f);
}

// Linear-light values of the sRGB codes the lamp uses.
constexpr float grey128 = 0.21586050f;
// From the sRGB curve: ((105 / 255 + 0.055) / 1.055) ^ 2.4 is about 0.1413.
constexpr float grey105 = 0.14126329f;

class MidiInGuiTest : public ::testing::Test {
protected:
    // The manual backend goes in before anything can start a timer, so time moves only when a test
    // advances it.
    void SetUp() override {
        setTimerBackend(&backend);
        ASSERT_EQ(gui->setHost(static_cast<gmpi::IMpUserInterfaceHost2*>(&host)), gmpi::MP_OK);
    }
    // The module goes first, while the backend and the host it refers to are still in place; only
    // then is the backend detached. The reset leaves gui empty, so the member's own destructor has
    // nothing more to release.
    void TearDown() override {
        gui.reset();
        setTimerBackend(nullptr);
    }

    // The host's way of passing an "Activity" value: store, then notify.
    void activity(int32_t count) {
        ASSERT_EQ(gui->setPin(MidiInGui::activityPinId, 0, 4, &count), gmpi::MP_OK);
        ASSERT_EQ(gui->notifyPin(MidiInGui::activityPinId, 0), gmpi::MP_OK);
    }
    // Advances by whole periods in one step: tick(9) is 90 ms and brings nine timer calls.
    void tick(int n = 1) { backend.advance(int64_t{MidiInGui::timerPeriodMs} * n); }
    // A group may be absent or present without clients; both mean that no timer runs for this
    // period.
    static bool timerRunning() {
        const TimerGroup* g = getTimerList()->findGroup(MidiInGui::timerPeriodMs);
        return g && !g->clients.empty();
    }
    // The fill colour the module paints now.
    Color fillColour() {
        // Each call paints into a fresh context, so the last of the three recorded calls is this
        // paint's fill. The empty check keeps back() from being called on an empty vector when the
        // render failed.
        FakeContext context;
        EXPECT_EQ(gui->render(&context), gmpi::MP_OK);
        EXPECT_EQ(context.calls.size(), 3u);
        return context.calls.empty() ? Color{} : context.calls.back().color;
    }

    // The module is reference counted, so the pointer releases it instead of deleting it. A result
    // of 0 also proves that the fixture held the last reference.
    struct Releaser {
        void operator()(MidiInGui* m) const { EXPECT_EQ(m->release(), 0); }
    };

    // The order matters: members are destroyed in reverse, so gui, declared last, goes before the
    // host and the backend it uses.
    ManualTimerBackend backend;
    FakeHost host;
    std::unique_ptr<MidiInGui, Releaser> gui{new MidiInGui};
};

TEST_F(MidiInGuiTest, AsksForEightByFourteenWhateverIsAvailable) {
    for (const Size available : {Size{0.0f, 0.0f}, Size{8.0f, 14.0f}, Size{500.0f, 3.0f}}) {
        // The -1 values cannot be mistaken for an answer, so the checks prove that measure() wrote
        // both fields.
        Size desired{-1.0f, -1.0f};
        EXPECT_EQ(gui->measure(available, &desired), gmpi::MP_OK);
        EXPECT_EQ(desired.width, 8.0f);
        EXPECT_EQ(desired.height, 14.0f);
    }
    EXPECT_EQ(gui->measure({}, nullptr), gmpi::MP_FAIL);
}

TEST_F(MidiInGuiTest, ArrangeKeepsTheRectangleAndRepaintsOnlyWhenItChanged) {
    struct Case {
        const char* note;
        Rect rect;
        int repaints; // requests after this call, counted from the start
    };
    // After the repeated first place, each changed row moves a single edge from the row before, so
    // a comparison that left out one edge would miss its repaint here.
    const Case cases[] = {
        {"first place", {10, 20, 18, 34}, 1},
        {"the same again", {10, 20, 18, 34}, 1},
        {"left moves", {11, 20, 18, 34}, 2},
        {"top moves", {11, 21, 18, 34}, 3},
        {"right moves", {11, 21, 19, 34}, 4},
        {"bottom moves", {11, 21, 19, 35}, 5},
        {"unchanged once more", {11, 21, 19, 35}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(gui->arrange(c.rect), gmpi::MP_OK);
        EXPECT_EQ(host.invalidations, c.repaints);
        Rect kept;
        EXPECT_EQ(gui->getRect(&kept), gmpi::MP_OK);
        EXPECT_TRUE(kept == c.rect);
    }
    EXPECT_TRUE(host.wholeView);
    EXPECT_EQ(gui->getRect(nullptr), gmpi::MP_FAIL);
}

TEST_F(MidiInGuiTest, PaintsAGreyRimmedLampInTheMiddleGreenOnlyWhileLit) {
    gui->arrange({10, 20, 18, 34});
    // Dark comes first because the lamp starts unlit. No time is advanced after activity(1), so
    // the second pass is sure to paint it lit.
    for (const bool lit : {false, true}) {
        SCOPED_TRACE(lit ? "lit" : "dark");
        if (lit)
            activity(1);
        FakeContext context;
        ASSERT_EQ(gui->render(&context), gmpi::MP_OK);
        ASSERT_EQ(context.calls.size(), 3u);
        EXPECT_EQ(context.calls[0].what, "brush");
        expectColor(context.calls[0].color, grey128, grey128, grey128);
        const DrawCall& rim = context.calls[1];
        EXPECT_EQ(rim.what, "outline");
        expectColor(rim.color, grey128, grey128, grey128);
        EXPECT_EQ(rim.width, 1.0f);
        const DrawCall& fill = context.calls[2];
        EXPECT_EQ(fill.what, "fill");
        if (lit)
            expectColor(fill.color, 0.0f, 1.0f, 0.0f);
        else
            expectColor(fill.color, grey105, grey105, grey105);
        for (const DrawCall* call : {&rim, &fill}) {
            // The centre of the arranged rectangle: (10 + 18) / 2 = 14 and (20 + 34) / 2 = 27. The
            // radius of 4.5 is half a unit more than half the width of 8.
            EXPECT_EQ(call->ellipse.point.x, 14.0f);
            EXPECT_EQ(call->ellipse.point.y, 27.0f);
            EXPECT_EQ(call->ellipse.radiusX, 4.5f);
            EXPECT_EQ(call->ellipse.radiusY, 4.5f);
        }
        EXPECT_EQ(context.liveBrushes, 0); // the brush and the factory are given back
        EXPECT_EQ(context.refs, 0);
    }
    // The colours come from the SDK's table.
    EXPECT_FLOAT_EQ(srgbToLinearTable[128], grey128);
    // Ties the constants above to the table, so a changed table entry fails here by name and not
    // just as a wrong lamp colour.
    EXPECT_FLOAT_EQ(srgbToLinearTable[105], grey105);
}

TEST_F(MidiInGuiTest, RenderWithoutContextOrBrushDrawsNothing) {
    EXPECT_EQ(gui->render(nullptr), gmpi::MP_FAIL);
    FakeContext context;
    context.failBrushes = true;
    EXPECT_EQ(gui->render(&context), gmpi::MP_FAIL);
    ASSERT_EQ(context.calls.size(), 1u); // the refused brush only
    // The factory reference must be given back on the failing path too.
    EXPECT_EQ(context.refs, 0);
}

TEST_F(MidiInGuiTest, ActivityLightsTheLampAndTheTimerDarkensItAfterTenTicks) {
    activity(1);
    EXPECT_EQ(host.invalidations, 1); // lights up
    // The count falls by one per tick: 10 at the start, 1 after nine ticks, 0 after ten, and -1
    // after the eleventh, which asks for the repaint and stops the timer.
    EXPECT_EQ(gui->countDown(), 10);
    EXPECT_TRUE(timerRunning());
    expectColor(fillColour(), 0.0f, 1.0f, 0.0f);

    tick(9);
    EXPECT_EQ(gui->countDown(), 1);
    expectColor(fillColour(), 0.0f, 1.0f, 0.0f);
    tick();
    EXPECT_EQ(gui->countDown(), 0); // painted dark from here, but no repaint asked yet
    expectColor(fillColour(), grey105, grey105, grey105);
    EXPECT_EQ(host.invalidations, 1);
    EXPECT_TRUE(timerRunning());

    // The eleventh tick, 110 ms after the activity.
    tick();
    EXPECT_EQ(gui->countDown(), -1);
    EXPECT_EQ(host.invalidations, 2); // goes dark
    EXPECT_FALSE(timerRunning());
    EXPECT_EQ(backend.runningCount(), 0u);

    tick(5); // nothing runs while dark
    EXPECT_EQ(gui->countDown(), -1);
    EXPECT_EQ(host.invalidations, 2);
}

TEST_F(MidiInGuiTest, FurtherActivityWhileLitRestartsTheCountDownWithoutRepainting) {
    activity(1);
    // 10 - 7 = 3 ticks remain, so the lamp is still lit when the next value comes.
    tick(7);
    EXPECT_EQ(gui->countDown(), 3);
    activity(2);
    EXPECT_EQ(gui->countDown(), 10);
    EXPECT_EQ(host.invalidations, 1);
    const TimerGroup* g = getTimerList()->findGroup(MidiInGui::timerPeriodMs);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->clients.size(), 1u); // one timer, not two
    // Seventeen ticks after the first activity, but only ten after the second, which is the one
    // that counts.
    tick(10);
    EXPECT_EQ(gui->countDown(), 0);
    tick();
    EXPECT_EQ(host.invalidations, 2);
    EXPECT_FALSE(timerRunning());

    // The count was back at -1, so this is a new lighting: it asks for the third repaint and
    // starts the timer again.
    activity(3); // lit again after going dark
    EXPECT_EQ(host.invalidations, 3);
    EXPECT_TRUE(timerRunning());
}

TEST_F(MidiInGuiTest, AnActivityCountBelowOneLeavesTheLampDark) {
    // Both values are stored and notified like any other, yet neither may start the count-down or
    // ask for a repaint.
    for (const int32_t count : {0, -4}) {
        activity(count);
        EXPECT_EQ(gui->countDown(), -1);
        EXPECT_FALSE(timerRunning());
    }
    EXPECT_EQ(host.invalidations, 0);
}

TEST_F(MidiInGuiTest, ALitModuleThatGoesStopsItsTimerAndGivesBackItsHost) {
    activity(1);
    EXPECT_GT(host.refs, 0);
    // Releases the module in mid count-down, with its timer still registered. The reset in
    // TearDown then finds an empty pointer.
    gui.reset();
    EXPECT_FALSE(timerRunning());
    EXPECT_EQ(backend.runningCount(), 0u);
    EXPECT_EQ(host.refs, 0);
    tick(3); // no tick reaches the freed module
}

TEST(MidiInGuiHost, WithoutGraphicsHostTheLampStillWorksButAsksForNoRepaint) {
    ManualTimerBackend backend;
    setTimerBackend(&backend);
    {
        FakeHost host(false);
        auto* gui = new MidiInGui;
        ASSERT_EQ(gui->setHost(static_cast<gmpi::IMpUserInterfaceHost2*>(&host)), gmpi::MP_OK);
        EXPECT_EQ(gui->getGraphicsHost(), nullptr);
        // The rectangle is new, which would normally ask for a repaint; here the module must cope
        // with having no graphics host to ask.
        gui->arrange({0, 0, 8, 14});
        const int32_t one = 1;
        gui->setPin(MidiInGui::activityPinId, 0, 4, &one);
        gui->notifyPin(MidiInGui::activityPinId, 0);
        EXPECT_EQ(gui->countDown(), 10);
        // Eleven periods of 10 ms in one step, enough to take the count from 10 to -1.
        backend.advance(110);
        EXPECT_EQ(gui->countDown(), -1);
        EXPECT_EQ(host.invalidations, 0);
        // The pointer is a plain one, so this release is what frees the module. It must come
        // before the check of host.refs, since the module gives back its host as it goes.
        EXPECT_EQ(gui->release(), 0);
        EXPECT_EQ(host.refs, 0);
    }
    setTimerBackend(nullptr);
}

TEST(MidiInGuiRegistration, TheIdMakesItsGuiSideWithTheGuiAndViewInterfaces) {
    gmpi::IMpUnknown* object = tavrix::test::stockRegistry().createInstance(moduleSubTypeGui, u"MIDI In");
    ASSERT_NE(object, nullptr);
    for (const gmpi::MpGuid& iid :
         {gmpi::MP_IID_GUI_PLUGIN2, gmpi::MP_IID_GUI_PLUGIN2B, gmpi::MP_IID_GRAPHICS_VIEW}) {
        void* view = nullptr;
        ASSERT_EQ(object->queryInterface(iid, &view), gmpi::MP_OK);
        ASSERT_NE(view, nullptr);
        // A successful query adds a reference; giving it back in each round keeps the object at
        // the single reference it was created with.
        static_cast<gmpi::IMpUnknown*>(view)->release();
    }
    void* graphics = nullptr;
    // The result is not checked again, because the loop above has already proved that this
    // interface is granted.
    object->queryInterface(gmpi::MP_IID_GRAPHICS_VIEW, &graphics);
    Size desired;
    EXPECT_EQ(static_cast<gmpi::IMpGraphics*>(graphics)->measure({}, &desired), gmpi::MP_OK);
    EXPECT_EQ(desired.width, 8.0f);
    static_cast<gmpi::IMpGraphics*>(graphics)->release();
    // Zero shows that the factory handed over exactly one reference and that the queries left none
    // behind.
    EXPECT_EQ(object->release(), 0);
}

} // namespace
