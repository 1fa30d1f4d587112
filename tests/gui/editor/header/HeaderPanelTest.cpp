// The header panel over the real controller (the shipped parameters document, a temporary user
// preset folder): layout, undo and redo sent on release and enabled by the controller's
// history, the stacking of the two frames, Bypass and Unity bound both ways, the preset model
// forwarding, the browser refreshed by the preset host controls and showing the preset name,
// the dialog look-and-feel, and snapshots at zoom 1 and 1.5.
#include "gui/editor/header/HeaderPanel.h"

#include "plugin/controller/MpController.h"
#include "plugin/controller/ParameterHandles.h"
#include "plugin/state/ProcessorStateMgr.h"
#include "sdk/BundleInfo.h"
#include "sdk/HostControls.h"
#include "sdk/StringUtils.h"
#include "tests/plugin/ControllerTestSupport.h"
#include "tests/support/TestEnv.h"

#include "FakeGuiHost.h"
#include "GuiTestSupport.h"
#include "MouseEvents.h"
#include "tests/gui/editor/MessagePump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace tavrix;
using namespace tavrix::editor;
namespace fs = std::filesystem;
namespace tk = tavrix::toolkit;

namespace {

// One folder tree for the program: the bundle's user preset folder is decided once.
struct Folders {
    // Declared first because the environment values below are built from its path.
    test::TempDir root;
    test::ScopedEnv data{"XDG_DATA_HOME", (root.path() / "data").string()};
    test::ScopedEnv documents{"XDG_DOCUMENTS_DIR", (root.path() / "documents").string()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (root.path() / "config").string()};
    test::ScopedEnv home{"HOME", root.path().string()};
    fs::path user;
    // The environment must be set before the bundle is asked for its preset folder, since the
    // answer is kept for the whole program.
    Folders() {
        fs::create_directories(root.path() / "data");
        BundleInfo::instance()->setPresetFolder("Qor Audio", "Tavrix");
        user = fs::path(wideToUtf8(BundleInfo::instance()->getPresetFolder()));
    }
};
// The first call sets up the folders and the later ones return the same object, which lives until
// the program ends. All tests therefore share one user preset folder.
Folders& folders() {
    static Folders f;
    return f;
}

// The controller with a log of the host-control commands the editor sends it.
struct Controller : MpController {
    using MpController::MpController;
    // The command is logged first and then passed on, so undo and redo still take effect. The size
    // is checked before four bytes are copied, and data of another size is forwarded without being
    // logged.
    void handleHostControl(int32_t id, int32_t field, int64_t size, const void* data, int32_t voice) override {
        if (id == hostControlPatchCommands && size == 4) {
            int32_t v = 0;
            std::memcpy(&v, data, 4);
            commands.push_back(v);
        }
        MpController::handleHostControl(id, field, size, data, voice);
    }
    std::vector<int32_t> commands;
};

class Header : public ::testing::Test {
protected:
    // The shared preset folder is emptied before the controller is wired up, so presets saved by
    // an earlier test do not show in its list. The error code lets the removal pass when the
    // folder does not exist yet.
    Header() : controller(&stateManager) {
        std::error_code ec;
        fs::remove_all(folders().user, ec);
        const std::string document = BundleInfo::getResource(MpController::parametersDocumentName);
        plugintest::wireStateManager(stateManager, controller, document);
        controller.onProcessorConnected();
        controller.setPreset(*stateManager.getPreset());
    }
    // Takes the route of an edit made in the editor, so the change enters the undo history and
    // marks the program as modified. The undo and preset tests depend on both.
    void setCeiling(float v) {
        controller.setParameterFieldFromGui(plugintest::view(plugintest::raw(v)), ceilingHandle, gmpi::FieldValue, 0);
    }
    // Parameter values are raw bytes, so the float is copied out instead of being read through a
    // cast pointer.
    float ceiling() {
        float f = 0;
        std::memcpy(&f, controller.findParameter(ceilingHandle)->value0().data(), 4);
        return f;
    }
    bool flag(int id) {
        MpParameter* p = controller.existingHostControlParameter(id);
        return p && p->value0() == std::string(1, '\1');
    }
    int32_t program() {
        int32_t v = -1;
        std::memcpy(&v, controller.findHostControlParameter(hostControlProgram)->value0().data(), 4);
        return v;
    }

