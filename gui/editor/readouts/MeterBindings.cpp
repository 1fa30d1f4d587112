#include "gui/editor/readouts/MeterBindings.h"

#include "gui/editor/readouts/MeterScales.h"
#include "gui/editor/readouts/ValueTexts.h"
#include "plugin/controller/ParameterHandles.h"
#include "sdk/HostControls.h"

#include <cstring>
#include <memory>

namespace tavrix::editor {

namespace {

// Lets a value through unless it is the controller's starting value (0.0, all bits clear)
// and nothing else has arrived yet.
struct FirstValueGate {
    bool arrived = false;
    bool accept(float v) {
        if (!arrived) {
            uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            if (bits == 0)
                return false;
            arrived = true;
        }
        return true;
    }
};

template <class T, class Callback>
void attach(toolkit::HasParameterAttachments& holder, int handle, Callback callback) {
    holder.addAttachment(std::make_unique<KvParameterAttachment3<T>>(&holder.guiHost(), handle, std::move(callback)));
}

// The float value callback of a meter-like widget, behind its own gate.
template <class Apply> std::function<void(float)> gated(Apply apply) {
    return [gate = FirstValueGate{}, apply](float v) mutable {
        if (gate.accept(v))
            apply(v);
    };
}

void bindScaledMeter(toolkit::HasParameterAttachments& holder, toolkit::AiVuMeter& meter, int handle,
                     toolkit::AiVuMeter::Scale scale) {
    meter.scale = scale;
    meter.setLevel(meterNoValue);
    attach<float>(holder, handle, gated([&meter](float v) {
                      meter.setLevel(v);
                      meter.repaint();
                  }));
}

} // namespace

void writeFloatField(IGuiHost2& host, int handle, int field, float value) {
    host.setParameterFieldFromGui(RawView{&value, sizeof value}, handle, field, 0);
}

void writeIntField(IGuiHost2& host, int handle, int field, int32_t value) {
    host.setParameterFieldFromGui(RawView{&value, sizeof value}, handle, field, 0);
}

float readFloatField(IGuiHost2& host, int handle, int field, float fallback) {
    float v = fallback;
    return toolkit::readExact(host.getParameterField(handle, field), v) ? v : fallback;
}

void bindLevelMeter(toolkit::HasParameterAttachments& holder, toolkit::AiVuMeter& meter, int levelHandle,
                    int clipHandle) {
    bindScaledMeter(holder, meter, levelHandle, levelMeterY);
    attach<bool>(holder, clipHandle, [&meter](bool clipped) {
        if (clipped && !meter.clip)
            meter.setClip(true);
        meter.repaint();
    });
}

void bindLoudnessMeter(toolkit::HasParameterAttachments& holder, toolkit::AiVuMeter& meter, int handle) {
    bindScaledMeter(holder, meter, handle, loudnessMeterY);
}

void bindGainReductionMeter(toolkit::HasParameterAttachments& holder, toolkit::CompressorMeter& meter) {
    IGuiHost2& host = holder.guiHost();
    float minimum = meter.minimum, maximum = meter.maximum;
    toolkit::readExact(host.getParameterField(grMeterHandle, gmpi::FieldRangeMaximum), minimum);
    toolkit::readExact(host.getParameterField(grMeterHandle, gmpi::FieldRangeMinimum), maximum);
    meter.setRange(minimum, maximum);
    meter.setValue(meterNoValue);
    attach<float>(holder, grMeterHandle, gated([&meter](float v) {
                      meter.setValue(v);
                      meter.repaint();
                  }));
}

void bindGainReductionReadout(toolkit::HasParameterAttachments& holder, juce::Label& label) {
    attach<float>(holder, grReadoutHandle,
                  [&label](float v) { label.setText(oneDecimalText(v), juce::dontSendNotification); });
}

void bindLoudnessReadout(toolkit::HasParameterAttachments& holder, LoudnessReadout& readout) {
    const int handles[3] = {integratedReadoutHandle, momentaryReadoutHandle, shortTermReadoutHandle};
    for (int i = 0; i < 3; ++i)
        attach<float>(holder, handles[i], gated([&readout, i](float v) { readout.setLufsReadout(i, v); }));
    attach<int32_t>(holder, lufsModeHandle, [&readout](int32_t mode) { readout.setMeterMode(mode); });
}

void bindLevelGraph(toolkit::HasParameterAttachments& holder, toolkit::VxWaveScroller& graph) {
    holder.addAttachment(std::make_unique<KvParameterAttachment2>(
        &holder.guiHost(), scrollingWaveformHandle,
        [&graph](const void* data, int32_t size) { graph.pushBlob(data, size); }));
    const int offline = holder.guiHost().handleForModuleParameter(-1, -1 - hostControlOffline);
    if (offline != -1)
        attach<bool>(holder, offline, [&graph](bool on) { graph.setOffline(on); });
}

std::function<void(bool)> clipResetCallback(IGuiHost2& host, ClipSide side, toolkit::AiVuMeter& left,
                                            toolkit::AiVuMeter& right) {
    const int l = side == ClipSide::input ? resetClipInLHandle : resetClipOutLHandle;
    const int r = side == ClipSide::input ? resetClipInRHandle : resetClipOutRHandle;
    return [&host, l, r, &left, &right](bool pressed) {
        writeFloatField(host, l, gmpi::FieldNormalized, pressed ? 1.0f : 0.0f);
        writeFloatField(host, r, gmpi::FieldNormalized, pressed ? 1.0f : 0.0f);
        for (toolkit::AiVuMeter* meter : {&left, &right}) {
            if (meter->clip) {
                meter->setClip(false);
                meter->repaint();
            }
        }
    };
}

std::function<void(bool)> gainReductionTargetCallback(IGuiHost2& host) {
    return [&host](bool pressed) {
        writeFloatField(host, boolToVoltsInHandle, gmpi::FieldNormalized, pressed ? 1.0f : 0.0f);
    };
}

} // namespace tavrix::editor
