// The preset bar and its dialogs in a real window over the real controller, with the user preset
// folder in a temporary folder: saving, overwriting, stepping and deleting as a user does it,
// the dialogs' windows where they open, deletion that finds its preset again when the list
// changed underneath, failures that are shown and change nothing, and an editor that closes
// while a dialog is open. Screenshots of each step go to the build folder.
#include "GuiTestSupport.h"
#include "tests/gui/editor/browser/PresetTestSupport.h"
#include "gui/editor/browser/PresetUi.h"
#include "gui/editor/dialogs/PresetNameDialog.h"
#include "gui/editor/dialogs/PresetNameRules.h"
#include "gui/editor/dialogs/QorConfirmationDialog.h"
#include "gui/toolkit/QorLookAndFeel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using tavrix::editor::PresetNameDialog;
using tavrix::editor::PresetUi;
using tavrix::editor::QorConfirmationDialog;
using tavrix::guitest::ControllerRig;
using tavrix::guitest::pumpMessages;
using tavrix::guitest::RigModel;

// Clicks are delivered on a later turn of the message loop.
void click(juce::Button& button) {
    // The message loop is pumped after the trigger so that the button's handler has run when the
    // caller looks at the bar or a dialog.
    button.triggerClick();
    pumpMessages(10);
}

// Binary mode keeps the bytes exact, so two reads can be compared to tell whether a save rewrote
// the file. A file that cannot be opened gives an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The error-code overloads make a missing folder yield an empty list instead of an exception.
// Directory order is unspecified, so the names are sorted to compare with a fixed list.
std::vector<std::string> fileNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the header does for the bar: a refresh whenever Program, ProgramNamesList or
// Presets/ProgramModified changes.
struct RefreshClient : gmpi::api::IParameterObserver {
    // Not owned. While this is null, notifications are ignored; it must be null or point to a live
    // bar whenever the controller may notify.
    PresetUi* ui = nullptr;
    std::vector<int32_t> handles;
    // Offers no further interfaces. Together with the constant reference counts this leaves the
    // lifetime to the fixture, which holds the object as a plain member.
    int32_t queryInterface(const gmpi::MpGuid&, void** out) override {
        *out = nullptr;
        return -2;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t, int32_t, const void*) override {
        // Other fields of the watched parameters, and values of unwatched ones, cause no refresh.
        if (ui != nullptr && field == gmpi::FieldValue &&
            std::find(handles.begin(), handles.end(), handle) != handles.end())
            ui->requestRefresh();
        return 0;
    }
};

// The plug-in's window content: the host's wrapper (the top-level, which outlives the editor)
// holding an editor of design size with the bar where the header puts it.
struct Editor : juce::Component {
    RigModel& model;
    // Declared before the bar, so it is destroyed after the bar that draws with it.
    tavrix::toolkit::QorLookAndFeel lookAndFeel;
    PresetUi bar{model};
    explicit Editor(RigModel& m) : model(m) {
        lookAndFeel.setColour(juce::TextButton::textColourOnId, juce::Colour(0xffe4f7fd));
        lookAndFeel.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffc0c0c0));
        setLookAndFeel(&lookAndFeel);
        addAndMakeVisible(bar);
        bar.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xffc0c0c0));
        bar.setBounds(358, 0, 257, 40);
        setSize(1050, 560);
    }
    // The look-and-feel is a member and goes away before the Component base does, so the component
    // must let go of it first.
    ~Editor() override { setLookAndFeel(nullptr); }
    void paint(juce::Graphics& g) override {
        // The delete dialog's transparency check compares a pixel with this colour, so the two
        // must change together.
        g.fillAll(juce::Colour(0xff202329));
        g.setColour(juce::Colours::black);
        g.fillRect(0, 0, 1050, 40);
    }
};

struct Wrapper : juce::Component {
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
};

