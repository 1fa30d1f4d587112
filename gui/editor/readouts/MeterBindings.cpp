#include "gui/editor/readouts/MeterBindings.h"

#include "gui/editor/readouts/MeterScales.h"
#include "gui/editor/readouts/ValueTexts.h"
#include "plugin/controller/ParameterHandles.h"
#include "sdk/HostControls.h"

#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tavrix::editor {

namespace {

bool isStartingValue(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == 0;
}

// Whether the engine has been heard from, shared by the gated bindings of one holder (the
// frame). The controller's starting value of the meter parameters is 0.0 (all bits clear), and
// the engine sends a value only when it differs from the one it holds, which starts at 0.0 as
// well: so 0.0 means "no value" until the engine has sent anything, and from then on it is the
// engine's real value, also when never sent (a limiter held at a 0 dB ceiling from its first
// block keeps its output peak at exactly 0.0). A level meter held back at "no value" gets its
// 0.0 when the first value of any meter or readout arrives.
struct EngineHeard {
    bool heard = false;
    std::vector<std::function<void()>> held;
    void hear() {
        if (heard)
            return;
        heard = true;
        const auto pending = std::move(held);
        for (const auto& apply : pending)
            apply();
    }
};

std::shared_ptr<EngineHeard> engineHeardOf(const toolkit::HasParameterAttachments& holder) {
    static std::map<const toolkit::HasParameterAttachments*, std::weak_ptr<EngineHeard>> states;
    std::erase_if(states, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<EngineHeard>& slot = states[&holder];
    std::shared_ptr<EngineHeard> state = slot.lock();
    if (!state) {
        state = std::make_shared<EngineHeard>();
        slot = state;
    }
    return state;
}

template <class T, class Callback>
void attach(toolkit::HasParameterAttachments& holder, int handle, Callback callback) {
    holder.addAttachment(std::make_unique<KvParameterAttachment3<T>>(&holder.guiHost(), handle, std::move(callback)));
}

// The float value callback of a meter-like widget: 0.0 is no value until the engine is heard
// from. A widget that `takesUnsentZero` (the level meters) then shows 0.0, and is given it as
// soon as the engine is heard from; the others (loudness, gain reduction) wait for a value of
// their own, as the engine sends "no loudness" as -300.
template <class Apply>
std::function<void(float)> gated(const toolkit::HasParameterAttachments& holder, Apply apply,
                                 bool takesUnsentZero = false) {
    return [state = engineHeardOf(holder), apply, takesUnsentZero, isHeld = false, own = false](float v) mutable {
        if (isStartingValue(v) && !own) {
            if (!takesUnsentZero)
                return;
            if (!state->heard) {
                if (!std::exchange(isHeld, true))
                    state->held.push_back([apply] { apply(0.0f); });
                return;
            }
        } else {
            own = true;
            state->hear();
        }
        apply(v);
    };
}

void bindScaledMeter(toolkit::HasParameterAttachments& holder, toolkit::AiVuMeter& meter, int handle,
                     toolkit::AiVuMeter::Scale scale, bool takesUnsentZero) {
    meter.scale = scale;
    meter.setLevel(meterNoValue);
    attach<float>(holder, handle,
                  gated(
                      holder,
                      [&meter](float v) {
                          meter.setLevel(v);
                          meter.repaint();
                      },
                      takesUnsentZero));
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
    bindScaledMeter(holder, meter, levelHandle, levelMeterY, true);
    attach<bool>(holder, clipHandle, [&meter](bool clipped) {
        if (clipped && !meter.clip)
            meter.setClip(true);
        meter.repaint();
    });
}

void bindLoudnessMeter(toolkit::HasParameterAttachments& holder, toolkit::AiVuMeter& meter, int handle) {
    bindScaledMeter(holder, meter, handle, loudnessMeterY, false);
}

void bindGainReductionMeter(toolkit::HasParameterAttachments& holder, toolkit::CompressorMeter& meter) {
    IGuiHost2& host = holder.guiHost();
    float minimum = meter.minimum, maximum = meter.maximum;
    toolkit::readExact(host.getParameterField(grMeterHandle, gmpi::FieldRangeMaximum), minimum);
    toolkit::readExact(host.getParameterField(grMeterHandle, gmpi::FieldRangeMinimum), maximum);
    meter.setRange(minimum, maximum);
    meter.setValue(meterNoValue);
    attach<float>(holder, grMeterHandle, gated(holder, [&meter](float v) {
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
        attach<float>(holder, handles[i], gated(holder, [&readout, i](float v) { readout.setLufsReadout(i, v); }));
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
