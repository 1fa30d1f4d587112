/*
 * Handles the voices of a polyphonic patch: mutes them with a short fade, reduces many to one,
 * meters them and routes them by voice group. Reducing to mono takes two cooperating units.
 * PolyToMonoA reports its voice number and on/off state as a three-byte message; ug_poly_to_monoB
 * keeps the activation times and copies the input of the voice it selects from them.
 * ug_voice_monitor sends peaks and activity as events to the container's parameter setter. The
 * units swap their processing routine when a state changes, and several count down to sleep once
 * their output is constant.
 */
#include "engine/ugens/ug_voice.h"

#include "engine/containers/ug_container.h"
#include "engine/containers/ug_patch_param_setter.h"
#include "engine/master/IKvAudioMaster.h"
#include "engine/ugens/UnitMechanics.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/MpModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {
std::mutex& voiceMuteCurveMutex() {
    static std::mutex m;
    return m;
}

// Asks the host for length + 1 floats, since fillCurve writes both end points: a length of 220
// needs 884 bytes. Returns null without a host, for a length below 1 or when the allocation fails,
// and open() then falls back to its own curve. The caller holds the mutex, so that another opener
// cannot pick up a half-filled table.
float* sharedCurve(gmpi::IMpHost* host, const char16_t* name, float rate, int32_t length) {
    void* memory = nullptr;
    int32_t needsInitialising = 0;
    if (!host || length < 1 ||
        host->allocateSharedMemory(name, &memory, rate, 4 * length + 4, &needsInitialising) != gmpi::MP_OK ||
        !memory)
        return nullptr;
    auto* curve = static_cast<float*>(memory);
    if (needsInitialising)
        VoiceMute::fillCurve(curve, length);
    return curve;
}
} // namespace

// ---- KV Voice Mute -------------------------------------------------------------------------

VoiceMute::VoiceMute() {
    addPinWithId(0, input_);
    addPinWithId(1, voiceActive_);
    addPinWithId(2, output_);
    addPinWithId(3, legacyMode_);
}

// Half a sine period scaled to rise from 0 at index 0 through 0.5 in the middle to 1 at index
// length. The length must be at least 1, as it is a divisor. The fade reads the table backwards.
void VoiceMute::fillCurve(float* curve, int32_t length) {
    constexpr double pi = 3.14159265358979323846;
    for (int32_t i = 0; i <= length; ++i)
        curve[i] = static_cast<float>((std::sin((static_cast<double>(i) / length - 0.5) * pi) + 1.0) * 0.5);
}

int32_t VoiceMute::open() {
    {
        // Two engines opening at once fill each curve once.
        std::lock_guard<std::mutex> lock(voiceMuteCurveMutex());
        const float rate = getSampleRate();
        // At 44100 Hz the fast fade has 220 samples, the fraction being cut off, and the slow one
        // about four times as many.
        fastLength_ = static_cast<int32_t>(rate * 0.005f);
        slowLength_ = static_cast<int32_t>(rate * 0.02f);
        fastCurve_ = sharedCurve(getHost(), u"VoiceMute:FadeCurveFast", rate, fastLength_);
        slowCurve_ = sharedCurve(getHost(), u"VoiceMute:FadeCurveSlow", rate, slowLength_);
        if (!fastCurve_) {
            fastCurve_ = ownCurve_;
            // A length of 1 makes the fade last a single sample, which reads only entry 0 of the
            // fallback curve.
            fastLength_ = 1;
        }
        if (!slowCurve_) {
            slowCurve_ = ownCurve_;
            slowLength_ = 1;
        }
    }
    setSubProcess(&VoiceMute::subProcessPass);
    return MpBase2::open();
}

// The sign of the level picks the fade: going from 1 to 0 fades over slowLength_, going from 1 to
// -1 over fastLength_. Only a change between active and inactive counts, so a step from 0 to -1
// during a slow fade neither restarts nor shortens it. A voice that becomes active again in
// mid-fade leaves the fade at once.
void VoiceMute::onSetPins() {
    if (voiceActive_.isUpdated()) {
        const float level = voiceActive_.getValue();
        const bool activeNow = level > 0.0f;
        if (activeNow != lastActive_) {
            if (!activeNow) {
                const bool slow = !(level < 0.0f);
                curve_ = slow ? slowCurve_ : fastCurve_;
                fadeCountdown_ = slow ? slowLength_ : fastLength_;
                setSubProcess(&VoiceMute::subProcessFade);
            } else if (legacyMode_.getValue()) {
                // Yields three zero samples, not four, because subProcessLegacy stops counting at
                // 1.
                legacyCountdown_ = 4;
                setSubProcess(&VoiceMute::subProcessLegacy);
            } else {
                setSubProcess(&VoiceMute::subProcessPass);
            }
            lastActive_ = activeNow;
        }
    }
    // Runs on any pin update, not just a change of activity, because the input may have started or
    // stopped streaming while the routine stayed the same.
    updateStreaming();
}

