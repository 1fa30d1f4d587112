// The strip along the top of the editor: product logo, undo and redo, the preset browser, the
// tooltip switch, Unity, Bypass and the maker's logo. It is a GUI client of the controller of
// its own (preset selection, list and modified flag, undo/redo availability, Bypass, Unity),
// sends undo and redo as patch commands, and is the preset model the browser and the preset
// dialogs work through (forwarding to the controller's preset services). Laid out in design
// pixels of the 1050 x 560 editor; the frame scales it. Message thread only.
#pragma once

#include "gui/editor/browser/PresetUi.h"
#include "gui/editor/browser/PresetsModel.h"
#include "gui/editor/header/HeaderButtons.h"
#include "gui/editor/header/HeaderLookAndFeel.h"
#include "gui/toolkit/ParameterAttachments.h"
#include "gui/toolkit/SvgButton.h"
#include "gui/toolkit/SvgIcon.h"
#include "gui/toolkit/nui/NuiStyle.h"

#include <memory>

class MpController;

namespace tavrix::editor {

class HeaderPanel : public juce::Component,
                    public toolkit::HasParameterAttachments,
                    public IPresetsModel,
                    public juce::Timer {
public:
    // Undo and redo as patch commands of the controller.
    static constexpr int32_t undoCommand = 17;
    static constexpr int32_t redoCommand = 18;
    static constexpr int stackingDelayMs = 50;
    static constexpr const char* undoRedoTooltip = "Undo / Redo History\nUndo or redo your edits.";

    // The product passes Bypass (a bool parameter) and Unity (an int "OFF,ON"); a unity handle
    // of 0 leaves the Unity button out. The panel shows the controller's state on return.
    HeaderPanel(IGuiHost2& host, int bypassHandle, int unityHandle);
    ~HeaderPanel() override;

    void resized() override;
    // The one-shot stacking step: when exactly one of undo and redo is enabled, its frame goes
    // in front, so that its outline is the one seen where the two frames overlap.
    void timerCallback() override;

    // IPresetsModel: forwarded to the controller (nothing without one).
    int getPresetCount() override;
    int getCurrentIndex() override;
    void selectPreset(int index) override;
    PresetInfo getPresetInfo(int index) override;
    PresetExistence presetExists(const std::string& name) override;
    bool saveUserPreset(const std::string& name) override;
    bool deletePreset(int index) override;
    bool isProgramModified() override;

    // The look-and-feel the preset dialogs' buttons are drawn with.
    HeaderPanelLookAndFeel& getLookAndFeelForDialogs() { return lookAndFeel; }
    bool hasUnityButton() const { return unity != nullptr; }
    bool isLayoutDone() const { return layoutDone; }

    // The style rules (run by the redraw callbacks).
    void restyleUndoRedo(HeaderSvgButton& button);
    void restyleTooltipSwitch();
    void restyleTextButton(HeaderTextButton& button, const toolkit::nui::Style& onStyle);

private:
    // Before the browser, which may ask the model from its constructor.
    MpController* controller_ = nullptr; // not owned
    std::unique_ptr<ControllerPresetsModel> presets_;

public:
    HeaderPanelLookAndFeel lookAndFeel;
    HeaderPanelLookAndFeel2 lookAndFeel2;
    toolkit::nui::Style disabledStyle, normalStyle, hoverStyle, activeStyle, unityStyle;
    PresetUi browser;
    toolkit::SvgIcon logo;
    toolkit::SvgButton makerLogo;
    HeaderSvgButton undo, redo, tooltipSwitch;
    HeaderTextButton bypass;
    std::unique_ptr<HeaderTextButton> unity; // null without a unity handle

private:
    void attachRefresh(int handle, int kind);
    void attachUndoState(int hostControl, HeaderSvgButton& button);

    int bypassHandle_, unityHandle_;
    int top_ = 2, innerHeight_ = 0;
    int programHandle_ = -1, modifiedHandle_ = -1, namesHandle_ = -1;
    bool layoutDone = false;
};

} // namespace tavrix::editor
