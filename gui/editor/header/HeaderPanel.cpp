/*
 * Builds the editor's top strip and ties its buttons to the host in both directions. A click
 * reaches a button's state record, whose callback writes a parameter or sends a patch command; a
 * change from the host arrives through an attachment, which sets the same record and calls its
 * redraw callback to pick a style. Program changes only ask the browser to refresh, and preset
 * calls go to a model that exists when the host is an MpController. Initial values are requested
 * last in construction, once the callbacks they trigger are in place.
 */
#include "gui/editor/header/HeaderPanel.h"

#include "gui/editor/readouts/MeterBindings.h"
#include "gui/editor/readouts/TooltipTable.h"
#include "plugin/controller/MpController.h"
#include "sdk/BundleInfo.h"
#include "sdk/HostControls.h"

#include <string>

namespace tavrix::editor {

namespace {

// Host controls are looked up as parameters of module -1, numbered downwards from -1: control 0
// becomes -1, control 5 becomes -6. A result of -1 means there is no such parameter;
// attachRefresh, attachUndoState and selectPreset test for it.
int hostControlHandle(IGuiHost2& host, int hostControl) {
    return host.handleForModuleParameter(-1, -1 - hostControl);
}

void show(toolkit::nui::Visual& visual, const toolkit::nui::Style& style) {
    visual.setStyle(&style);
    visual.repaint();
}

} // namespace

HeaderPanel::HeaderPanel(IGuiHost2& host, int bypassHandle, int unityHandle)
    : toolkit::HasParameterAttachments(host), controller_(dynamic_cast<MpController*>(&host)),
      presets_(controller_ ? std::make_unique<ControllerPresetsModel>(*controller_) : nullptr), browser(*this),
      bypassHandle_(bypassHandle), unityHandle_(unityHandle) {
    using toolkit::nui::Style;
    if (unityHandle != 0)
        unity = std::make_unique<HeaderTextButton>();
    setLookAndFeel(&lookAndFeel);

    // Controller and the preset host controls.
    namesHandle_ = hostControlHandle(host, hostControlProgramNamesList);
    programHandle_ = hostControlHandle(host, hostControlProgram);
    modifiedHandle_ = hostControlHandle(host, hostControlProgramModified);

    // Attachments.
    attachRefresh(programHandle_, 0);
    attachRefresh(namesHandle_, 1);
    attachRefresh(modifiedHandle_, 2);
    // Takes auto so that one callback serves either attachment type chosen below by the size of
    // the value field. It sets the state without calling onStateChange, so a value from the host
    // is not written back.
    auto onBypass = [this](auto v) {
        bypass.state.on = v != 0;
        bypass.state.onRedraw();
    };
    if (host.getParameterField(bypassHandle_, gmpi::FieldValue).size == 1)
        addAttachment(std::make_unique<KvParameterAttachment3<bool>>(&host, bypassHandle_, onBypass));
    else
        addAttachment(std::make_unique<KvParameterAttachment3<int32_t>>(&host, bypassHandle_, onBypass));
    if (unity)
        addAttachment(std::make_unique<KvParameterAttachment3<int32_t>>(&host, unityHandle_, [this](int32_t v) {
            unity->state.on = v != 0;
            unity->state.onRedraw();
        }));
    attachUndoState(hostControlCanRedo, redo);
    attachUndoState(hostControlCanUndo, undo);

    // Styles, icons and labels.
    normalStyle.colours[Style::foregroundKey] = 0xffc0c0c0;
    normalStyle.colours[Style::fillKey] = 0x00000000;
    normalStyle.numbers[Style::outlineWidthKey] = 1.0f;
    // The four variants name normalStyle as their parent and set only the keys in which they
    // differ.
    for (Style* s : {&disabledStyle, &hoverStyle, &activeStyle, &unityStyle})
        s->parent = &normalStyle;
    disabledStyle.colours[Style::foregroundKey] = 0xff686868;
    hoverStyle.colours[Style::fillKey] = 0x44e4f7fd;
    activeStyle.colours[Style::foregroundKey] = 0xffe4f7fd;
    if (unity)
        unityStyle.colours[Style::foregroundKey] = 0xfffa001d;

    logo.addIcon("product_logo_svg", juce::Colour(0xffffffffu), 0);
    logo.addIcon("product_logo_l2_svg", juce::Colour(0xff4782c8u), 3);
    const std::string makerBytes = BundleInfo::getResource("qor_logo.svg");
    makerLogo.setSvgData(makerBytes.data(), makerBytes.size());
    logo.setLookAndFeel(&lookAndFeel2);
    makerLogo.setLookAndFeel(&lookAndFeel2);

    undo.icon.loadResource("Undo_Icon_v2_svg");
    redo.icon.loadResource("Redo_Icon_v2_svg");
    tooltipSwitch.icon.loadResource("tooltips_icon_svg");
    bypass.label.setText("Bypass");
    if (unity)
        unity->label.setText("Unity");
    HeaderSvgButton* svgButtons[] = {&undo, &redo, &tooltipSwitch};
    for (HeaderSvgButton* b : svgButtons)
        b->frame.setCornerRadius(4.0f);
    bypass.frame.setCornerRadius(4.0f);
    if (unity)
        unity->frame.setCornerRadius(4.0f);
    // The two buttons meet at these sides: undo spans x 177 to 221 and redo starts at 220, so
    // their frames overlap by one pixel.
    undo.frame.setFlatSides(toolkit::nui::Rectangle::flatRight);
    redo.frame.setFlatSides(toolkit::nui::Rectangle::flatLeft);
    undo.icon.setOffsets(0.0f, -1.0f);
    redo.icon.setOffsets(0.0f, -1.0f);
    tooltipSwitch.icon.setOffsets(0.5f, 1.0f);
    undo.state.latching = false;
    redo.state.latching = false;

    // Callbacks, tooltips and the first styles.
    auto command = [this](int32_t value) {
        // The inner lambda holds its own copy of value, so the address given to handleHostControl
        // stays valid throughout the call.
        return [this, value](bool on) {
            if (on || controller_ == nullptr)
                return; // the command goes on release
            controller_->handleHostControl(hostControlPatchCommands, gmpi::FieldValue, sizeof value, &value, 0);
        };
    };
    undo.state.onStateChange = command(undoCommand);
    redo.state.onStateChange = command(redoCommand);
    undo.state.onRedraw = [this] { restyleUndoRedo(undo); };
    redo.state.onRedraw = [this] { restyleUndoRedo(redo); };
    tooltipSwitch.state.onRedraw = [this] { restyleTooltipSwitch(); };
    // Writing the normalised field makes this independent of whether Bypass holds a bool or an
    // int.
    bypass.state.onStateChange = [this](bool on) {
        writeFloatField(guiHost(), bypassHandle_, gmpi::FieldNormalized, on ? 1.0f : 0.0f);
    };
    bypass.state.onRedraw = [this] { restyleTextButton(bypass, activeStyle); };
    if (unity) {
        unity->state.onStateChange = [this](bool on) {
            writeIntField(guiHost(), unityHandle_, gmpi::FieldValue, on ? 1 : 0);
        };
        unity->state.onRedraw = [this] { restyleTextButton(*unity, unityStyle); };
    }
    applyTooltip(undo.mouseTarget, undo.mouseTarget, undoRedoTooltip);
    applyTooltip(redo.mouseTarget, redo.mouseTarget, undoRedoTooltip);
    restyleUndoRedo(undo);
    restyleUndoRedo(redo);
    restyleTooltipSwitch();
    restyleTextButton(bypass, activeStyle);
    if (unity)
        restyleTextButton(*unity, unityStyle);

    // Children, left to right.
    addAndMakeVisible(logo);
    undo.addPartsTo(*this);
    redo.addPartsTo(*this);
    addAndMakeVisible(browser);
    tooltipSwitch.addPartsTo(*this);
    if (unity)
        unity->addPartsTo(*this);
    bypass.addPartsTo(*this);
    addAndMakeVisible(makerLogo);

    browser.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xffc0c0c0u));
    // Stays after the callbacks and styles are set, because the attachments call onRedraw as
    // values arrive.
    requestInitialValues();
}

