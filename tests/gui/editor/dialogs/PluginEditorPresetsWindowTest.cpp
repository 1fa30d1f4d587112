// A scripted session with the plug-in's own editor, as the host opens it (the processor's
// createEditor over its real controller, in a window on an Xvfb display), with the user preset
// folder in a temporary folder: save a preset, change a knob and overwrite it, step through the
// list, delete it, and close the editor with each dialog open before the processor goes. Each
// step leaves a screenshot in the build folder.
#include "GuiTestSupport.h"
#include "gui/editor/TavrixEditor.h"
#include "gui/editor/SettingsFile.h"
#include "gui/editor/browser/PresetUi.h"
#include "gui/editor/credit/CreditScreen.h"
#include "gui/editor/dialogs/PresetNameDialog.h"
#include "gui/editor/dialogs/QorConfirmationDialog.h"
#include "plugin/controller/ParameterHandles.h"
#include "plugin/juce/TavrixProcessor.h"
#include "sdk/BundleInfo.h"
#include "sdk/StringUtils.h"
#include "tests/gui/editor/MessagePump.h"
#include "tests/plugin/ControllerTestSupport.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <functional>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using tavrix::editor::PresetNameDialog;
using tavrix::editor::PresetUi;
using tavrix::editor::QorConfirmationDialog;
using tavrix::guitest::pumpMessages;
using tavrix::guitest::pumpUntil;

// HOME and the XDG folders for the whole program: the user preset folder is decided once.
struct Home {
    tavrix::test::ScopedTempHome home;
    fs::path user() const { return fs::path(wideToUtf8(BundleInfo::instance()->getPresetFolder())); }
};
Home& home() {
    static Home h;
    return h;
}

template <class T> T* findChild(juce::Component& root) {
    if (auto* t = dynamic_cast<T*>(&root))
        return t;
    for (juce::Component* c : root.getChildren())
        if (T* t = findChild<T>(*c))
            return t;
    return nullptr;
}

