/*
 * Connects three two-state buttons to the controller and picks their styles. A click changes the
 * button's state record, whose callbacks write to the host and restyle; a value from the
 * controller takes the other way, through the attachment, which sets the record's flag directly
 * and redraws. Two of the switches write in the state-change callback, the ADC one in its redraw
 * callback. The callbacks hold references to the button and host, so both must outlive them.
 */
#include "gui/editor/readouts/Switches.h"

#include "gui/editor/readouts/MeterBindings.h"
#include "gui/editor/readouts/TooltipTable.h"
#include "plugin/controller/ParameterHandles.h"

#include <memory>
#include <optional>

namespace tavrix::editor {

namespace {

// The press also redraws, so that a style chosen by the pressed flag shows while the mouse
// is down (a latching state record changes only on release).
void redrawOnPress(toolkit::nui::MouseTarget& target, toolkit::nui::ButtonState2& state) {
    target.onPress = [&state](bool down) {
        state.setPressed(down);
        state.onRedraw();
    };
}

void show(toolkit::nui::Visual& visual, const toolkit::nui::Style& style) {
    visual.setStyle(&style);
    visual.repaint();
}

} // namespace

void restyleTruePeak(toolkit::TpButton& b) {
    const auto& style = b.styles[b.state.on ? 1 : 0];
    show(b.label, style);
    show(b.svg, style);
}

void restyleAi(toolkit::AiButton& b) {
    const auto& text = b.styles[b.state.on ? 1 : 0];
    show(b.label, text);
    // The pill lights on press as well as when on, while caption and icon follow the state alone:
    // pressed but still off gives pill slot 3 with text slot 0.
    show(b.rectangle, b.styles[(b.mouseTarget.isPressed() || b.state.on) ? 3 : 2]);
    show(b.svg, text);
}

void restyleAdc(toolkit::RoundTextButton& b) {
    // A press overrides the state: the ring looks on either way and the caption takes its own
    // slot.
    if (b.mouseTarget.isPressed()) {
        show(b.rectangle, b.styles[4]);
        show(b.label, b.styles[2]);
    } else {
        show(b.rectangle, b.styles[b.state.on ? 4 : 3]);
        show(b.label, b.styles[b.state.on ? 1 : 0]);
    }
}

void wireTruePeakSwitch(toolkit::HasParameterAttachments& holder, toolkit::TpButton& b) {
    IGuiHost2& host = holder.guiHost();
    applyTooltip(b.mouseTarget, b.mouseTarget, tooltipForHandle(truePeakHandle));
    b.state.onStateChange = [&host](bool on) {
        writeFloatField(host, truePeakHandle, gmpi::FieldNormalized, on ? 1.0f : 0.0f);
    };
    b.state.onRedraw = [&b] { restyleTruePeak(b); };
    redrawOnPress(b.mouseTarget, b.state);
    restyleTruePeak(b);
    holder.addAttachment(std::make_unique<KvParameterAttachment3<int32_t>>(&host, truePeakHandle, [&b](int32_t v) {
        // Sets the flag without calling onStateChange, so a value from the controller is not sent
        // back to it.
        b.state.on = v != 0;
        b.state.onRedraw();
    }));
}

void wireAiSwitch(toolkit::HasParameterAttachments& holder, toolkit::AiButton& b) {
    IGuiHost2& host = holder.guiHost();
    applyTooltip(b.mouseTarget, b.mouseTarget, tooltipForHandle(aiHandle));
    b.state.onStateChange = [&host](bool on) { writeIntField(host, aiHandle, gmpi::FieldValue, on ? 1 : 0); };
    b.state.onRedraw = [&b] { restyleAi(b); };
    redrawOnPress(b.mouseTarget, b.state);
    restyleAi(b);
    holder.addAttachment(std::make_unique<KvParameterAttachment3<int32_t>>(&host, aiHandle, [&b](int32_t v) {
        b.state.on = v != 0;
        b.state.onRedraw();
    }));
}

void wireAdcSwitch(toolkit::HasParameterAttachments& holder, toolkit::RoundTextButton& b) {
    IGuiHost2& host = holder.guiHost();
    // The controller's value as last received or written; none before the first value.
    auto known = std::make_shared<std::optional<bool>>();
    applyTooltip(b.mouseTarget, b.mouseTarget, tooltipForHandle(adcHandle));
    b.state.onStateChange = [](bool) {};
    b.state.onRedraw = [&host, &b, known] {
        // With nothing known yet this only restyles. If false is known and the button is now on,
        // it records true and sends the byte 1; later redraws then find no difference and send
        // nothing.
        if (known->has_value() && **known != b.state.on) {
            const char byte = b.state.on ? 1 : 0;
            *known = b.state.on;
            host.setParameterFieldFromGui(RawView{&byte, 1}, adcHandle, gmpi::FieldValue, 0);
        }
        restyleAdc(b);
    };
    redrawOnPress(b.mouseTarget, b.state);
    restyleAdc(b);
    holder.addAttachment(std::make_unique<KvParameterAttachment3<bool>>(&host, adcHandle, [&b, known](bool v) {
        *known = v;
        // The known value, shared with the redraw callback, is already updated here, so the redraw
        // below sees equal values and does not write.
        b.state.on = v;
        b.state.onRedraw();
    }));
}

} // namespace tavrix::editor