class PresetWindow : public ::testing::Test {
protected:
    PresetWindow() {
        wrapper.setSize(1050, 560);
        editor = std::make_unique<Editor>(model);
        wrapper.addAndMakeVisible(*editor);
        wrapper.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        wrapper.setVisible(true);
        // The client gets its bar and its complete handle list before it is registered, so no
        // notification can meet a half-built client.
        client.ui = &editor->bar;
        for (int32_t id : {-4, -3, -55})
            client.handles.push_back(rig.controller.handleForModuleParameter(-1, id));
        rig.controller.addGuiClient(&client);
        // Runs the bar's refresh at once instead of waiting for its timer, so a test starts with a
        // filled menu.
        editor->bar.timerCallback();
    }
    // The client is unregistered first because it holds a plain pointer to the bar. The last pump
    // delivers messages still queued while the controller and the model exist, as they are members
    // destroyed after this body.
    ~PresetWindow() override {
        rig.controller.removeGuiClient(&client);
        editor.reset();
        wrapper.removeFromDesktop();
        pumpMessages();
    }
    PresetUi& bar() { return editor->bar; }
    // Lets the async selection, the controller's tick and the bar's refresh happen.
    // Waits for the refresh that follows rather than for a fixed time, so a loaded machine
    // cannot outrun it.
    void settle() {
        // The tick sits between two pumps: the first lets a posted selection reach the controller,
        // the second delivers what the tick caused. A running bar timer means a refresh is
        // pending, so a stopped one means the bar shows the new state.
        pumpMessages(20);
        rig.tick();
        pumpMessages(20);
        EXPECT_TRUE(tavrix::guitest::pumpUntil([&] { return !bar().isTimerRunning(); }));
    }
    // Null while no dialog is open, which the tests use as the sign that one has closed.
    juce::ResizableWindow* window() { return bar().dialogWindow(); }
    // Null both without a window and when the window holds another kind of dialog, so a non-null
    // result also proves which dialog opened.
    template <class Dialog> Dialog* dialog() {
        return window() ? dynamic_cast<Dialog*>(window()->getContentComponent()) : nullptr;
    }
    // A name dialog must be open. The text field posts its change notification as a message, so
    // the pump has to run before the buttons' enabled states are read.
    void typeName(const juce::String& name) {
        dialog<PresetNameDialog>()->nameField().setText(name, true);
        pumpMessages(10);
    }
    // Section headers in menu order, which lets a test check that the user section stands above
    // the factory one.
    std::vector<std::string> headings() {
        std::vector<std::string> h;
        for (juce::PopupMenu::MenuItemIterator it(*bar().comboBox().getRootMenu()); it.next();)
            if (it.getItem().isSectionHeader)
                h.push_back(it.getItem().text.toStdString());
        return h;
    }
    // Walks the menu with a flag that each section header sets or clears. For "User Presets"
    // followed by "My Preset" it returns "My Preset". A heading that is missing, or has no item
    // before the next heading, gives an empty string.
    std::string firstItemUnder(const std::string& heading) {
        bool in = false;
        for (juce::PopupMenu::MenuItemIterator it(*bar().comboBox().getRootMenu()); it.next();) {
            const auto& item = it.getItem();
            if (item.isSectionHeader)
                in = item.text.toStdString() == heading;
            else if (in && !item.isSeparator)
                return item.text.toStdString();
        }
        return {};
    }
    // Dialogs and menus open as children of the wrapper, so a snapshot of the wrapper shows them
    // too.
    void shot(const std::string& name) {
        for (float scale : {1.0f, 1.5f})
            tavrix::guitest::savePng(wrapper.createComponentSnapshot(wrapper.getLocalBounds(), true, scale),
                                     name + (scale == 1.0f ? "_1.0" : "_1.5"));
    }
    // ASSERT macros need a function returning void, and a failure leaves this helper but not the
    // calling test. Callers therefore check the bar's text or the files afterwards.
    void saveAs(const juce::String& name, bool overwrite) {
        click(bar().saveButton());
        ASSERT_NE(dialog<PresetNameDialog>(), nullptr);
        typeName(name);
        juce::TextButton& button = overwrite ? dialog<PresetNameDialog>()->overwriteButton()
                                             : dialog<PresetNameDialog>()->saveNewButton();
        ASSERT_TRUE(button.isEnabled()) << name;
        // The button belongs to the dialog, which a successful save closes, so the reference must
        // not be used after this click.
        click(button);
        settle();
    }

