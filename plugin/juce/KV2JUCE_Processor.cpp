/*
 * Connects a JUCE host to the engine runtime, the controller and the state manager. The
 * constructor wires them together and creates the host parameters; prepareToPlay then readies the
 * runtime for a sample rate and block size. In each block, processBlock passes on transport, MIDI
 * and changed parameter values before it runs the engine. Presets announced by the state manager
 * go to both the runtime and the controller. Parameter changes and latency cross threads through
 * atomics, which a later block or report picks up.
 */
#include "plugin/juce/KV2JUCE_Processor.h"

#include "engine/units/DenormalGuard.h"
#include "plugin/bridge/ModuleRegistrations.h"
#include "plugin/presets/PresetXml.h"
#include "plugin/juce/JuceTimerBackend.h"
#include "sdk/BundleInfo.h"
#include "sdk/DebugTrace.h"

#include <tinyxml2.h>

#include <cmath>
#include <string>

namespace {

constexpr const char* productVersion = "1.1.104";
constexpr const char* vendorName = "Qor Audio";
constexpr const char* productName = "Tavrix";

void traceLine(const std::string& text) {
    if (isDebugTraceEnabled())
        appendDebugTrace(text);
}

} // namespace

juce::AudioProcessor::BusesProperties KV2JUCE_Processor::stereoInOut() {
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

KV2JUCE_Processor::KV2JUCE_Processor(std::unique_ptr<KvJuceController> controller,
                                     ParameterAttributeFunction attributes,
                                     std::unique_ptr<IPluginRuntime> runtime)
    : juce::AudioProcessor(stereoInOut()), runtime_(runtime ? std::move(runtime) : createPluginRuntime()),
      midiInput_([this](gmpi::midi::message_view packet, int samplePosition) {
          runtime_->sendMidiFromHost(samplePosition, packet.data(), static_cast<std::int32_t>(packet.size()));
      }),
      controller_(std::move(controller)) {
    resetTransport();
    traceLine(std::string("KV2JUCE_Processor::KV2JUCE_Processor() START. Pelmora V") + productVersion + "\n");

    // Done in the body because controller_ is declared before stateManager_, which is not yet
    // constructed when controller_ is initialised.
    if (!controller_)
        controller_ = std::make_unique<KvJuceController>(&stateManager_);
    // Every module type the patch and the controller can name, before either looks one up.
    registerAllModules();
    // The engine-side timers (state manager, parameters) tick on the framework's message thread.
    installJuceTimerBackend();

    BundleInfo::instance()->setPresetFolder(vendorName, productName);
    runtime_->setMessageQueues(controller_.get());

    {
        const std::string document = BundleInfo::getResource(MpController::parametersDocumentName);
        tinyxml2::XMLDocument xml(true, tinyxml2::PRESERVE_WHITESPACE);
        // Stays null when the document is missing or does not parse, and the table is then
        // initialised from that null.
        const tinyxml2::XMLElement* parameters = nullptr;
        if (!document.empty() && xml.Parse(document.data(), document.size()) == tinyxml2::XML_SUCCESS)
            parameters = findParametersElement(xml);
        // The element belongs to xml, so this call has to happen before the enclosing block ends.
        stateManager_.initParameterTable(parameters);
    }

    stateManager_.setPresetChangedCallback([this](const ProcessorStateMgr::PresetPtr& preset) {
        runtime_->queuePreset(preset);
        controller_->applyPresetToParameters(preset);
    });

    controller_->connectProcessor(this);

    createHostParameters(attributes ? attributes : ParameterAttributeFunction(&defaultParameterAttributes));

    // Controller, host parameters and undo history start from the table defaults.
    if (const ProcessorStateMgr::PresetPtr defaults = stateManager_.getPreset())
        controller_->setPreset(*defaults);

    // Runs when a newly built engine starts. Nothing in this product fills the pending preset,
    // so the hand-over (which locks the state manager) never happens on the audio thread.
    runtime_->setStartedCallback([this] {
        if (pendingPreset_) {
            stateManager_.setPresetRespectingIpc(std::move(*pendingPreset_));
            pendingPreset_.reset();
        }
    });

    traceLine("KV2JUCE_Processor::KV2JUCE_Processor() END\n");
    // Gives back the message-thread lock that the first base class may have taken before any
    // member was built.
    leave();
}

KV2JUCE_Processor::~KV2JUCE_Processor() {
    // Held until the members are gone (released by the base that is destroyed after them).
    enter();
    // A rebuild still running reports into the state manager and the controller's queues:
    // it finishes, and the worker is joined, before any member goes.
    shutDownEngine();
    // The parameters belong to the AudioProcessor base and outlive this class's members, so they
    // must not keep a pointer to this listener.
    for (juce::AudioProcessorParameter* parameter : getParameters())
        parameter->removeListener(this);
}

void KV2JUCE_Processor::shutDownEngine() {
    runtime_->shutDown();
}

// One index i links the mirrored parameter, its handle, its value pair and the host parameter.
// parameterValueChanged and processBlock index by it directly, so parameters must be added in this
// order with none before them.
void KV2JUCE_Processor::createHostParameters(const ParameterAttributeFunction& attributes) {
    const auto& mirrored = controller_->hostMirroredParameters();
    for (std::size_t i = 0; i < mirrored.size(); ++i) {
        MpParameterJuce& parameter = *mirrored[i];
        const HostParameterInfo info =
            describeHostParameter(parameter, static_cast<std::int32_t>(i), nullptr);
        std::unique_ptr<juce::RangedAudioParameter> hostParameter = createHostParameter(info, attributes);
        // Taken before release() hands ownership to the framework, because the parameter is still
        // needed below.
        juce::RangedAudioParameter& added = *hostParameter;
        addParameter(hostParameter.release());
        controller_->attachHostParameter(parameter, added);
        handles_.push_back(parameter.handle);
        added.addListener(this);
    }

    pairCount_ = mirrored.size();
    // Allocated once and not resized, because the audio thread and the listener index it without a
    // lock. The atomic member also makes ValuePair impossible to move, which rules out a growing
    // vector.
    pairs_ = std::make_unique<ValuePair[]>(pairCount_);
    for (std::size_t i = 0; i < pairCount_; ++i) {
        const float v = hostNormalisedValue(*mirrored[i], mirrored[i]->inverted);
        pairs_[i].value.store(v, std::memory_order_relaxed);
        // Starting equal to the value means the first block sends nothing for a parameter that has
        // not been touched.
        pairs_[i].lastSent = v;
    }
}

juce::AudioProcessorParameter* KV2JUCE_Processor::getHostParameterForHandle(std::int32_t handle) const {
    const auto& parameters = getParameters();
    for (std::size_t i = 0; i < handles_.size() && i < static_cast<std::size_t>(parameters.size()); ++i)
        if (handles_[i] == handle)
            return parameters[static_cast<int>(i)];
    return nullptr;
}

void KV2JUCE_Processor::resetTransport() {
    hostPosition_.resetToDefault();
    timeInfo_ = EngineTimeInfo{};
    timeInfo_.sampleRate = sampleRate_;
    timeInfo_.tempo = 120.0;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
}

// The sample rate is stored first because resetTransport copies it into the time info. The latency
// is taken after prepare and reported at once, without waiting for the controller's timer. If a
// state was restored earlier, the current preset is queued again for the prepared runtime.
void KV2JUCE_Processor::prepareToPlay(double sampleRate, int maximumBlockSize) {
    sampleRate_ = sampleRate;
    blockSize_ = maximumBlockSize;
    resetTransport();
    runtime_->prepare(this, sampleRate, maximumBlockSize, !isNonRealtime());
    onLatencyChanged(runtime_->getLatency());
    reportPendingLatency();
    if (restoredStateCount_.load(std::memory_order_acquire) > 0)
        runtime_->queuePreset(stateManager_.getPreset());
}

bool KV2JUCE_Processor::readHostPosition() {
    juce::AudioPlayHead* playHead = getPlayHead();
    if (!playHead)
        return false;
    const auto position = playHead->getPosition();
    if (!position)
        return false;

    auto& p = hostPosition_;
    // Fields the host leaves out fall back to defaults instead of keeping values from an earlier
    // block. When there is no position at all, the function has already returned and the old
    // values stand.
    p.resetToDefault();
    if (const auto signature = position->getTimeSignature()) {
        p.timeSigNumerator = signature->numerator;
        p.timeSigDenominator = signature->denominator;
    }
    if (const auto loop = position->getLoopPoints()) {
        p.ppqLoopStart = loop->ppqStart;
        p.ppqLoopEnd = loop->ppqEnd;
    }
    if (const auto frameRate = position->getFrameRate())
        p.frameRate = *frameRate;
    if (const auto seconds = position->getTimeInSeconds())
        p.timeInSeconds = *seconds;
    if (const auto barStart = position->getPpqPositionOfLastBarStart())
        p.ppqPositionOfLastBarStart = *barStart;
    if (const auto ppq = position->getPpqPosition())
        p.ppqPosition = *ppq;
    if (const auto origin = position->getEditOriginTime())
        p.editOriginTime = *origin;
    if (const auto bpm = position->getBpm())
        p.bpm = *bpm;
    if (const auto samples = position->getTimeInSamples())
        p.timeInSamples = *samples;
    p.isPlaying = position->getIsPlaying();
    p.isRecording = position->getIsRecording();
    p.isLooping = position->getIsLooping();
    return true;
}

void KV2JUCE_Processor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) {
    const DenormalGuard denormals;

    if (readHostPosition()) {
        const auto& p = hostPosition_;
        timeInfo_.tempo = p.bpm;
        timeInfo_.barStartPos = p.ppqPositionOfLastBarStart;
        timeInfo_.cycleEndPos = p.ppqLoopEnd;
        timeInfo_.cycleStartPos = p.ppqLoopStart;
        // Seconds to nanoseconds: 1.5 s becomes 1.5e9.
        timeInfo_.nanoSeconds = p.timeInSeconds * 1.0e9;
        timeInfo_.ppqPos = p.ppqPosition;
        timeInfo_.samplePos = static_cast<double>(p.timeInSamples);
        timeInfo_.timeSigNumerator = p.timeSigNumerator;
        timeInfo_.timeSigDenominator = p.timeSigDenominator;
        // Built afresh for each position read, so the playing and loop flags drop out once the
        // host stops or leaves the loop.
        std::int32_t flags = EngineTimeInfo::kNanosecondsValid | EngineTimeInfo::kQuarterNotePositionValid |
                             EngineTimeInfo::kTempoValid;
        if (p.isPlaying)
            flags |= EngineTimeInfo::kTransportPlaying;
        if (p.isLooping)
            flags |= EngineTimeInfo::kLoopActive;
        timeInfo_.flags = flags;
    }
    // Sent even when the host gave no position; the engine then gets the values of the last
    // successful read, or those of resetTransport.
    runtime_->setTimeInfo(timeInfo_);

    const int count = buffer.getNumSamples();
    // midiInput_ converts each event and hands the packets to the callback set in the constructor,
    // which forwards them to the runtime ahead of this block's process call.
    for (const juce::MidiMessageMetadata event : midi)
        midiInput_.processEvent(event.data, event.numBytes, event.samplePosition, count);

    // The flag is cleared before the scan, so a change arriving during it raises the flag again
    // and is found in the next block. The acquire pairs with the release in parameterValueChanged,
    // which makes the values stored before the flag visible here.
    if (changed_.exchange(false, std::memory_order_acq_rel)) {
        for (std::size_t i = 0; i < pairCount_; ++i) {
            ValuePair& pair = pairs_[i];
            const float value = pair.value.load(std::memory_order_relaxed);
            // NaN compares unequal even to itself, so the equality test alone would let it
            // through. Values of 0.2, 0.5 and 0.7 set between two blocks reach the engine as one
            // message with 0.7.
            if (std::isnan(value) || std::isnan(pair.lastSent) || value == pair.lastSent)
                continue;
            pair.lastSent = value;
            runtime_->setHostParameter(0, handles_[i], value, 0);
        }
    }

    // The engine writes through raw channel pointers, so the buffer must not go on counting as
    // cleared.
    buffer.setNotClear();
    std::uint64_t outputSilence = 0;
    // Both pointer arrays refer to the same channel memory, so input and output share it and the
    // engine overwrites its input.
    runtime_->process(count, buffer.getArrayOfReadPointers(), buffer.getArrayOfWritePointers(),
                      getTotalNumInputChannels(), getTotalNumOutputChannels(), 0, outputSilence);

    stateManager_.requestControllerQueueDiscard();
}

