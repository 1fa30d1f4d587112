/*
 * Turns incoming MIDI and host transport records into timed messages for the owning container's
 * patch manager. open() settles which container that is, and later calls find the manager through
 * it. Each transport record is compared with the values kept from the last one, and differences
 * are sent; nothing passes until enable() has been called. Between records the ramp carries the
 * song position forward from the tempo, sending it at whole quarter notes and loop wraps, and the
 * next record corrects it. A self-renewing poll event drives the controller queue alongside.
 */
#include "engine/containers/ug_patch_automator.h"

#include "engine/patch/DspPatchManager.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/containers/ug_container.h"
#include "sdk/InterfaceObject.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr const char16_t* kChannelList = u"All=-1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
// Positions accumulate a rounding error of far less than this many samples.
constexpr double kSampleTolerance = 1e-6;
} // namespace

// ---- VoiceControlState ---------------------------------------------------------------------

VoiceControlState::VoiceControlState() = default;

void VoiceControlState::tuningChanged(int64_t time, int32_t key, int32_t newTuning) {
    // A key outside the table is ignored. Without a container, or with another kind of patch
    // manager, the table is still updated but nothing is dispatched.
    if (key < 0 || key >= static_cast<int32_t>(tuning.size()))
        return;
    tuning[static_cast<size_t>(key)] = newTuning;
    auto* manager = container ? dynamic_cast<DspPatchManager*>(container->getPatchManager()) : nullptr;
    if (manager)
        manager->dispatchTuning(container, time, key, newTuning);
}

// ---- KV Patch Automator --------------------------------------------------------------------

ug_patch_automator::ug_patch_automator() : cycleEnd_(std::numeric_limits<double>::max()) {
    flags |= UGF_PATCH_AUTOMATOR;
}

void ug_patch_automator::listPins(ug_pin_list& pins) {
    // The order must match the Pin enum, since bindPinValue selects by position. MIDI In has no
    // bound member and so no case there.
    listPin(pins, &channelPin_, u"Channel", DR_IN, DT_ENUM, u"", kChannelList,
            PF_NONLINEAR_AUDIO_INPUT | PF_IGNORE_PATCH_CHANGE | PF_PRIVATE, u"", nullptr);
    listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"0", u"", 0, u"", nullptr);
    listPin(pins, &midiOutPin_, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", 0, u"", nullptr);
    listPin(pins, &hiddenOutputPin_, u"Hidden Output", DR_OUT, DT_MIDI, u"0", u"", PF_PRIVATE, u"", nullptr);
    listPin(pins, &sendAllPin_, u"Send All On Patch Change", DR_IN, DT_BOOL, u"0", u"",
            PF_MINIMISED | PF_PRIVATE, u"", nullptr);
}

void ug_patch_automator::bindPinValue(int pinIndex, UPlug* plug) {
    switch (pinIndex) {
    case kChannel:
        plug->valuePtr = &channelPin_; // the channel itself comes from the patch manager
        break;
    case kMidiOut:
        plug->valuePtr = &midiOutPin_;
        break;
    case kHiddenOutput:
        plug->valuePtr = &hiddenOutputPin_;
        break;
    case kSendAll:
        plug->valuePtr = &sendAllPin_;
        break;
    default:
        break;
    }
}

int32_t ug_patch_automator::pumpPeriodFor(float sampleRate, int32_t blockSize) {
    // The negated comparison also turns away a NaN rate. A period of 0 means no pump.
    if (blockSize <= 0 || !(sampleRate > 0.0f))
        return 0;
    // The division drops the fraction: 48000 / (64 * 60) is 12.5, giving 12 blocks or 768 samples.
    // At 44100 with blocks of 4096 it gives 0, which is raised to one block. The cap keeps the
    // conversion to an integer in range.
    const int32_t blocks = static_cast<int32_t>(std::min(sampleRate, 1e9f)) / (blockSize * 60);
    return blockSize * std::max(1, blocks);
}

IDspPatchManager* ug_patch_automator::ownerPatchManager() {
    // Before open() has set owner_, the same choice is made here: the patch manager's container
    // first, then the enclosing one.
    ug_container* owner = owner_ ? owner_ : (patchManagerContainer ? patchManagerContainer : container);
    return owner ? owner->getPatchManager() : nullptr;
}

void ug_patch_automator::setMidiChannel(int32_t channel) {
    midiChannel_ = channel;
    midiChannel = static_cast<int16_t>(channel); // the MIDI input follows the same channel
}