void VoiceMute::updateStreaming() {
    // While the pre-sleep routine is installed, the routine that describes the unit's real state
    // is the saved one.
    const SubProcess_ptr2 routine = isPreSleepCurrent() ? getSavedSubProcess() : getSubProcess();
    const bool passing = routine == static_cast<SubProcess_ptr2>(&VoiceMute::subProcessPass) ||
                         routine == static_cast<SubProcess_ptr2>(&VoiceMute::subProcessLegacy);
    // A fade counts as streaming even over a constant input, since the gain differs from sample to
    // sample.
    const bool fading = routine == static_cast<SubProcess_ptr2>(&VoiceMute::subProcessFade);
    output_.setStreaming((passing && input_.isStreaming()) || fading);
}

void VoiceMute::subProcessPass(int sampleFrames) {
    const float* in = input_.getBuffer() + getBlockPosition();
    float* out = output_.getBuffer() + getBlockPosition();
    std::copy(in, in + sampleFrames, out);
}

void VoiceMute::subProcessFade(int sampleFrames) {
    const int32_t position = getBlockPosition();
    const float* in = input_.getBuffer() + position;
    float* out = output_.getBuffer() + position;
    int i = 0;
    for (; i < sampleFrames && fadeCountdown_ > 0; ++i) {
        // Decrementing before the read keeps the index within the curve: a fade of 220 samples
        // reads entries 219 down to 0, so its last sample is multiplied by 0 and the silence
        // follows without a step.
        --fadeCountdown_;
        out[i] = curve_[fadeCountdown_] * in[i];
    }
    if (fadeCountdown_ > 0)
        return;
    // The fade is over: silence from here on.
    std::fill(out + i, out + sampleFrames, 0.0f);
    // position + i is the first sample after the fade, so the end of streaming is stamped there
    // and not at the start of the block.
    output_.setStreaming(false, position + i);
    setSubProcess(&VoiceMute::subProcessSilence);
}

void VoiceMute::subProcessLegacy(int sampleFrames) {
    const int32_t position = getBlockPosition();
    const float* in = input_.getBuffer() + position;
    float* out = output_.getBuffer() + position;
    int i = 0;
    for (; i < sampleFrames && legacyCountdown_ > 1; ++i) {
        --legacyCountdown_;
        out[i] = 0.0f;
    }
    if (legacyCountdown_ > 1)
        return;
    legacyCountdown_ = 0;
    // With a constant input the output steps from 0 to that constant at this sample, and the call
    // marks the place of the step.
    if (!input_.isStreaming())
        output_.setStreaming(false, position + i);
    std::copy(in + i, in + sampleFrames, out + i);
    setSubProcess(&VoiceMute::subProcessPass);
}

void VoiceMute::subProcessSilence(int sampleFrames) {
    float* out = output_.getBuffer() + getBlockPosition();
    std::fill(out, out + sampleFrames, 0.0f);
}

// ---- KV Poly to MonoA ----------------------------------------------------------------------

PolyToMonoA::PolyToMonoA() {
    // The order gives the pin indexes that ug_poly_to_monoB relies on when it wires up its
    // companion: 0 for the signal, 1 for the message output.
    addPin(input_);
    addPin(lastVoice_);
    addPin(voiceActive_);
}

int32_t PolyToMonoA::open() {
    // The voice index is the number of copies listed before this one.
    voiceIndex_ = 0;
    gmpi::IMpCloneIterator* clones = nullptr;
    if (gmpi::IMpHost* host = getHost(); host && host->createCloneIterator(&clones) == gmpi::MP_OK && clones) {
        // The search compares addresses, so the cast names the base through which IMpUnknown is
        // reached. If no entry matches, or no iterator is available, the voice index stays 0.
        const auto* self = static_cast<gmpi::IMpUnknown*>(static_cast<gmpi::IMpPlugin2*>(this));
        int32_t position = 0;
        gmpi::IMpUnknown* module = nullptr;
        for (clones->first(); clones->next(&module) == gmpi::MP_OK; ++position) {
            if (module == self) {
                voiceIndex_ = position;
                break;
            }
        }
        clones->release();
    }
    setSubProcess(&PolyToMonoA::subProcessNothing);
    return MpBase2::open();
}