// The look-and-feels are members and die before the Component base, so the panel must let go of
// its own first. Stopping the timer keeps a pending stacking step from running during teardown.
HeaderPanel::~HeaderPanel() {
    stopTimer();
    setLookAndFeel(nullptr);
    logo.setLookAndFeel(nullptr);
    makerLogo.setLookAndFeel(nullptr);
}

// The kind selects the value type the attachment expects: 0 an int, 1 a string, anything else a
// bool. The value itself is ignored, as the browser is only told to refresh.
void HeaderPanel::attachRefresh(int handle, int kind) {
    if (handle == -1)
        return;
    IGuiHost2* host = &guiHost();
    auto refresh = [this](const auto&) { browser.requestRefresh(); };
    if (kind == 0)
        addAttachment(std::make_unique<KvParameterAttachment3<int32_t>>(host, handle, refresh));
    else if (kind == 1)
        addAttachment(std::make_unique<KvParameterAttachment3<std::u16string>>(host, handle, refresh));
    else
        addAttachment(std::make_unique<KvParameterAttachment3<bool>>(host, handle, refresh));
}

void HeaderPanel::attachUndoState(int hostControl, HeaderSvgButton& button) {
    const int handle = hostControlHandle(guiHost(), hostControl);
    if (handle == -1)
        return;
    addAttachment(std::make_unique<KvParameterAttachment3<bool>>(&guiHost(), handle, [this, &button](bool enabled) {
        button.state.enabled = enabled;
        button.state.onRedraw();
        // Before the first layout no timer is needed, since resized starts it. Restarting a
        // running timer resets its countdown, so undo and redo changing together lead to one
        // stacking step.
        if (layoutDone)
            startTimer(stackingDelayMs);
    }));
}