    // The order matters: the model refers to the rig's controller, and the editor is a child of
    // the wrapper. Members are destroyed in reverse, so the users go before what they use.
    ControllerRig rig;
    RigModel model{rig.controller};
    RefreshClient client;
    Wrapper wrapper;
    std::unique_ptr<Editor> editor;
};

// One continuous session: each stage starts from the state the stage before it left, so steps
// cannot be reordered or removed singly.
TEST_F(PresetWindow, SaveOverwriteStepAndDeleteAsAUserDoes) {
    EXPECT_EQ(bar().comboBox().getText(), "Full Reset");
    // With no user presets the menu leaves out their heading altogether instead of showing an
    // empty section.
    EXPECT_EQ(headings(), std::vector<std::string>{"Factory Presets"});
    EXPECT_EQ(firstItemUnder("Factory Presets"), "Full Reset");
    EXPECT_FALSE(bar().deleteButton().isEnabled());
    shot("preset_flow_0_start");

    // Save: the dialog opens centred on the editor, on the current (factory) name.
    click(bar().saveButton());
    ASSERT_NE(window(), nullptr);
    // Centred in 1050 by 560: (1050 - 446) / 2 = 302 and (560 - 218) / 2 = 171.
    EXPECT_EQ(window()->getBounds(), juce::Rectangle<int>(302, 171, 446, 218));
    EXPECT_EQ(window()->getParentComponent(), &wrapper);
    EXPECT_TRUE(window()->isCurrentlyModal());
    EXPECT_FALSE(window()->isOpaque());
    EXPECT_EQ(window()->getBackgroundColour().getARGB(), 0x01000000u) << "see-through on any X server";
    auto* save = dialog<PresetNameDialog>();
    ASSERT_NE(save, nullptr);
    // The content leaves one pixel of the window free on each side: 446 - 2 = 444 and 218 - 2 =
    // 216.
    EXPECT_EQ(save->getBounds(), juce::Rectangle<int>(1, 1, 444, 216));
    EXPECT_EQ(save->nameField().getText(), "Full Reset");
    EXPECT_TRUE(save->nameField().hasKeyboardFocus(false)) << "typing goes into the name at once";
    EXPECT_EQ(save->nameField().getHighlightedText(), "Full Reset");
    // A factory name is taken, so it cannot be saved as new, and it cannot be overwritten either.
    // Both buttons stay off until the user types another name.
    EXPECT_FALSE(save->saveNewButton().isEnabled());
    EXPECT_FALSE(save->overwriteButton().isEnabled());
    // The name becomes the file name, so a path separator in it is refused, and the user is told
    // why.
    typeName("a/b");
    EXPECT_TRUE(save->errorLabel().isVisible());
    EXPECT_FALSE(save->saveNewButton().isEnabled());
    EXPECT_FALSE(save->overwriteButton().isEnabled());
    shot("preset_flow_1_bad_name");
    // This name holds no character a file name forbids, yet neither button accepts it.
    typeName("Init");
    EXPECT_FALSE(save->saveNewButton().isEnabled());
    EXPECT_FALSE(save->overwriteButton().isEnabled());
    typeName("My Preset");
    // For an acceptable name exactly one button is on: save-new while the name is free, overwrite
    // once a user preset has it.
    EXPECT_TRUE(save->saveNewButton().isEnabled());
    EXPECT_FALSE(save->overwriteButton().isEnabled());
    shot("preset_flow_2_save_dialog");
    // The save closes the dialog that this pointer refers to, so later steps look the dialog up
    // afresh.
    click(save->saveNewButton());
    settle();
    EXPECT_EQ(window(), nullptr) << "the dialog closed after the save";
    EXPECT_TRUE(fs::is_regular_file(rig.user() / "My Preset.xmlpreset"));
    EXPECT_EQ(bar().comboBox().getText(), "My Preset");
    EXPECT_EQ(headings(), (std::vector<std::string>{"User Presets", "Factory Presets"}));
    EXPECT_EQ(firstItemUnder("User Presets"), "My Preset");
    EXPECT_EQ(firstItemUnder("Factory Presets"), "Full Reset");
    EXPECT_TRUE(bar().deleteButton().isEnabled());

    // A knob turn marks the preset modified; overwriting saves it and clears the mark.
    const std::string before = readFile(rig.user() / "My Preset.xmlpreset");
    rig.turnCeiling(-3.0f);
    settle();
    EXPECT_EQ(bar().comboBox().getText(), "My Preset*");
    shot("preset_flow_3_modified");
    click(bar().saveButton());
    // The star is decoration of the bar; the dialog offers the plain name, otherwise overwriting
    // would address a different preset.
    EXPECT_EQ(dialog<PresetNameDialog>()->nameField().getText(), "My Preset");
    EXPECT_FALSE(dialog<PresetNameDialog>()->saveNewButton().isEnabled());
    EXPECT_TRUE(dialog<PresetNameDialog>()->overwriteButton().isEnabled());
    click(dialog<PresetNameDialog>()->overwriteButton());
    settle();
    EXPECT_EQ(bar().comboBox().getText(), "My Preset");
    EXPECT_NE(readFile(rig.user() / "My Preset.xmlpreset"), before);
    // Overwriting leaves a single file, with no second copy beside it.
    EXPECT_EQ(fileNames(rig.user()), std::vector<std::string>{"My Preset.xmlpreset"});

    // Step: next walks the controller's list (the user preset is first there), previous back.
    const int mine = rig.indexOf("My Preset");
    click(bar().nextButton());
    settle();
    EXPECT_EQ(model.getCurrentIndex(), mine + 1);
    EXPECT_EQ(bar().comboBox().getText().toStdString(), rig.controller.presets()[mine + 1].name);
    click(bar().previousButton());
    settle();
    EXPECT_EQ(model.getCurrentIndex(), mine);
    EXPECT_EQ(bar().comboBox().getText(), "My Preset");

    // The menu, opened inside the editor window.
    const int childrenBefore = wrapper.getNumChildComponents();
    bar().comboBox().showPopup();
    pumpMessages(100);
    EXPECT_EQ(wrapper.getNumChildComponents(), childrenBefore + 1) << "the menu opens inside the editor's window";
    EXPECT_FALSE(wrapper.getChildComponent(childrenBefore)->isOnDesktop());
    shot("preset_flow_4_menu");
    // The menu must be gone before the delete button is clicked, so the dismissal is given time to
    // finish.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages(100);

    // Delete: the question names the preset; keeping it changes nothing.
    click(bar().deleteButton());
    ASSERT_NE(dialog<QorConfirmationDialog>(), nullptr);
    // Centred across, (1050 - 440) / 2 = 305, but not down: the middle would be (560 - 160) / 2 =
    // 200, and the dialog sits 44 pixels higher.
    EXPECT_EQ(window()->getBounds(), juce::Rectangle<int>(305, 156, 440, 160));
    EXPECT_EQ(dialog<QorConfirmationDialog>()->title(), "Delete Preset?");
    EXPECT_EQ(dialog<QorConfirmationDialog>()->message(),
              "Are you sure you want to delete the following preset:\nMy Preset");
    EXPECT_EQ(dialog<QorConfirmationDialog>()->cancelButton().getButtonText(), "Keep Preset");
    EXPECT_EQ(dialog<QorConfirmationDialog>()->confirmButton().getButtonText(), "Delete Preset");
    shot("preset_flow_5_delete_dialog");
    {
        // Around the panel the editor shows through (only the soft shadow darkens it).
        const juce::Image image = wrapper.createComponentSnapshot(wrapper.getLocalBounds());
        // The point is 3 pixels inside the window's left edge at 305, in the margin around the
        // panel. The three channel differences may add up to 3, which leaves room for a faint
        // shadow but not for an opaque window background.
        const juce::Colour c = image.getPixelAt(308, 200), editorColour(0xff202329);
        EXPECT_LE(std::abs(c.getRed() - editorColour.getRed()) + std::abs(c.getGreen() - editorColour.getGreen()) +
                      std::abs(c.getBlue() - editorColour.getBlue()),
                  3)
            << c.toDisplayString(true);
    }
    click(dialog<QorConfirmationDialog>()->cancelButton());
    settle();
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(fs::is_regular_file(rig.user() / "My Preset.xmlpreset"));

    click(bar().deleteButton());
    click(dialog<QorConfirmationDialog>()->confirmButton());
    settle();
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(fileNames(rig.user()).empty());
    // The sound stays, now as the unsaved session entry: nothing to delete any more.
    const PresetInfo current = model.getPresetInfo(model.getCurrentIndex());
    // A session entry is not a saved preset, so the delete button goes off although the name is
    // still shown.
    EXPECT_TRUE(current.isSession);
    EXPECT_FALSE(bar().deleteButton().isEnabled());
    EXPECT_EQ(rig.indexOf("My Preset"), model.getCurrentIndex()) << "only the session entry has the name";
    shot("preset_flow_6_deleted");
}