void PolyToMonoA::onSetPins() {
    if (!voiceActive_.isUpdated())
        return;
    const bool activeNow = voiceActive_.getValue() > 0.0f;
    if (activeNow == lastActive_)
        return;
    lastActive_ = activeNow;
    // Voice 5 starting sends F0 05 01, and F0 05 00 when it stops. The index is masked to seven
    // bits, as for a MIDI data byte. ug_poly_to_monoB::handleEvent depends on this layout, so both
    // must change together.
    const uint8_t message[3] = {0xF0, static_cast<uint8_t>(voiceIndex_ & 0x7F), static_cast<uint8_t>(activeNow)};
    lastVoice_.send(message, 3);
}

// ---- VoiceMonitor --------------------------------------------------------------------------

int ug_voice_monitor::open() {
    ug_adder2::open();
    // Replaces whatever routine the adder's open() installed; the metering happens in doProcess()
    // instead.
    setSubProcess(&ug_base::subProcessNothing);
    activity_ = 2;
    // Differs from both values activity_ takes here, 0 and 2, so the first block end reports the
    // activity.
    lastReported_ = 1;
    silentBlocks_ = 0;
    peak_ = 0.0f;
    setter_ = container ? container->getExistingParameterSetter() : nullptr;
    const float rate = getSampleRate();
    const int block = std::max(getBlockSize(), 1);
    // Aims at about a hundred level reports a second. At 44100 Hz with blocks of 64 the quotient
    // 6.89 becomes 6; the countdown passes through 0 before it sends, so a report comes at each
    // seventh block end, roughly every 10 ms. Large blocks would give 0, hence the floor of 1.
    interval_ = std::max(1, static_cast<int32_t>(rate / (static_cast<float>(block) * 100.0f)));
    countdown_ = interval_;
    return 0;
}

// Streaming starts and stops are consumed here and not passed to the base class, so this method
// has to update the plug's streamState itself; doProcess() reads it to decide which inputs to
// measure. Other events go to the base.
void ug_voice_monitor::handleEvent(DspEvent* e) {
    if (e->eventType != kEventPinStreamingStart && e->eventType != kEventPinStreamingStop) {
        ug_base::handleEvent(e);
        return;
    }
    if (e->pinIndex < 0 || e->pinIndex >= static_cast<int32_t>(plugs.size()))
        return;
    const bool starts = e->eventType == kEventPinStreamingStart;
    plugs[static_cast<size_t>(e->pinIndex)]->streamState = starts ? ST_RUN : ST_STATIC;
    if (starts) {
        activity_ = 2;
    } else {
        // One input stopping makes the unit inactive only if none of the inputs from plug 1 on
        // still streams.
        activity_ = 0;
        for (size_t i = 1; i < plugs.size(); ++i)
            if (plugs[i]->direction == DR_IN && plugs[i]->streamState == ST_RUN)
                activity_ = 2;
    }
    silentBlocks_ = 0;
}

void ug_voice_monitor::send(int32_t type, float level) {
    DspEventPool* pool = eventPool();
    // The pool and the receiver are both tested before allocating, so no event is taken that could
    // not be delivered. When either is absent, or the pool gives none, the report is dropped.
    DspEvent* e = pool && setter_ ? pool->allocate() : nullptr;
    if (!e)
        return;
    e->timeStamp = audioMaster ? audioMaster->getSpanEndClock() : sampleClock;
    e->eventType = type;
    e->pinIndex = activity_;
    // Carries the bits of the float in an integer field, so the receiver must copy them back the
    // same way: payloadSize is not a byte count in these events. The activity likewise travels in
    // pinIndex.
    std::memcpy(&e->payloadSize, &level, sizeof(level));
    e->inlinePayload.i32[0] = voiceGroup;
    setter_->insertEvent(e, -1);
}

