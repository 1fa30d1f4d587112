/*
 * Runs the controller on the framework's timer and passes parameter changes on to host parameters
 * through small adapters owned here. Connecting a processor stores it first, then copies the
 * preset names and starts the timer. A tick runs the base class's work, refreshes the names and
 * then lets the processor print warnings and report latency. The mutex guards the copied names,
 * the state that presetName reads from other threads.
 */
#include "plugin/juce/KvJuceController.h"

#include "plugin/presets/PresetLibrary.h"
#include "plugin/juce/KV2JUCE_Processor.h"

#include <algorithm>

class KvJuceController::HostParameterAdapter final : public IHostParameter {
public:
    explicit HostParameterAdapter(juce::AudioProcessorParameter& parameter) : parameter_(parameter) {}
    void beginChangeGesture() override { parameter_.beginChangeGesture(); }
    void endChangeGesture() override { parameter_.endChangeGesture(); }
    void setValueNotifyingHost(float normalised) override { parameter_.setValueNotifyingHost(normalised); }

private:
    juce::AudioProcessorParameter& parameter_;
};

KvJuceController::KvJuceController(ProcessorStateMgrVst3* stateManager) : MpController(stateManager) {}

KvJuceController::~KvJuceController() {
    // Stopped first, so no new tick starts while the adapters are being detached.
    juce::Timer::stopTimer();
    // The adapters go before the parameters that point at them.
    for (MpParameterJuce* parameter : hostMirroredParameters())
        parameter->hostParameter = nullptr;
}

void KvJuceController::connectProcessor(KV2JUCE_Processor* processor) {
    processor_ = processor;
    onProcessorConnected();
    refreshPresetNames();
    juce::Timer::startTimer(MpController::timerPeriodMs);
}

void KvJuceController::attachHostParameter(MpParameterJuce& parameter,
                                           juce::AudioProcessorParameter& hostParameter) {
    // The vector owns each adapter through a pointer, so the address given to the parameter stays
    // valid when the vector grows.
    adapters_.push_back(std::make_unique<HostParameterAdapter>(hostParameter));
    parameter.hostParameter = adapters_.back().get();
}

void KvJuceController::timerCallback() {
    MpController::timerCallback();
    refreshPresetNames();
    if (processor_) {
        processor_->getRuntime().printPendingWarnings();
        // A latency that changed with a background rebuild reaches the host from here.
        processor_->reportPendingLatency();
    }
}

void KvJuceController::refreshPresetNames() {
    const std::vector<PresetInfo>& list = presets();
    // The lock covers both the comparison and the rewrite, so presetName never sees a partly
    // filled list.
    std::lock_guard lock(presetNamesMutex_);
    const bool same =
        list.size() == presetNames_.size() &&
        std::equal(list.begin(), list.end(), presetNames_.begin(),
                   [](const PresetInfo& entry, const std::string& name) { return entry.name == name; });
    if (same)
        return;
    presetNames_.clear();
    for (const PresetInfo& entry : list)
        presetNames_.push_back(entry.name);
}

std::string KvJuceController::presetName(int index) const {
    std::lock_guard lock(presetNamesMutex_);
    // The sign is tested before the cast to an unsigned index. The name is returned as a copy,
    // which stays valid after the next refresh.
    return index >= 0 && static_cast<std::size_t>(index) < presetNames_.size()
               ? presetNames_[static_cast<std::size_t>(index)]
               : std::string();
}
