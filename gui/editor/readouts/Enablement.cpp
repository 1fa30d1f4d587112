/*
 * Derives the widgets' enable states from Bypass, AI and Unity. The three attachments share one
 * callback that ignores the value it is given and has update read all three parameters again, so
 * the result does not depend on which changed or in what order.
 */
#include "gui/editor/readouts/Enablement.h"

#include "gui/editor/readouts/MeterBindings.h"
#include "plugin/controller/ParameterHandles.h"

#include <memory>

namespace tavrix::editor {

void Enablement::update(IGuiHost2& host) {
    const float bypass = readFloatField(host, bypassHandle, gmpi::FieldNormalized);
    const float aiOn = readFloatField(host, aiHandle, gmpi::FieldNormalized);
    const float unity = readFloatField(host, unityHandle, gmpi::FieldNormalized);
    const bool active = bypass <= 0.0f;

    for (juce::Component* meter : meters)
        if (meter)
            meter->setEnabled(active);
    if (loudnessKnob)
        loudnessKnob->setEnabled(active);
    if (ceilingKnob) {
        ceilingKnob->setEnabled(active && unity <= 0.0f);
        // The text depends on Unity alone, so it stays visible when the knob is disabled by
        // Bypass.
        ceilingKnob->showValueText = unity <= 0.0f;
        ceilingKnob->repaint();
    }
    // Only the label is disabled, which leaves the button itself able to respond.
    if (truePeak)
        truePeak->label.setEnabled(active);
    if (ai) {
        ai->state.enabled = active;
        ai->state.onRedraw();
    }
    for (toolkit::AiSliderBase* control : animated) {
        if (!control)
            continue;
        control->setEnabled(active);
        // Bypass plays no part here: with AI on, the animation timer runs even while the control
        // is disabled.
        if (aiOn <= 0.0f) {
            control->stopTimer();
            control->repaint();
        } else {
            control->startTimer(animationPeriodMs);
        }
    }
}

void bindEnablement(toolkit::HasParameterAttachments& holder, Enablement& enablement) {
    IGuiHost2& host = holder.guiHost();
    // Both references are kept by the attachments, so the Enablement must outlive them.
    auto update = [&host, &enablement](auto) { enablement.update(host); };
    if (host.getParameterField(bypassHandle, gmpi::FieldValue).size == 1)
        holder.addAttachment(std::make_unique<KvParameterAttachment3<bool>>(&host, bypassHandle, update));
    else
        holder.addAttachment(std::make_unique<KvParameterAttachment3<int32_t>>(&host, bypassHandle, update));
    holder.addAttachment(std::make_unique<KvParameterAttachment3<float>>(&host, aiHandle, update));
    holder.addAttachment(std::make_unique<KvParameterAttachment3<int32_t>>(&host, unityHandle, update));
}

} // namespace tavrix::editor