void ug_voice_monitor::doProcess(int bufferOffset, int sampleFrames) {
    ug_base::doProcess(bufferOffset, sampleFrames);
    if (activity_ == 2) {
        // The peak builds up over all streaming inputs and over successive calls until a level
        // report clears it. A NaN sample leaves it unchanged, because the comparison inside
        // std::max is then false.
        for (size_t p = 1; p < plugs.size(); ++p) {
            const UPlug* in = plugs[p];
            if (in->direction != DR_IN || in->streamState != ST_RUN || !in->storage.buffer)
                continue;
            const float* buffer = in->storage.buffer + bufferOffset;
            for (int i = 0; i < sampleFrames; ++i)
                peak_ = std::max(peak_, std::fabs(buffer[i]));
        }
    }
    // A block may arrive in several spans. Reports and countdowns advance only with the span that
    // reaches the block's end: of spans 0 to 40 and 40 to 64 in a block of 64, only the second
    // goes on from here.
    if (bufferOffset + sampleFrames != getBlockSize())
        return; // not a block end
    if (activity_ != lastReported_) {
        lastReported_ = activity_;
        send(kEventVoiceTimeStamp, peak_);
    }
    // Sends once per silent period, at its second block end. The count then runs past 2, and the
    // next streaming event sets it back to 0.
    if (activity_ == 0 && ++silentBlocks_ == 2)
        send(kEventVoiceRefresh, peak_);
    if (countdown_-- <= 0) {
        send(kEventVoiceActivity, peak_);
        // Only this periodic report clears the peak; the two messages above send it and leave it
        // standing.
        peak_ = 0.0f;
        countdown_ = interval_;
    }
}

void ug_voice_monitor::resume() {
    countdown_ = interval_;
    ug_base::resume();
}

// ---- KV Poly to Mono -----------------------------------------------------------------------

void ug_poly_to_monoB::listPins(ug_pin_list& pins) {
    // The inputs come last so that voice v can be found at kFirstInput + v, however many voices
    // are connected.
    listPin(pins, nullptr, u"Output", DR_OUT, DT_AUDIO, u"0", u"", 0, u"", &out_);
    listPin(pins, nullptr, u"LastVoice", DR_IN, DT_MIDI, u"", u"", PF_PRIVATE, u"", nullptr);
    listPin(pins, nullptr, u"Input", DR_IN, DT_AUDIO, u"0", u"", PF_ADDER_INPUT | PF_LINEAR_INPUT, u"", nullptr);
}

// Creates the companion that tells this unit which voice started, and wires its message output to
// LastVoice. An existing companion is kept, so a repeated call adds no second one. The signal wire
// follows later, in checkFeedback().
void ug_poly_to_monoB::createFeedbackPartner() {
    if (!container || companion_ || plugs.size() <= kLastVoice)
        return;
    companion_ = container->createUnitById(u"KV Poly to MonoA");
    if (!companion_ || companion_->plugs.size() < 3)
        return;
    connect(companion_->plugs[1], plugs[kLastVoice]);
    companion_->plugs[0]->setDefault(u"0");
}

FeedbackTrace* ug_poly_to_monoB::checkFeedback() {
    // The companion takes its signal from where this unit's first input does, so it is
    // reached by the voices and copied with them.
    if (companion_ && plugs.size() > kFirstInput && !plugs[kFirstInput]->connections.empty()) {
        UPlug* source = plugs[kFirstInput]->connections.front();
        UPlug* companionInput = companion_->plugs[0];
        // Iterates over a copy, since disconnecting may alter the list being walked.
        const std::vector<UPlug*> old = companionInput->connections;
        for (UPlug* p : old)
            p->disconnect(companionInput);
        if (std::find(source->connections.begin(), source->connections.end(), companionInput) ==
            source->connections.end())
            connect(source, companionInput);
    }
    // Comes after the rewiring so that the base class's search sees the companion's new
    // connection.
    return ug_base::checkFeedback();
}

int ug_poly_to_monoB::open() {
    // The number of message senders connected to LastVoice sets how many voices are tracked, with
    // at least one slot so that the lists are not empty.
    const size_t voices = plugs.size() > kLastVoice ? plugs[kLastVoice]->connections.size() : 0;
    activated_.assign(std::max<size_t>(voices, 1), 0);
    active_.assign(activated_.size(), 0);
    ug_adder2::open();
    setSubProcess(&ug_poly_to_monoB::processZeros);
    // Until this call runs, the unit puts out zeros; it then makes the first choice and announces
    // the output's state.
    postDeferredCall(0, &ug_poly_to_monoB::chooseCall);
    return 0;
}

void ug_poly_to_monoB::chooseCall(EventProcessor* target, const DspEvent* event) {
    auto* self = static_cast<ug_poly_to_monoB*>(target);
    // -2 matches neither a voice number nor the -1 that stands for no voice, so choose() cannot
    // take its early exit.
    self->chosen_ = -2;
    self->choose(event->timeStamp);
}