// An index is valid just until the list changes, so a delete by the index remembered when the
// dialog opened could hit a different preset. The file left at the end shows which one was
// removed.
TEST_F(PresetWindow, DeleteRemovesThePresetItAskedAboutAlsoWhenTheListChanged) {
    saveAs("Vocal Bus", false);
    ASSERT_EQ(bar().comboBox().getText(), "Vocal Bus");
    const int askedAt = rig.indexOf("Vocal Bus");
    click(bar().deleteButton());
    ASSERT_NE(dialog<QorConfirmationDialog>(), nullptr);

    // Meanwhile a preset that lists before it appears (another instance saved one).
    ASSERT_TRUE(rig.controller.saveUserPreset("Another Bus"));
    settle();
    ASSERT_NE(rig.indexOf("Vocal Bus"), askedAt) << "the list moved under the open dialog";
    ASSERT_NE(dialog<QorConfirmationDialog>(), nullptr) << "refreshes leave the dialog open";

    click(dialog<QorConfirmationDialog>()->confirmButton());
    settle();
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(fileNames(rig.user()), std::vector<std::string>{"Another Bus.xmlpreset"});
}

TEST_F(PresetWindow, DeleteOfAPresetThatIsGoneRemovesNothingAndSaysSo) {
    saveAs("Vocal Bus", false);
    saveAs("Drum Bus", false);
    // Combo item ids are the list index plus one, since JUCE reserves id 0 for no selection.
    bar().comboBox().setSelectedId(rig.indexOf("Vocal Bus") + 1, juce::sendNotificationSync);
    settle();
    ASSERT_EQ(bar().comboBox().getText(), "Vocal Bus");
    click(bar().deleteButton());
    ASSERT_NE(dialog<QorConfirmationDialog>(), nullptr);

    // Removed behind the dialog's back.
    ASSERT_TRUE(rig.controller.deletePreset(rig.indexOf("Vocal Bus")));
    settle();
    click(dialog<QorConfirmationDialog>()->confirmButton());
    pumpMessages();
    // Fetched again after the click instead of reusing an earlier pointer, as the window's content
    // may have been exchanged.
    auto* d = dialog<QorConfirmationDialog>();
    ASSERT_NE(d, nullptr) << "the dialog stays to tell the user";
    EXPECT_EQ(d->title(), "Preset Not Deleted");
    EXPECT_TRUE(d->message().contains("Vocal Bus"));
    // There is nothing left to confirm, so the cancel button serves to close the message.
    EXPECT_FALSE(d->confirmButton().isVisible());
    shot("preset_flow_7_delete_failed");
    // The second preset is there to show that a failed delete does not fall on a neighbour.
    EXPECT_EQ(fileNames(rig.user()), std::vector<std::string>{"Drum Bus.xmlpreset"});
    click(d->cancelButton());
    settle();
    EXPECT_EQ(window(), nullptr);
}