    // The controller's constructor takes this object's address, so it is declared first and
    // destroyed last.
    ProcessorStateMgrVst3 stateManager;
    Controller controller;
};

// The header as the editor shows it: design pixels, 40 high, 17 below the window's top.
struct Strip : juce::Component {
    // A unity handle of 0 builds the header without that button. The height of 74 leaves 17 pixels
    // above and below the 40 of the header, enough for the button frames, which reach 10 pixels
    // beyond it.
    Strip(IGuiHost2& host, int unity = unityHandle) : header(host, bypassHandle, unity) {
        setOpaque(true);
        addAndMakeVisible(header);
        header.setBounds(0, 17, 1050, 40);
        setSize(1050, 74);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
    HeaderPanel header;
};

// Calls the handlers directly, so the effect on the button is there on return without running the
// message loop.
void click(tk::nui::MouseTarget& t) {
    t.mouseDown(guitest::mouseEvent(t, 5, 5));
    t.mouseUp(guitest::mouseEvent(t, 5, 5));
}

// Compares channel by channel and ignores alpha. For c0c0c0 with a tolerance of 40, each channel
// may lie between 152 and 232, which allows for antialiased edges.
bool nearColour(juce::Colour got, std::uint32_t want, int tol = 12) {
    const juce::Colour w(want);
    return std::abs(got.getRed() - w.getRed()) <= tol && std::abs(got.getGreen() - w.getGreen()) <= tol &&
           std::abs(got.getBlue() - w.getBlue()) <= tol;
}

int childIndex(juce::Component& parent, juce::Component& child) { return parent.getIndexOfChildComponent(&child); }

// ---- Layout -------------------------------------------------------------------------------

TEST_F(Header, LayoutInDesignPixels) {
    folders();
    Strip s(controller);
    HeaderPanel& h = s.header;
    struct Case {
        const char* name;
        juce::Component* c;
        juce::Rectangle<int> bounds;
    };
    // The maker logo's component is its 48 by 36 box at (948, 1) grown by this inset on all four
    // sides. With an icon inset of 0 it would be (941, -6, 62, 50).
    const int i = 7 + h.makerLogo.iconInset;
    // The parts of a button derive from its mouse target: the frame is 12 pixels larger on each
    // side and the label 2. For Bypass at (844, 2, 67, 36) this gives a frame of (832, -10, 91,
    // 60). Undo ends at 177 + 44 = 221 and redo begins at 220, so the two overlap by one pixel.
    const Case cases[] = {
        {"browser", &h.browser, {358, 0, 257, 40}},
        {"bypass", &h.bypass.mouseTarget, {844, 2, 67, 36}},
        {"bypass frame", &h.bypass.frame, {832, -10, 91, 60}},
        {"bypass label", &h.bypass.label, {842, 0, 71, 40}},
        {"unity", &h.unity->mouseTarget, {768, 2, 67, 36}},
        {"logo", &h.logo, {29, 2, 116, 36}},
        {"maker logo", &h.makerLogo, {948 - i, 1 - i, 48 + 2 * i, 36 + 2 * i}},
        {"tooltip switch", &h.tooltipSwitch.mouseTarget, {680, 2, 36, 36}},
        {"tooltip icon", &h.tooltipSwitch.icon, {678, 0, 40, 40}},
        {"undo", &h.undo.mouseTarget, {177, 2, 44, 36}},
        {"undo icon", &h.undo.icon, {175, 0, 48, 40}},
        {"redo", &h.redo.mouseTarget, {220, 2, 44, 36}},
        {"redo frame", &h.redo.frame, {208, -10, 68, 60}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.c->getBounds(), c.bounds) << c.name;
    EXPECT_TRUE(h.isLayoutDone());
    // Frames: corner 4, undo and redo one pair; the icon offsets.
    EXPECT_EQ(h.undo.frame.getCornerRadius(), 4.0f);
    // The sides that meet are flat, so the two frames look like one divided button.
    EXPECT_EQ(h.undo.frame.getFlatSides(), tk::nui::Rectangle::flatRight);
    EXPECT_EQ(h.redo.frame.getFlatSides(), tk::nui::Rectangle::flatLeft);
    EXPECT_EQ(h.undo.icon.verticalOffset, -1.0f);
    EXPECT_EQ(h.tooltipSwitch.icon.horizontalOffset, 0.5f);
    EXPECT_EQ(h.tooltipSwitch.icon.verticalOffset, 1.0f);
    // Painting order of a button: frame, content, mouse target on top.
    EXPECT_LT(childIndex(h, h.bypass.frame), childIndex(h, h.bypass.label));
    EXPECT_LT(childIndex(h, h.bypass.label), childIndex(h, h.bypass.mouseTarget));
    EXPECT_EQ(h.undo.mouseTarget.getTooltip(), "Undo / Redo History\nUndo or redo your edits.");
    EXPECT_EQ(h.redo.mouseTarget.getTooltip(), h.undo.mouseTarget.getTooltip());
    EXPECT_EQ(h.bypass.label.getText(), "Bypass");
    EXPECT_EQ(h.unity->label.getText(), "Unity");
    EXPECT_EQ(h.browser.findColour(juce::ComboBox::outlineColourId).getARGB(), 0xffc0c0c0u);
    // Compares addresses: the header must use its own look-and-feel object and not one inherited
    // from a parent.
    EXPECT_EQ(&h.getLookAndFeel(), &h.lookAndFeel);
    EXPECT_EQ(h.logo.layers.size(), 2u);
    // An empty path would draw nothing without an error, so these checks show that the artwork was
    // loaded.
    EXPECT_FALSE(h.makerLogo.path.isEmpty());
    EXPECT_FALSE(h.undo.icon.fittedPath().isEmpty());
    EXPECT_FALSE(h.tooltipSwitch.icon.fittedPath().isEmpty());
}

// ---- Undo and redo ------------------------------------------------------------------------

TEST_F(Header, UndoAndRedoFollowTheHistoryAndSendTheirCommandOnRelease) {
    folders();
    Strip s(controller);
    HeaderPanel& h = s.header;
    EXPECT_FALSE(h.undo.state.enabled);
    EXPECT_FALSE(h.redo.state.enabled);
    // The parts point to style objects shared across the header, so the address tells which state
    // is shown without comparing colours.
    EXPECT_EQ(h.undo.icon.stylePointer(), &h.disabledStyle);
    click(h.undo.mouseTarget); // disabled: nothing
    EXPECT_TRUE(controller.commands.empty());

    // The value from before the edit is kept, as undo has to bring back exactly this and not a
    // fixed default.
    const float original = ceiling();
    setCeiling(-3.0f);
    EXPECT_TRUE(h.undo.state.enabled);
    EXPECT_EQ(h.undo.icon.stylePointer(), &h.normalStyle);
    // Press and release are sent separately here to look at the state between them: the frame
    // already shows as active while no command has gone out.
    h.undo.mouseTarget.mouseDown(guitest::mouseEvent(h.undo.mouseTarget, 5, 5));
    EXPECT_TRUE(controller.commands.empty()); // nothing on the press
    EXPECT_EQ(h.undo.frame.stylePointer(), &h.activeStyle);
    h.undo.mouseTarget.mouseUp(guitest::mouseEvent(h.undo.mouseTarget, 5, 5));
    EXPECT_EQ(controller.commands, std::vector<int32_t>{HeaderPanel::undoCommand});
    // The controller is ticked by hand, as no message loop runs in this test. The restored value
    // and the new history flags are read after it.
    controller.timerCallback();
    EXPECT_FLOAT_EQ(ceiling(), original);
    EXPECT_TRUE(h.redo.state.enabled);
    EXPECT_FALSE(h.undo.state.enabled);

    click(h.redo.mouseTarget);
    EXPECT_EQ(controller.commands, (std::vector<int32_t>{HeaderPanel::undoCommand, HeaderPanel::redoCommand}));
    controller.timerCallback();
    EXPECT_FLOAT_EQ(ceiling(), -3.0f);
    EXPECT_TRUE(h.undo.state.enabled);
    EXPECT_FALSE(h.redo.state.enabled);
    EXPECT_FALSE(h.undo.state.on); // momentary
}

TEST_F(Header, HoverLightsTheFrameOfAnEnabledUndo) {
    folders();
    Strip s(controller);
    HeaderPanel& h = s.header;
    // An edit comes first because undo has to be enabled for its frame to react to the mouse.
    setCeiling(-2.0f);
    h.undo.mouseTarget.mouseEnter(guitest::mouseEvent(h.undo.mouseTarget, 5, 5));
    EXPECT_EQ(h.undo.frame.stylePointer(), &h.hoverStyle);
    // The position x = 90 lies outside the 44 pixel wide target.
    h.undo.mouseTarget.mouseExit(guitest::mouseEvent(h.undo.mouseTarget, 90, 5));
    EXPECT_EQ(h.undo.frame.stylePointer(), &h.normalStyle);
}

TEST_F(Header, TheOnlyEnabledFrameOfThePairComesToTheFrontAfter50Ms) {
    folders();
    Strip s(controller);
    HeaderPanel& h = s.header;
    // Two edits give the history three positions to visit: after them just undo is possible, after
    // one undo both directions are, and after a second undo just redo is.
    setCeiling(-3.0f);
    setCeiling(-5.0f);
    ASSERT_TRUE(h.undo.state.enabled && !h.redo.state.enabled);
    EXPECT_TRUE(h.isTimerRunning());
    EXPECT_EQ(h.getTimerInterval(), HeaderPanel::stackingDelayMs);
    // Called directly instead of waiting for the delay. The callback must also stop the timer,
    // which would otherwise keep repeating.
    h.timerCallback();
    EXPECT_FALSE(h.isTimerRunning()); // one shot
    // The last child is painted last. The lone enabled frame belongs there so that its whole
    // outline stays visible where the pair overlaps.
    EXPECT_EQ(childIndex(h, h.undo.frame), h.getNumChildComponents() - 1);

    // Both enabled: the stacking stays as it was.
    click(h.undo.mouseTarget);
    controller.timerCallback();
    ASSERT_TRUE(h.undo.state.enabled && h.redo.state.enabled);
    // Both positions are recorded, since neither frame may move when both buttons are enabled.
    const int undoBefore = childIndex(h, h.undo.frame), redoBefore = childIndex(h, h.redo.frame);
    h.timerCallback();
    EXPECT_EQ(childIndex(h, h.undo.frame), undoBefore);
    EXPECT_EQ(childIndex(h, h.redo.frame), redoBefore);

    // Only redo enabled: its frame comes in front of the undo frame.
    click(h.undo.mouseTarget);
    controller.timerCallback();
    ASSERT_TRUE(!h.undo.state.enabled && h.redo.state.enabled);
    h.timerCallback();
    EXPECT_GT(childIndex(h, h.redo.frame), childIndex(h, h.undo.frame));
    EXPECT_EQ(childIndex(h, h.redo.frame), h.getNumChildComponents() - 1);
}

TEST_F(Header, BeforeTheFirstLayoutTheHistoryStartsNoTimer) {
    folders();
    setCeiling(-3.0f); // CanUndo true before the header exists
    // The header is built without the strip, whose constructor would set its bounds and so cause
    // the first layout.
    HeaderPanel h(controller, bypassHandle, unityHandle);
    EXPECT_TRUE(h.undo.state.enabled);
    EXPECT_FALSE(h.isLayoutDone());
    EXPECT_FALSE(h.isTimerRunning());
    // The first layout makes up for the history change that came before it and starts the stacking
    // delay.
    h.setBounds(0, 0, 1050, 40);
    EXPECT_TRUE(h.isTimerRunning());
}

// ---- Bypass and Unity -----------------------------------------------------------------------

TEST_F(Header, BypassAndUnityWriteTheirParameterAndFollowIt) {
    folders();
    Strip s(controller);
    HeaderPanel& h = s.header;
    // Reads the stored bytes, whose length differs by parameter: one byte for Bypass, four for
    // Unity.
    auto value0 = [&](int handle) { return controller.findParameter(handle)->value0(); };
    click(h.bypass.mouseTarget);
    EXPECT_EQ(value0(bypassHandle), std::string(1, '\1'));
    EXPECT_TRUE(h.bypass.state.on);
    EXPECT_EQ(h.bypass.label.stylePointer(), &h.activeStyle);
    click(h.bypass.mouseTarget);
    EXPECT_EQ(value0(bypassHandle), std::string(1, '\0'));
    EXPECT_EQ(h.bypass.label.stylePointer(), &h.normalStyle);

    click(h.unity->mouseTarget);
    EXPECT_EQ(value0(unityHandle), plugintest::raw(int32_t(1)));
    EXPECT_EQ(h.unity->label.stylePointer(), &h.unityStyle);
    // Unity lights its label in a colour of its own, while Bypass uses the common active style.
    EXPECT_EQ(h.unityStyle.colour(), 0xfffa001du);

    // From the host: the buttons follow without writing back.
    const int32_t off = 0;
    // At this point Unity is on and Bypass is off, so both writes are real changes that the
    // buttons have to follow.
    controller.setParameterFieldFromGui(RawView{&off, 4}, unityHandle, gmpi::FieldValue, 0);
    EXPECT_FALSE(h.unity->state.on);
    const char on = 1;
    controller.setParameterFieldFromGui(RawView{&on, 1}, bypassHandle, gmpi::FieldValue, 0);
    EXPECT_TRUE(h.bypass.state.on);
}

// Against the fake controller, which logs every write.
struct FakeHost : guitest::FakeGuiHost {
    // Registers just the two parameters the header is given handles for, both off.
    FakeHost() {
        addBool(bypassHandle, false);
        addInt(unityHandle, u"OFF,ON", 0);
    }
};

TEST(HeaderWrites, BypassWritesOnlyTheNormalisedFieldAndAnIntBypassIsFollowed) {
    FakeHost host;
    {
        // The inner scope destroys this header before the Bypass parameter is replaced below, so
        // no header is bound to the old one at that moment.
        Strip s(host);
        EXPECT_TRUE(host.writes.empty()); // opening writes nothing
        click(s.header.bypass.mouseTarget);
        click(s.header.bypass.mouseTarget);
        const std::vector<guitest::FakeGuiHost::Write> expected = {
            {bypassHandle, gmpi::FieldNormalized, guitest::bytesOf(1.0f)},
            {bypassHandle, gmpi::FieldNormalized, guitest::bytesOf(0.0f)}};
        // Comparing the whole log shows that each click makes one write, and that nothing goes to
        // the plain value field.
        EXPECT_EQ(host.writes, expected);
        click(s.header.unity->mouseTarget);
        // Unity, in contrast, writes its plain value as a 32-bit integer.
        EXPECT_EQ(host.writes.back(),
                  (guitest::FakeGuiHost::Write{unityHandle, gmpi::FieldValue, guitest::bytesOf(int32_t(1))}));
    }
    host.addInt(bypassHandle, u"OFF,ON", 0);
    Strip s(host);
    // Any value other than zero counts as on, including 2, which lies outside the two listed
    // choices. The zeros between make each step a change.
    for (int32_t v : {2, 0, 1, 0}) {
        host.setFromEngine(bypassHandle, guitest::bytesOf(v));
        EXPECT_EQ(s.header.bypass.state.on, v != 0) << v;
    }
}

TEST(HeaderWrites, WithoutAUnityHandleThereIsNoUnityButton) {
    FakeHost host;
    Strip s(host, 0);
    // A handle of 0 must remove the button completely: no component, no request for its value, and
    // nothing painted in its place.
    EXPECT_FALSE(s.header.hasUnityButton());
    for (const auto& [handle, field] : host.initialRequests)
        EXPECT_NE(handle, unityHandle);
    const juce::Image img = guitest::snapshot(s, 1.0f);
    // Samples every third pixel of the place the button would take, x from 768 up to 768 + 67 =
    // 835, with y shifted by the 17 pixels above the header.
    for (int x = 768; x < 835; x += 3)
        for (int y = 17 + 2; y < 17 + 38; y += 3)
            EXPECT_EQ(img.getPixelAt(x, y).getARGB(), 0xff000000u) << x << "," << y;
    // Without a controller the preset model is empty and ignores selections.
    EXPECT_EQ(s.header.getPresetCount(), 0);
    s.header.selectPreset(0);
    EXPECT_TRUE(host.writes.empty());
}

// ---- Preset model and browser -----------------------------------------------------------------

TEST_F(Header, PresetModelForwardsToTheController) {
    folders();
    Strip s(controller);
    HeaderPanel& h = s.header;
    const int count = h.getPresetCount();
    EXPECT_EQ(count, static_cast<int>(controller.presets().size()));
    EXPECT_EQ(h.getCurrentIndex(), program());
    EXPECT_EQ(h.getPresetInfo(program()).name, "Full Reset");
    EXPECT_FALSE(h.isProgramModified());
    setCeiling(-4.0f);
    EXPECT_TRUE(h.isProgramModified());

    // Out-of-range selections write nothing.
    const int before = program();
    // The count is one past the last valid index and -1 is one before the first, so both ends of
    // the range are covered.
    h.selectPreset(count);
    h.selectPreset(-1);
    // The tick gives a wrongly accepted selection the chance to take effect before the program
    // number is compared.
    controller.timerCallback();
    EXPECT_EQ(program(), before);

    // The preset is looked up by name because its index depends on the list. It stays -1 if the
    // name is missing, and the assertion then ends the test before it is used.
    int fast = -1;
    for (int i = 0; i < count; ++i)
        if (h.getPresetInfo(i).name == "Fast Limiter")
            fast = i;
    ASSERT_GE(fast, 0);
    h.selectPreset(fast);
    controller.timerCallback();
    EXPECT_EQ(program(), fast);
    // Loading a preset clears the modified flag that the ceiling edit had set.
    EXPECT_FALSE(h.isProgramModified());

    const auto missing = h.presetExists("No Such Preset");
    EXPECT_FALSE(missing.found);
    const auto factory = h.presetExists("Fast Limiter");
    EXPECT_TRUE(factory.found);
    EXPECT_TRUE(factory.isFactory);
    EXPECT_TRUE(h.saveUserPreset("My Master"));
    EXPECT_TRUE(fs::exists(folders().user / "My Master.xmlpreset"));
    // Saving makes the new preset the current one, which the delete below relies on when it passes
    // the current index.
    EXPECT_EQ(h.getPresetInfo(h.getCurrentIndex()).name, "My Master");
    EXPECT_TRUE(h.deletePreset(h.getCurrentIndex()));
    EXPECT_FALSE(fs::exists(folders().user / "My Master.xmlpreset"));
}

TEST_F(Header, PresetHostControlsRefreshTheBrowserWhichShowsThePresetName) {
    folders();
    Strip s(controller);
    HeaderPanel& h = s.header;
    ASSERT_TRUE(h.browser.isTimerRunning()); // the initial values asked for a refresh
    EXPECT_EQ(h.browser.getTimerInterval(), PresetUi::refreshDelayMs);
    // Running the callback by hand also ends the pending refresh, so a timer found running later
    // must come from a new change.
    h.browser.timerCallback();
    EXPECT_EQ(h.browser.comboBox().getText(), "Full Reset");

    // A change of the modified flag, of Program and of the list each ask for one refresh.
    setCeiling(-2.5f);
    // The edit changes no name; the modified flag alone has to ask for the refresh.
    EXPECT_TRUE(h.browser.isTimerRunning());
    h.browser.timerCallback();
    int fast = -1;
    for (int i = 0; i < h.getPresetCount(); ++i)
        if (h.getPresetInfo(i).name == "Fast Limiter")
            fast = i;
    h.selectPreset(fast);
    // The selection takes effect on the controller's tick, and the refresh is asked for after
    // that.
    controller.timerCallback();
    EXPECT_TRUE(h.browser.isTimerRunning());
    h.browser.timerCallback();
    EXPECT_EQ(h.browser.comboBox().getText(), "Fast Limiter");
    controller.refreshNameLists();
    ASSERT_TRUE(h.saveUserPreset("Loud Master"));
    EXPECT_TRUE(h.browser.isTimerRunning());
    h.browser.timerCallback();
    EXPECT_EQ(h.browser.comboBox().getText(), "Loud Master");
    ASSERT_TRUE(h.deletePreset(h.getCurrentIndex()));
}

// Counts the browser's refreshes (each one reads the list size from the model).
struct CountingHeader : HeaderPanel {
    using HeaderPanel::HeaderPanel;
    // Still returns the real count, so the browser builds its usual menu while being counted.
    int getPresetCount() override {
        ++countCalls;
        return HeaderPanel::getPresetCount();
    }
    int countCalls = 0;
};

// Runs the message loop until the browser's refresh has run (at most 2 s, for a loaded machine).
void waitForRefresh(HeaderPanel& h) {
    for (int i = 0; i < 100 && h.browser.isTimerRunning(); ++i)
        guitest::pumpMessages(20);
}

TEST_F(Header, SeveralPresetChangesWithin100MsGiveOneRefresh) {
    folders();
    CountingHeader h(controller, bypassHandle, unityHandle);
    h.setBounds(0, 0, 1050, 40);
    waitForRefresh(h); // the refresh the initial values asked for
    // A baseline of at least one proves that the counter sees the browser's refreshes; with a
    // counter that stayed at zero, the later difference would mean nothing.
    const int before = h.countCalls;
    EXPECT_GE(before, 1);
    // No messages are pumped between the three changes, so the refresh timer cannot fire until all
    // of them have been made.
    setCeiling(-2.0f);                          // ProgramModified
    controller.refreshNameLists();              // ProgramNamesList
    const int32_t none = -1;                    // Program (an index that loads nothing)
    controller.setParameterFieldFromGui(RawView{&none, 4}, controller.findHostControlParameter(hostControlProgram)->handle,
                                        gmpi::FieldValue, 0);
    EXPECT_TRUE(h.browser.isTimerRunning());
    waitForRefresh(h);
    EXPECT_FALSE(h.browser.isTimerRunning());
    EXPECT_EQ(h.countCalls - before, 1);
}

TEST_F(Header, SteppingThroughTheBrowserSelectsTheNextPreset) {
    folders();
    Strip s(controller);
    HeaderPanel& h = s.header;
    // Fills the combo box first, since a step needs a list and a current entry to start from.
    h.browser.timerCallback();
    const int first = program();
    // The step passes through four stages: the combo box changes, the message loop reports it, the
    // controller's tick loads the preset, and the refresh shows the name.
    h.browser.step(+1);
    // The combo's notification is asynchronous: let the message loop deliver it.
    guitest::pumpMessages(50);
    controller.timerCallback();
    EXPECT_NE(program(), first);
    h.browser.timerCallback();
    EXPECT_EQ(h.browser.comboBox().getText(), juce::String(h.getPresetInfo(program()).name));
}

// ---- Look-and-feel ----------------------------------------------------------------------------

TEST(HeaderLookAndFeel, DialogButtonFillsOutlinesAndFont) {
    HeaderPanelLookAndFeel lf;
    juce::TextButton b("OK");
    b.setLookAndFeel(&lf);
    const juce::Colour bg(0xff4080c0);
    struct Case {
        bool toggled, enabled, highlighted, down;
        juce::Colour fill;
    };
    // Highlighting shows just on a toggled button: the same hover gives 0 when off and 0.07 when
    // on. Pressing gives 0.07 or 0.12, where 0.07 of an alpha of 255 is about 18. A disabled
    // button ignores both and gets an opaque dark grey moved a tenth of the way to the background
    // colour.
    const Case cases[] = {
        {false, true, false, false, bg.withMultipliedAlpha(0.0f)},
        {false, true, true, false, bg.withMultipliedAlpha(0.0f)},
        {false, true, false, true, bg.withMultipliedAlpha(0.07f)},
        {true, true, true, false, bg.withMultipliedAlpha(0.07f)},
        {true, true, true, true, bg.withMultipliedAlpha(0.12f)},
        {true, true, false, false, bg.withMultipliedAlpha(0.0f)},
        {false, false, true, true, juce::Colour(0xff1a1a1a).interpolatedWith(bg, 0.1f)},
    };
    for (const Case& c : cases) {
        b.setToggleState(c.toggled, juce::dontSendNotification);
        b.setEnabled(c.enabled);
        EXPECT_EQ(HeaderPanelLookAndFeel::fillFor(b, bg, c.highlighted, c.down).getARGB(), c.fill.getARGB())
            << c.toggled << c.enabled << c.highlighted << c.down;
    }
    EXPECT_EQ(lf.findColour(juce::TextButton::textColourOnId).getARGB(), 0xffe4f7fdu);
    EXPECT_EQ(lf.findColour(juce::TextButton::textColourOffId).getARGB(), 0xffc0c0c0u);
    // Buttons 10 and 80 pixels high get the same font, so the text size does not follow the
    // button's height.
    EXPECT_FLOAT_EQ(lf.getTextButtonFont(b, 10).getHeight(), tk::boldFont(lf, 9.0f).getHeight());
    EXPECT_FLOAT_EQ(lf.getTextButtonFont(b, 80).getHeight(), tk::boldFont(lf, 9.0f).getHeight());

    // Drawn: the outline in the off colour, lit when down; square corners on a connected side.
    b.setEnabled(true);
    b.setToggleState(false, juce::dontSendNotification);
    b.setBounds(0, 0, 120, 40);
    b.setConnectedEdges(juce::Button::ConnectedOnRight);
    const juce::Image img = guitest::snapshot(b, 1.0f);
    guitest::savePng(img, "header-dialog-button");
    EXPECT_TRUE(nearColour(img.getPixelAt(60, 1), 0xffc0c0c0, 30)); // top edge on the 1-pixel inset
    // In an image 120 pixels wide, x = 118 is as far from the right edge as x = 1 is from the
    // left. The outline passes through the square corner but cuts inside the rounded one.
    EXPECT_TRUE(nearColour(img.getPixelAt(118, 1), 0xffc0c0c0, 40)); // square top-right corner
    EXPECT_FALSE(nearColour(img.getPixelAt(1, 1), 0xffc0c0c0, 40));  // rounded top-left corner
    // The button must not keep pointing to the local look-and-feel when that is destroyed.
    b.setLookAndFeel(nullptr);
}

// ---- Snapshots ----------------------------------------------------------------------------------

// The header at zoom 1 and 1.5 over the window's black, with undo available, Bypass on and the
// browser showing the current preset; saved for a person to look at.
TEST_F(Header, Snapshots) {
    folders();
    Strip s(controller);
    HeaderPanel& h = s.header;
    setCeiling(-1.0f);
    click(h.bypass.mouseTarget);
    // The pending refresh and the pending restacking are run by hand, so the pictures show the
    // settled header.
    h.browser.timerCallback();
    h.timerCallback();
    for (float zoom : {1.0f, 1.5f}) {
        const juce::Image img = guitest::snapshot(s, zoom);
        guitest::savePng(img, zoom == 1.0f ? "header-100" : "header-150");
        // Takes design pixels and returns the colour at the matching image pixel. At zoom 1.5 the
        // point (877, 19.5) becomes 1315.5 and 29.25, so pixel (1315, 29) is read.
        const auto at = [&](float x, float y) {
            return img.getPixelAt(juce::roundToInt(std::floor(x * zoom)), juce::roundToInt(std::floor(y * zoom)));
        };
        // Outlines: Bypass lit (e4f7fd), the tooltip switch grey (c0c0c0), the browser's frame grey.
        EXPECT_TRUE(nearColour(at(877.0f, 17 + 2.5f), 0xffe4f7fd, 40)) << at(877.0f, 19.5f).toDisplayString(true);
        EXPECT_TRUE(nearColour(at(698.0f, 17 + 2.5f), 0xffc0c0c0, 40)) << at(698.0f, 19.5f).toDisplayString(true);
        EXPECT_TRUE(nearColour(at(486.0f, 17 + 2.5f), 0xffc0c0c0, 40)) << at(486.0f, 19.5f).toDisplayString(true);
        // The window's black around it.
        EXPECT_EQ(at(5.0f, 5.0f).getARGB(), 0xff000000u);
    }
}

} // namespace