void ug_poly_to_monoB::handleEvent(DspEvent* e) {
    if (e->eventType != kEventMidi || e->pinIndex != kLastVoice) {
        ug_base::handleEvent(e);
        return;
    }
    const uint8_t* bytes = e->data();
    if (e->payloadSize < 3 || bytes[0] != 0xF0)
        return;
    const int32_t v = bytes[1];
    if (v >= static_cast<int32_t>(activated_.size()))
        return; // a voice this unit does not track
    const bool starts = bytes[2] != 0;
    // With a single tracked voice, a stop message is treated like a start: that voice stays
    // selected and its remaining sound still passes through.
    if (starts || activated_.size() == 1) {
        current_ = v;
        activated_[static_cast<size_t>(v)] = e->timeStamp;
        active_[static_cast<size_t>(v)] = 1;
    } else {
        // A separate flag marks active voices, because 0 is also a possible time stamp. If voices
        // 0, 1 and 2 started at 100, 200 and 300, releasing voice 2 selects voice 1, while
        // releasing voice 0 changes nothing. On equal times the lower index wins, and with none
        // left the selection becomes -1.
        active_[static_cast<size_t>(v)] = 0;
        activated_[static_cast<size_t>(v)] = 0;
        if (current_ == v) {
            current_ = -1;
            for (size_t i = 0; i < active_.size(); ++i)
                if (active_[i] && (current_ < 0 || activated_[i] > activated_[static_cast<size_t>(current_)]))
                    current_ = static_cast<int32_t>(i);
        }
    }
    choose(e->timeStamp);
}

void ug_poly_to_monoB::onPlugStateChange(int64_t time, UPlug* plug, int) {
    // The chosen input may change from one constant to another while its state stays the same.
    // Forgetting the last choice makes choose() announce the output again; changes on other inputs
    // end at its early return.
    if (current_ >= 0 && plug->index == kFirstInput + current_)
        chosen_ = -2;
    choose(time);
}

// Applies the current selection to the output: zeros without a voice, a streaming copy for a
// running input, or a copy that counts down to sleep for a constant one. An unchanged voice in an
// unchanged state returns early, so repeated messages do not restart the sleep countdown.
void ug_poly_to_monoB::choose(int64_t time) {
    UPlug* input = current_ >= 0 && kFirstInput + static_cast<size_t>(current_) < plugs.size()
                       ? plugs[kFirstInput + static_cast<size_t>(current_)]
                       : nullptr;
    const int32_t state = input ? input->streamState : -1;
    if (current_ == chosen_ && state == chosenState_)
        return;
    chosen_ = current_;
    chosenState_ = state;
    UPlug* output = plugs[kOutput];
    if (!input) {
        // Goes together with processZeros, the one routine here that does not read in_.
        in_ = nullptr;
        output->setStreaming(time, ST_ONE_OFF);
        armSleepCountdown();
        setSubProcess(&ug_poly_to_monoB::processZeros);
    } else if (state == ST_RUN) {
        in_ = input->getSampleBlock();
        output->setStreaming(time, ST_RUN);
        setSubProcess(&ug_poly_to_monoB::processCopy);
    } else {
        in_ = input->getSampleBlock();
        output->setStreaming(time, ST_ONE_OFF);
        armSleepCountdown();
        setSubProcess(&ug_poly_to_monoB::processCopyStatic);
    }
}

void ug_poly_to_monoB::processZeros(int start, int count) {
    std::fill(out_ + start, out_ + start + count, 0.0f);
    ugens::countDownToSleep(*this, count);
}

void ug_poly_to_monoB::processCopy(int start, int count) {
    std::copy(in_ + start, in_ + start + count, out_ + start);
}

void ug_poly_to_monoB::processCopyStatic(int start, int count) {
    std::copy(in_ + start, in_ + start + count, out_ + start);
    ugens::countDownToSleep(*this, count);
}

// ---- VoiceSplitter -------------------------------------------------------------------------

void ug_voice_splitter::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Input", DR_IN, DT_AUDIO, u"0", u"", 0, u"", nullptr);
    listPin(pins, nullptr, u"Output", DR_OUT, DT_AUDIO, u"", u"", PF_AUTO_DUPLICATE | PF_CONTAINER_SPARE, u"",
            nullptr);
}