juce::AudioProcessorEditor* KV2JUCE_Processor::createEditor() {
    return editorFactory_ ? editorFactory_() : nullptr;
}

// A negative index is read as program 0.
const juce::String KV2JUCE_Processor::getProgramName(int index) {
    const std::string name = controller_->presetName(index < 0 ? 0 : index);
    return juce::String::fromUTF8(name.data(), static_cast<int>(name.size()));
}

// The saved block is the XML text without a terminator; its length is the block's size. Without a
// preset or text the block is emptied, so no earlier content is left in it.
void KV2JUCE_Processor::getStateInformation(juce::MemoryBlock& destination) {
    const ProcessorStateMgr::PresetPtr preset = stateManager_.getPreset();
    const std::string text =
        preset ? writePresetXml(*preset, BundleInfo::instance()->getPluginId()) : std::string();
    if (text.empty())
        destination.reset();
    else
        destination.replaceAll(text.data(), text.size());
}

void KV2JUCE_Processor::setStateInformation(const void* data, int sizeInBytes) {
    // A null pointer or a size of zero or less becomes an empty text. The view points into the
    // host's memory and is valid only during this call.
    const std::string_view text(static_cast<const char*>(data),
                                data && sizeInBytes > 0 ? static_cast<std::size_t>(sizeInBytes) : 0);
    if (isDebugTraceEnabled()) {
        appendDebugTrace("KV2JUCE_Processor::setStateInformation\n");
        appendDebugTrace(text);
        appendDebugTrace("\n\n");
    }
    // A host restores exactly what it saved: every parameter, ignoreProgramChange or not.
    controller_->setPresetFromHostState(text);
    // A count above zero makes the next prepareToPlay queue the current preset for the engine.
    restoredStateCount_.fetch_add(1, std::memory_order_acq_rel);
}