int ug_patch_automator::open() {
    if (audioMaster)
        audioMaster->registerPatchAutomator(this);
    // Must come before the base class opens and before resendAll, so that anything sent from there
    // already finds the owner and its voice state.
    owner_ = patchManagerContainer ? patchManagerContainer : container;
    voiceState_.container = owner_;
    ug_midi_device::open();
    // Only the automator of the container that the patch manager belongs to re-sends it (a
    // container that uses a manager lent by another leaves that to the other's automator).
    auto* manager = dynamic_cast<IDspPatchManagerExtension*>(ownerPatchManager());
    if (manager && manager->getContainer() == owner_)
        manager->resendAll();
    KvAudioMaster* top = getKvAudioMaster();
    // Only a container without a parent, running directly under the top audio master, starts the
    // pump. Automators elsewhere leave pumpPeriod_ at 0.
    const bool topContainer = container && !container->container;
    if (topContainer && top && audioMaster == static_cast<IKvAudioMaster*>(top)) {
        pumpPeriod_ = pumpPeriodFor(getSampleRate(), getBlockSize());
        if (pumpPeriod_ > 0) {
            queueEvent(sampleClock + pumpPeriod_, kEventControllerPoll, 0);
            setSubProcess(&ug_base::subProcessNothing);
        }
    }
    return 0;
}

void ug_patch_automator::handleEvent(DspEvent* event) {
    if (event->eventType != kEventControllerPoll) {
        ug_midi_device::handleEvent(event);
        return;
    }
    if (audioMaster)
        audioMaster->pumpControllerMessages();
    // Counts from the event's own time rather than the current clock, so the polls keep an even
    // spacing.
    if (pumpPeriod_ > 0)
        queueEvent(event->timeStamp + pumpPeriod_, kEventControllerPoll, 0);
}

void ug_patch_automator::onMidiData(int size, const uint8_t* bytes) {
    if (IDspPatchManager* manager = ownerPatchManager())
        manager->onMidi(&voiceState_, sampleClock, bytes, size, false);
}

void ug_patch_automator::sendRaw(int64_t time, int32_t code, const void* bytes, int32_t size) {
    if (IDspPatchManager* manager = ownerPatchManager())
        manager->setControllerRaw(time, code, bytes, size);
}

void ug_patch_automator::updateTimeInfo(const EngineTimeInfo& info) {
    if (!enabled_)
        return;
    if (sleeping && !(flags & UGF_SUSPENDED))
        wake();
    const int64_t t = sampleClock;
    constexpr int32_t playingBit = EngineTimeInfo::kTransportPlaying;

    // Compared as floats because that is how the tempo is sent; a change too small for a float
    // causes no message.
    if (static_cast<float>(tempo_) != static_cast<float>(info.tempo)) {
        // Storing the opposite playing state makes the comparison below see a change. A first
        // record that is stopped at 120 thus still sends a playing value of 0.
        if (!(tempo_ > 0.0)) // the first record: the playing state is sent as well
            transportFlags_ = (info.flags & playingBit) ? 0 : playingBit;
        tempo_ = info.tempo;
        sendFloat(t, kCodeTempo, tempo_);
        // At 120 beats per minute and 48000 Hz this is 2 / 48000, or one quarter note every 24000
        // samples.
        const double rate = tempo_ / 60.0 / static_cast<double>(getSampleRate());
        // A tempo that is not above 0 (or no sample rate) leaves the song position standing.
        quarterNotesPerSample_ = tempo_ > 0.0 && std::isfinite(rate) ? rate : 0.0;
    }
    if (info.timeSigNumerator != numerator_) {
        numerator_ = info.timeSigNumerator;
        sendRaw(t, kCodeNumerator, &numerator_, 4);
    }
    if (info.timeSigDenominator != denominator_) {
        denominator_ = info.timeSigDenominator;
        sendRaw(t, kCodeDenominator, &denominator_, 4);
    }
    if (info.barStartPos != barStart_) {
        barStart_ = info.barStartPos;
        sendFloat(t, kCodeBarStart, barStart_);
    }
    const int32_t playing = info.flags & playingBit;
    if (playing != (transportFlags_ & playingBit)) {
        transportFlags_ = (transportFlags_ & ~playingBit) | playing;
        if (IDspPatchManager* manager = ownerPatchManager())
            manager->dispatchController(owner_, t, kCodeTransportPlaying, playing ? 1.0f : 0.0f, true, true);
        if (!playing) {
            // Taking over the host's position here also keeps the drift check below from sending
            // it a second time.
            songPosition_ = info.ppqPos;
            sendFloat(t, kCodeSongPosition, songPosition_);
            setSubProcess(&ug_base::sleepIfIdle);
        } else {
            setSubProcess(&ug_patch_automator::songPositionRamp);
        }
    }
    constexpr int32_t cycleBits = EngineTimeInfo::kLoopActive | EngineTimeInfo::kLoopPositionsValid;
    if ((info.flags & cycleBits) == cycleBits) {
        cycleStart_ = info.cycleStartPos;
        cycleEnd_ = info.cycleEndPos;
    } else {
        // With no valid loop the end lies beyond any position, so the ramp does not wrap.
        cycleEnd_ = std::numeric_limits<double>::max();
    }
    // Resends only when the host differs from the running position by more than rounding, as after
    // a jump. The position itself follows the host either way.
    if (std::fabs(info.ppqPos - songPosition_) > 0.0001)
        sendFloat(t, kCodeSongPosition, info.ppqPos);
    songPosition_ = info.ppqPos;
}