TEST_F(PresetWindow, SaveNewIsNotOfferedForAFileOnDiskInAnyCase) {
    saveAs("Vocal Bus", false);
    // A file the list does not show yet, and one that differs only in case.
    tavrix::guitest::writeFile(rig.user() / "Fresh From Elsewhere.xmlpreset", readFile(rig.user() / "Vocal Bus.xmlpreset"));
    click(bar().saveButton());
    // The first two names match the unlisted file, exactly and in another case; the last two match
    // the listed preset in two other cases.
    for (const char* name : {"Fresh From Elsewhere", "fresh from elsewhere", "VOCAL BUS", "vocal bus"}) {
        typeName(name);
        EXPECT_FALSE(dialog<PresetNameDialog>()->saveNewButton().isEnabled()) << name;
        EXPECT_TRUE(dialog<PresetNameDialog>()->overwriteButton().isEnabled()) << name;
    }
    // A name that merely begins with an existing one is free.
    typeName("Vocal Bus 2");
    EXPECT_TRUE(dialog<PresetNameDialog>()->saveNewButton().isEnabled());
    click(dialog<PresetNameDialog>()->cancelButton());
    settle();
}

TEST_F(PresetWindow, FailedSaveIsShownAndTheDialogStaysOpen) {
    // The user preset folder cannot be made: a file stands in its place.
    std::error_code ec;
    fs::path folder = rig.user();
    // A path ending in a separator has an empty file name; its parent is the same folder without
    // the separator. For example "a/user/" becomes "a/user", a path at which a plain file can be
    // written.
    if (folder.filename().empty())
        folder = folder.parent_path();
    fs::remove_all(folder, ec);
    tavrix::guitest::writeFile(folder, "not a folder");
    click(bar().saveButton());
    typeName("Will Not Save");
    // The name passes the checks, so the failure comes from the attempt to save and not from the
    // name rules.
    click(dialog<PresetNameDialog>()->saveNewButton());
    settle();
    ASSERT_NE(dialog<PresetNameDialog>(), nullptr) << "still open";
    EXPECT_TRUE(dialog<PresetNameDialog>()->errorLabel().isVisible());
    EXPECT_EQ(dialog<PresetNameDialog>()->errorLabel().getText(), tavrix::editor::presetSaveFailedText());
    shot("preset_flow_8_save_failed");
    click(dialog<PresetNameDialog>()->cancelButton());
    settle();
    fs::remove(folder, ec);
    EXPECT_FALSE(fs::exists(folder));
    // A failed save leaves the current preset as it was.
    EXPECT_EQ(bar().comboBox().getText(), "Full Reset");
}