// Input and output must match: mono to mono and stereo to stereo pass, while mono to stereo or a
// disabled input is refused.
bool KV2JUCE_Processor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const juce::AudioChannelSet output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

// The value takes two routes: into the mirrored parameter for the controller, and into the value
// pair for the audio thread. Negative indices are refused first, since the cast to an unsigned
// type would turn -1 into a huge number.
void KV2JUCE_Processor::parameterValueChanged(int parameterIndex, float newValue) {
    if (parameterIndex < 0 || !std::isfinite(newValue))
        return; // a host's NaN or infinity changes nothing
    const auto index = static_cast<std::size_t>(parameterIndex);
    const auto& mirrored = controller_->hostMirroredParameters();
    if (index < mirrored.size())
        mirrored[index]->storeHostValue(newValue);
    if (index < pairCount_) {
        // The value must be stored before the flag is raised; in the other order a block could
        // clear the flag, read the old value and miss the change.
        pairs_[index].value.store(newValue, std::memory_order_relaxed);
        changed_.store(true, std::memory_order_release);
    }
}

void KV2JUCE_Processor::onDspParameterChanged(std::int32_t handle, std::int32_t field, RawView value,
                                              std::int32_t voice) {
    stateManager_.writeParameterMessage(stateManager_.queueFromEngine(), handle, field, value, voice);
}

void KV2JUCE_Processor::enableIgnoreProgramChange() {
    stateManager_.enableIgnoreProgramChange();
}

// The framework is not called here, because this may run on the audio thread; reportPendingLatency
// passes the value on later.
void KV2JUCE_Processor::onLatencyChanged(std::int32_t samples) {
    pendingLatency_.store(samples, std::memory_order_release);
}

void KV2JUCE_Processor::reportPendingLatency() {
    // prepareToPlay (a host thread) and the timer (the message thread) both report.
    std::lock_guard<std::mutex> lock(latencyReportMutex_);
    // Read under the lock, so the comparison and the report below belong to one caller at a time.
    // If 64 and then 128 were stored since the last call, just 128 is reported.
    const std::int32_t samples = pendingLatency_.load(std::memory_order_acquire);
    if (samples != getLatencySamples())
        setLatencySamples(samples);
}