bool ug_voice_splitter::mustBePolyphonic() {
    // Looks only one connection upstream: a single source unit with either flag is enough.
    for (const UPlug* in : plugs)
        if (in->direction == DR_IN)
            for (const UPlug* from : in->connections)
                if (from->owner->flags & (UGF_VISITED | UGF_POLYPHONIC))
                    return true;
    return false;
}

int ug_voice_splitter::open() {
    ug_base::open();
    const int32_t outputs = static_cast<int32_t>(plugs.size()) - 1;
    // Voice groups count from 1 and plug 0 is the input: group 3 gives index 2 and so plug 3.
    // Group 0 or below uses the first output; a group beyond the last output selects none, and the
    // unit then routes nothing.
    const int32_t index = std::max(voiceGroup - 1, 0);
    selected_ = index < outputs ? plugs[static_cast<size_t>(index + 1)] : nullptr;
    setSubProcess(&ug_base::sleepIfIdle);
    return 0;
}

void ug_voice_splitter::onPlugStateChange(int64_t time, UPlug* plug, int state) {
    if (!selected_ || plug->index != 0)
        return;
    // The chosen output takes over the input's state. The copy routines use selected_ without a
    // test, which holds because they are installed only past the check above.
    selected_->setStreaming(time, state);
    if (state == ST_RUN) {
        setSubProcess(&ug_voice_splitter::processCopy);
    } else {
        armSleepCountdown();
        setSubProcess(&ug_voice_splitter::processCopyStatic);
    }
}

void ug_voice_splitter::processCopy(int start, int count) {
    const float* in = plugs[0]->getSampleBlock() + start;
    std::copy(in, in + count, selected_->getSampleBlock() + start);
}

void ug_voice_splitter::processCopyStatic(int start, int count) {
    processCopy(start, count);
    ugens::countDownToSleep(*this, count);
}

// ---- KV VoiceParameterWatcher --------------------------------------------------------------

void ug_voice_parameter_watcher::listPins(ug_pin_list& pins) {
    listPin(pins, &polyphony, u"Polyphony", DR_IN, DT_INT, u"6", u"", PF_HOST_CONTROL, u"", nullptr);
    listPin(pins, &reserve, u"ReserveVoices", DR_IN, DT_INT, u"3", u"", PF_HOST_CONTROL, u"", nullptr);
    listPin(pins, &mode, u"VoiceAllocationMode", DR_IN, DT_INT, u"-1", u"", PF_HOST_CONTROL, u"", nullptr);
}

int ug_voice_parameter_watcher::open() {
    ug_base::open();
    setSubProcess(&ug_base::sleepIfIdle);
    return 0;
}

void ug_voice_parameter_watcher::onPlugStateChange(int64_t time, UPlug* plug, int) {
    ug_container* voices = container;
    if (!voices)
        return;
    // The indexes follow the order in listPins. The first two values go straight to the container,
    // while the mode matters only when it is a mono mode, where the change releases notes, timed
    // to the start of the block if an audio master is present.
    switch (plug->index) {
    case 0:
        voices->setPolyphony(polyphony);
        break;
    case 1:
        voices->setReserveVoices(reserve);
        break;
    case 2:
        if (VoiceList::isMonoMode(mode))
            voices->releaseNote(audioMaster ? audioMaster->getBlockStartClock() : time, -1);
        break;
    default:
        break;
    }
}

// ---- Registration --------------------------------------------------------------------------

void registerVoiceUnitGenerators() {
    using ugens::createUnit;
    registerLegacyModule(u"VoiceMonitor", 0, 0, nullptr, &createUnit<ug_voice_monitor>, 0);
    registerLegacyModule(u"Voice Combiner", 0, 0, nullptr, &createUnit<ug_voice_combiner>, 0);
    registerNamedLegacyModule(u"KV Poly to Mono", u"Poly to Mono", u"Special", nullptr,
                              &createUnit<ug_poly_to_monoB>, 0);
    registerLegacyModule(u"VoiceSplitter", 0, 0, nullptr, &createUnit<ug_voice_splitter>, 0);
    registerNamedLegacyModule(u"KV VoiceParameterWatcher", u"Voice Parameter Watcher", u"Debug", nullptr,
                              &createUnit<ug_voice_parameter_watcher>, 0);
}

void registerVoiceSdkModules() {
    registerModuleFactory(0, u"KV Voice Mute", &createSdkModule<VoiceMute>);
    // createFeedbackPartner() asks the container for this very id, so the two strings must stay
    // equal.
    registerModuleFactory(0, u"KV Poly to MonoA", &createSdkModule<PolyToMonoA>);
}
