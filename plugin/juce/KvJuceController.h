// The controller as the plug-in framework sees it: MpController with a 33 ms framework timer
// on the message thread, and the adapters through which public parameters move the
// framework's host parameters (begin and end gestures, set values notifying the host).
//
// Message thread, except what MpController allows on other threads (host values, preset
// hand-overs). One per plug-in instance, owned by the processor.
#pragma once

#include "plugin/controller/MpController.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KV2JUCE_Processor;

class KvJuceController : public MpController, private juce::Timer {
public:
    // The state manager is only stored here; it may not be constructed yet.
    explicit KvJuceController(ProcessorStateMgrVst3* stateManager);
    ~KvJuceController() override;

    // Called once by the processor's constructor: undo capture, the parameters document, the
    // preset scan, then the 33 ms timer.
    void connectProcessor(KV2JUCE_Processor* processor);
    KV2JUCE_Processor* processor() const { return processor_; }

    // Binds a public parameter to the framework parameter the processor made for it.
    void attachHostParameter(MpParameterJuce& parameter, juce::AudioProcessorParameter& hostParameter);

    // The name (UTF-8) of the preset-list entry at that index; empty past the end of the list.
    // Any thread: hosts ask for program names from their own threads, so this reads a copy of
    // the names that the message thread refreshes after every tick (and at connection).
    std::string presetName(int index) const;

    // The framework timer's tick.
    void timerCallback() override;

private:
    class HostParameterAdapter;

    // Message thread: copies the preset list's names when they changed.
    void refreshPresetNames();

    KV2JUCE_Processor* processor_ = nullptr;
    std::vector<std::unique_ptr<HostParameterAdapter>> adapters_;
    mutable std::mutex presetNamesMutex_;
    std::vector<std::string> presetNames_;
};