void ug_patch_automator::songPositionRamp(int, int sampleFrames) {
    if (!rampRunning() || !std::isfinite(songPosition_))
        return;
    const double p = songPosition_ + sampleFrames * quarterNotesPerSample_;
    // The loop end falls inside this span: the start value is sent at the sample of the end, and
    // the overshoot is carried over. With a loop from 4 to 8, reaching 8.01 continues at 4.01.
    if (p > cycleEnd_) {
        sendSongPosition(cycleEnd_, cycleStart_);
        songPosition_ = p - (cycleEnd_ - cycleStart_);
        return;
    }
    // Without the tolerance, a position rounded to just under 3 would count as 2 and the beat
    // would be sent a span late. The comparison with the last one sent stops a repeat in the next
    // span.
    const double whole = std::floor(p + kSampleTolerance * quarterNotesPerSample_);
    if (whole != lastWholeQuarterNote_)
        sendSongPosition(whole, whole);
    songPosition_ = p;
}

void ug_patch_automator::sendSongPosition(double position, double value) {
    // A position already passed is not sent. Starting at 2.5, the whole note 2 is skipped and 3 is
    // the first to go out. The rate check also guards the division below.
    if (!rampRunning() || !(songPosition_ <= position))
        return;
    const double k = (position - songPosition_) / quarterNotesPerSample_;
    // Rounds up to the first sample at or after the position and moves the value on by the
    // remainder. At 24000 samples per quarter note, 2.9999 to 3 is 2.4 samples, so sample 3
    // carries 3 + 0.6 / 24000.
    const double samples = std::max(0.0, std::ceil(k - kSampleTolerance));
    // Written so that NaN fails too, before the cast to an integer.
    if (!(samples < 1e15))
        return; // further away than any block reaches
    sendFloat(sampleClock + static_cast<int64_t>(samples), kCodeSongPosition,
              value + (samples - k) * quarterNotesPerSample_);
    // After a loop wrap this remembers the start's quarter note, so the ramp does not send it
    // again.
    lastWholeQuarterNote_ = std::floor(value);
}

// ---- MIDI Automator ------------------------------------------------------------------------

ug_midi_automator::ug_midi_automator() {
    flags |= UGF_PATCH_AUTOMATOR;
}

void ug_midi_automator::listPins(ug_pin_list& pins) {
    // Channel is the only pin bound to a member, and it sets the MIDI input's channel directly.
    // The others are listed without storage.
    listPin(pins, &midiChannel, u"Channel", DR_IN, DT_ENUM, u"-1", kChannelList,
            PF_NONLINEAR_AUDIO_INPUT | PF_IGNORE_PATCH_CHANGE, u"MIDI Channel selection", nullptr);
    listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"", u"", 0,
            u"Use this to automate the controls from a MIDI sequence", nullptr);
    listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", 0,
            u"Sends MIDI controller messages when control is changed", nullptr);
    listPin(pins, nullptr, u"Hidden Output", DR_OUT, DT_MIDI, u"0", u"", PF_PRIVATE,
            u"Allows routing setup to position this ug correctly in sortorder", nullptr);
    listPin(
        pins, nullptr, u"Send All On Patch Change", DR_IN, DT_BOOL, u"0", u"", PF_MINIMISED,
        u"Sends all MIDI Controllers when patch changes, usefull when using KV as a front-end for imbedded "
        u"VSTs",
        nullptr);
}