// The order of the tests is the priority: disabled hides a press or hover, and a press outranks a
// hover.
void HeaderPanel::restyleUndoRedo(HeaderSvgButton& b) {
    const toolkit::nui::Style* style = &normalStyle;
    if (!b.state.enabled)
        style = &disabledStyle;
    else if (b.state.on || b.mouseTarget.isPressed())
        style = &activeStyle;
    else if (b.mouseTarget.isHovered())
        style = &hoverStyle;
    show(b.icon, *style);
    show(b.frame, *style);
}

void HeaderPanel::restyleTooltipSwitch() {
    HeaderSvgButton& b = tooltipSwitch;
    show(b.icon, b.state.on ? activeStyle : normalStyle);
    // While pressed but not yet on, only the frame lights up; the icon waits for the state to
    // change. The text buttons follow the same rule.
    show(b.frame, (b.state.on || b.mouseTarget.isPressed()) ? activeStyle : normalStyle);
}

void HeaderPanel::restyleTextButton(HeaderTextButton& b, const toolkit::nui::Style& onStyle) {
    show(b.label, b.state.on ? onStyle : normalStyle);
    show(b.frame, (b.state.on || b.mouseTarget.isPressed()) ? onStyle : normalStyle);
}

void HeaderPanel::resized() {
    const int h = getHeight();
    top_ = 2;
    innerHeight_ = h - 4;
    constexpr int m = PresetUi::inset;
    // The browser's bounds are grown by its inset on every side, so that its content lands at x
    // 360 to 613, level with the buttons.
    browser.setBounds(360 - m, top_ - m, 253 + 2 * m, innerHeight_ + 2 * m);
    bypass.place({844, top_, 67, innerHeight_});
    if (unity)
        unity->place({768, top_, 67, innerHeight_});
    logo.setBounds(29, top_, 116, innerHeight_);
    const int i = 7 + makerLogo.iconInset;
    makerLogo.setBounds(948 - i, 1 - i, 48 + 2 * i, innerHeight_ + 2 * i);
    tooltipSwitch.place({680, top_, innerHeight_, innerHeight_});
    undo.place({177, top_, 44, innerHeight_});
    redo.place({220, top_, 44, innerHeight_});
    layoutDone = true;
    startTimer(stackingDelayMs);
}

void HeaderPanel::timerCallback() {
    // JUCE timers repeat, so it is stopped here to run once. With both buttons enabled or both
    // disabled, the stacking is left as it was.
    stopTimer();
    if (undo.state.enabled != redo.state.enabled)
        (undo.state.enabled ? undo : redo).frame.toFront(false);
}

int HeaderPanel::getPresetCount() { return presets_ ? presets_->getPresetCount() : 0; }
int HeaderPanel::getCurrentIndex() { return presets_ ? presets_->getCurrentIndex() : -1; }

void HeaderPanel::selectPreset(int index) {
    // Without a controller the preset count is 0, so every index is refused here.
    if (index < 0 || index >= getPresetCount() || programHandle_ == -1)
        return;
    writeIntField(guiHost(), programHandle_, gmpi::FieldValue, index);
}

PresetInfo HeaderPanel::getPresetInfo(int index) { return presets_ ? presets_->getPresetInfo(index) : PresetInfo{}; }
PresetExistence HeaderPanel::presetExists(const std::string& name) {
    return presets_ ? presets_->presetExists(name) : PresetExistence{};
}
bool HeaderPanel::saveUserPreset(const std::string& name) { return presets_ && presets_->saveUserPreset(name); }
bool HeaderPanel::deletePreset(int index) { return presets_ && presets_->deletePreset(index); }
bool HeaderPanel::isProgramModified() { return presets_ && presets_->isProgramModified(); }

} // namespace tavrix::editor