std::vector<std::string> userFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(home().user(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void click(juce::Button& b) {
    b.triggerClick();
    pumpMessages(20);
}

// The host's side: a window holding the editor.
struct HostWindow : juce::Component {
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
};

class PluginEditorPresets : public ::testing::Test {
protected:
    PluginEditorPresets() {
        home();
        tavrix::editor::SettingsFile::deleteInstance();
        std::error_code ec;
        fs::remove_all(home().user(), ec);
        processor = std::make_unique<TavrixProcessor>();
        processor->prepareToPlay(48000.0, 512);
    }
    ~PluginEditorPresets() override {
        closeEditor();
        processor->releaseResources();
        processor.reset();
        pumpMessages(50);
        tavrix::editor::SettingsFile::deleteInstance();
    }
    void openEditor() {
        editor.reset(processor->createEditor());
        ASSERT_NE(editor, nullptr);
        window.setSize(editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible(*editor);
        if (!window.isOnDesktop())
            window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        window.setVisible(true);
        settle();
    }
    void closeEditor() {
        editor.reset();
        if (window.isOnDesktop())
            window.removeFromDesktop();
    }
    void settle(int ms = 300) { pumpMessages(ms); }
    // The editor's first values: the bar shows the current preset.
    bool ready() { return bar() != nullptr && bar()->comboBox().getNumItems() > 0; }
    PresetUi* bar() { return editor ? findChild<PresetUi>(*editor) : nullptr; }
    juce::ResizableWindow* dialogWindow() { return bar() ? bar()->dialogWindow() : nullptr; }
    template <class D> D* dialog() {
        return dialogWindow() ? dynamic_cast<D*>(dialogWindow()->getContentComponent()) : nullptr;
    }
    void typeName(const juce::String& name) {
        dialog<PresetNameDialog>()->nameField().setText(name, true);
        pumpMessages(20);
    }
    void shot(const std::string& name) {
        for (float scale : {1.0f, 1.5f})
            tavrix::guitest::savePng(window.createComponentSnapshot(window.getLocalBounds(), true, scale),
                                     "plugin_presets_" + name + (scale == 1.0f ? "_1.0" : "_1.5"));
    }
    int indexOf(const std::string& name) {
        const auto& list = processor->getController().presets();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].name == name)
                return static_cast<int>(i);
        return -1;
    }

    std::unique_ptr<TavrixProcessor> processor;
    HostWindow window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST_F(PluginEditorPresets, SaveOverwriteStepDelete) {
    openEditor();
    ASSERT_NE(bar(), nullptr) << "the header's preset bar";
    ASSERT_TRUE(pumpUntil([&] { return ready(); }));
    PresetUi& ui = *bar();
    EXPECT_EQ(ui.comboBox().getText(), "Full Reset");
    shot("0_open");

    click(ui.saveButton());
    ASSERT_NE(dialog<PresetNameDialog>(), nullptr);
    EXPECT_EQ(dialogWindow()->getBounds(), juce::Rectangle<int>(302, 171, 446, 218));
    typeName("My Preset");
    shot("1_save_dialog");
    click(dialog<PresetNameDialog>()->saveNewButton());
    EXPECT_TRUE(pumpUntil([&] { return dialogWindow() == nullptr && ui.comboBox().getText() == "My Preset"; }));
    EXPECT_EQ(dialogWindow(), nullptr);
    EXPECT_EQ(userFiles(), std::vector<std::string>{"My Preset.xmlpreset"});
    EXPECT_EQ(ui.comboBox().getText(), "My Preset");
    shot("2_saved");

    // A knob turn (as the ceiling knob writes it), then overwrite.
    processor->getController().setParameterFieldFromGui(plugintest::view(plugintest::raw(-2.5f)), ceilingHandle,
                                                       gmpi::FieldValue, 0);
    EXPECT_TRUE(pumpUntil([&] { return ui.comboBox().getText() == "My Preset*"; }));
    EXPECT_EQ(ui.comboBox().getText(), "My Preset*");
    shot("3_modified");
    click(ui.saveButton());
    ASSERT_NE(dialog<PresetNameDialog>(), nullptr);
    EXPECT_TRUE(dialog<PresetNameDialog>()->overwriteButton().isEnabled());
    EXPECT_FALSE(dialog<PresetNameDialog>()->saveNewButton().isEnabled());
    shot("4_overwrite_dialog");
    click(dialog<PresetNameDialog>()->overwriteButton());
    EXPECT_TRUE(pumpUntil([&] { return dialogWindow() == nullptr && ui.comboBox().getText() == "My Preset"; }));
    EXPECT_EQ(ui.comboBox().getText(), "My Preset");
    shot("5_overwritten");

    // Step to the next entry of the list and back.
    const int mine = indexOf("My Preset");
    const juce::String nextName = juce::String::fromUTF8(processor->getController().presets()[mine + 1].name.c_str());
    click(ui.nextButton());
    EXPECT_TRUE(pumpUntil([&] { return ui.comboBox().getText() == nextName && !ui.isTimerRunning(); }));
    EXPECT_EQ(ui.comboBox().getSelectedId(), mine + 2);
    EXPECT_EQ(ui.comboBox().getText().toStdString(), processor->getController().presets()[mine + 1].name);
    shot("6_next");
    click(ui.previousButton());
    EXPECT_TRUE(pumpUntil([&] { return ui.comboBox().getText() == "My Preset" && !ui.isTimerRunning(); }));
    EXPECT_EQ(ui.comboBox().getText(), "My Preset");

    ui.comboBox().showPopup();
    settle(150);
    shot("7_menu");
    juce::PopupMenu::dismissAllActiveMenus();
    settle(150);

    click(ui.deleteButton());
    ASSERT_NE(dialog<QorConfirmationDialog>(), nullptr);
    EXPECT_EQ(dialogWindow()->getBounds(), juce::Rectangle<int>(305, 156, 440, 160));
    shot("8_delete_dialog");
    click(dialog<QorConfirmationDialog>()->confirmButton());
    EXPECT_TRUE(pumpUntil([&] { return dialogWindow() == nullptr && userFiles().empty(); }));
    EXPECT_EQ(dialogWindow(), nullptr);
    EXPECT_TRUE(userFiles().empty());
    shot("9_deleted");
}

TEST_F(PluginEditorPresets, ClosingTheEditorWithEachDialogOpen) {
    for (int which = 0; which < 2; ++which) {
        openEditor();
        ASSERT_NE(bar(), nullptr) << "the header's preset bar";
        ASSERT_TRUE(pumpUntil([&] { return ready(); }));
        if (which == 1) {
            ASSERT_TRUE(processor->getController().saveUserPreset("Keep Me"));
            ASSERT_TRUE(pumpUntil([&] { return bar()->deleteButton().isEnabled(); }));
        }
        click(which == 0 ? bar()->saveButton() : bar()->deleteButton());
        juce::Component::SafePointer<juce::ResizableWindow> open = dialogWindow();
        ASSERT_NE(open.getComponent(), nullptr) << which;
        juce::Component::SafePointer<juce::Component> content = open->getContentComponent();
        editor.reset(); // the host closes the editor; its window stays a moment longer
        EXPECT_EQ(open.getComponent(), nullptr) << which;
        EXPECT_EQ(content.getComponent(), nullptr) << which;
        EXPECT_EQ(window.getNumChildComponents(), 0) << which;
        EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << which;
        settle(200);
    }
    EXPECT_EQ(userFiles(), std::vector<std::string>{"Keep Me.xmlpreset"});
}

TEST_F(PluginEditorPresets, CreditScreenChoosesTheEditorSize) {
    openEditor();
    auto* qor = dynamic_cast<tavrix::editor::TavrixEditor*>(editor.get());
    ASSERT_NE(qor, nullptr);
    qor->showCreditScreen();
    settle(100);
    auto* screen = dynamic_cast<tavrix::editor::CreditScreen*>(qor->creditScreen());
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(screen->getBounds(), juce::Rectangle<int>(0, 0, 1050, 560));
    EXPECT_TRUE(screen->sizeEntry(3).getToggleState()) << "100 % lit at zoom 1";
    shot("credit_screen");

    // 75 % fits on any screen the tests run on: the window shrinks (787.5 rounds away from zero)
    // and keeps the screen at design size.
    ASSERT_TRUE(screen->sizeEntry(2).isEnabled());
    click(screen->sizeEntry(2));
    EXPECT_EQ(editor->getWidth(), 788);
    EXPECT_EQ(editor->getHeight(), 420);
    EXPECT_EQ(tavrix::editor::SettingsFile::getInstance()->getDoubleValue("zoom"), 0.75);
    EXPECT_EQ(screen->getBounds(), juce::Rectangle<int>(0, 0, 1050, 560));
    EXPECT_TRUE(screen->sizeEntry(2).getToggleState());
    EXPECT_FALSE(screen->sizeEntry(3).getToggleState());
    window.setSize(editor->getWidth(), editor->getHeight());
    settle(100);
    shot("credit_screen_zoom_75");
    click(screen->closeButton());
    EXPECT_FALSE(screen->isVisible());
    shot("zoom_75");
}

// The dialogs and the preset menu grow and shrink with the editor's zoom like everything else
// in it: at 200 % a dialog at design size would be half as large as the rest, its 8-point
// message text unreadably small next to the editor's own, and the menu half as wide as the bar.
TEST_F(PluginEditorPresets, DialogsAndThePresetMenuScaleWithTheZoom) {
    ASSERT_TRUE(processor->getController().saveUserPreset("Keep Me"));
    for (float zoom : {0.75f, 2.0f}) {
        SCOPED_TRACE(zoom);
        tavrix::editor::SettingsFile::getInstance()->setValue("zoom", double(zoom));
        openEditor();
        ASSERT_TRUE(pumpUntil([&] { return ready() && bar()->deleteButton().isEnabled(); }));
        const struct {
            juce::Button& button;
            int width, height;
            const char* name;
        } dialogs[] = {{bar()->saveButton(), 446, 218, "save"}, {bar()->deleteButton(), 440, 160, "delete"}};
        for (const auto& d : dialogs) {
            click(d.button);
            juce::ResizableWindow* open = dialogWindow();
            ASSERT_NE(open, nullptr) << d.name;
            const auto area = window.getLocalArea(open, open->getLocalBounds().toFloat());
            EXPECT_NEAR(area.getWidth(), d.width * zoom, 1.0f) << d.name;
            EXPECT_NEAR(area.getHeight(), d.height * zoom, 1.0f) << d.name;
            EXPECT_NEAR(area.getCentreX(), window.getWidth() / 2.0f, 1.0f + zoom) << d.name;
            shot(std::string("dialog_") + d.name + "_zoom_" + std::to_string(int(zoom * 100)));
            open->exitModalState(0);
            settle(50);
        }
        // The menu opens at the bar, at least as wide as it, in the same scale.
        juce::ComboBox& combo = bar()->comboBox();
        combo.showPopup();
        settle(100);
        juce::Component* menu = nullptr;
        std::function<void(juce::Component&)> find = [&](juce::Component& c) {
            for (auto* child : c.getChildren()) {
                if (child->getName() == "menu" && child->isVisible())
                    menu = child;
                find(*child);
            }
        };
        find(window);
        ASSERT_NE(menu, nullptr) << "the menu opens inside the host's window";
        shot("menu_zoom_" + std::to_string(int(zoom * 100)));
        const auto menuArea = window.getLocalArea(menu, menu->getLocalBounds().toFloat());
        const auto comboArea = window.getLocalArea(&combo, combo.getLocalBounds().toFloat());
        EXPECT_GE(menuArea.getWidth(), comboArea.getWidth() - 1.0f);
        EXPECT_LT(menuArea.getWidth(), comboArea.getWidth() * 1.5f);
        EXPECT_NEAR(menuArea.getX(), comboArea.getX(), 8.0f * zoom);
        // (Where it opens vertically depends on the screen: a list taller than the room below
        // the bar is moved up and scrolls.)
        // The pointer reaches each entry where it is drawn: the window finds the entry (or
        // something inside it) under the centre of each of the menu's entries, and the menu
        // maps that screen point onto the same entry.
        int entries = 0;
        for (auto* child : menu->getChildren()) {
            if (!child->isVisible() || child->getHeight() <= 0 || !menu->getLocalBounds().contains(child->getBounds()))
                continue;
            const auto centre = child->getLocalBounds().getCentre();
            const juce::Component* hit = window.getComponentAt(window.getLocalPoint(child, centre));
            EXPECT_TRUE(hit == child || child->isParentOf(hit)) << entries;
            const juce::Component* mapped =
                menu->getComponentAt(menu->getLocalPoint(nullptr, child->localPointToGlobal(centre)));
            EXPECT_TRUE(mapped == child || child->isParentOf(mapped)) << entries;
            ++entries;
        }
        EXPECT_GT(entries, 10);
        juce::PopupMenu::dismissAllActiveMenus();
        settle(100);
        closeEditor();
        settle(100);
    }
}

} // namespace