TEST_F(PresetWindow, ClosingTheEditorWithADialogOpenDestroysTheDialog) {
    // Gives both rounds a user preset as the current one, without which the delete button would be
    // disabled.
    saveAs("Vocal Bus", false);
    for (int which = 0; which < 2; ++which) {
        // The new editor is built before the old one is destroyed, so the client must be pointed
        // at the new bar before messages are pumped again.
        editor = std::make_unique<Editor>(model);
        wrapper.addAndMakeVisible(*editor);
        client.ui = &editor->bar;
        editor->bar.timerCallback();
        if (which == 0)
            click(editor->bar.saveButton());
        else
            click(editor->bar.deleteButton());
        // Safe pointers turn null when their component is deleted, so the checks after the close
        // touch no freed memory.
        juce::Component::SafePointer<juce::ResizableWindow> open = editor->bar.dialogWindow();
        ASSERT_NE(open.getComponent(), nullptr) << which;
        juce::Component::SafePointer<juce::Component> content = open->getContentComponent();

        // Cleared before the editor goes, so that a controller notification cannot reach a
        // destroyed bar.
        client.ui = nullptr;
        editor.reset(); // the host closes the editor; its wrapper stays a moment longer
        EXPECT_EQ(open.getComponent(), nullptr) << which;
        EXPECT_EQ(content.getComponent(), nullptr) << which;
        // The dialog's window is a child of the wrapper, not of the editor, so it would stay here
        // if the closing editor did not remove it.
        EXPECT_EQ(wrapper.getNumChildComponents(), 0) << which;
        // A modal entry left behind would keep blocking input to other components.
        EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << which;
        // Gives callbacks still queued from the click or the dialog the chance to run after the
        // bar is gone.
        pumpMessages(200);
    }
    EXPECT_EQ(fileNames(rig.user()), std::vector<std::string>{"Vocal Bus.xmlpreset"});
    // Restores the state the fixture's constructor sets up, so the client and the bar accessor
    // have a live editor again.
    editor = std::make_unique<Editor>(model);
    wrapper.addAndMakeVisible(*editor);
    client.ui = &editor->bar;
}

} // namespace
