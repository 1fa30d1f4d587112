/*
 * Holds the DSP-side parameters of a container and turns MIDI, host changes and presets into value
 * changes on them. MIDI bytes are decoded into a code and a normalised value, and
 * dispatchController looks that code up in a map sorted by code. Presets find their parameters by
 * handle, host changes by handle or index. Parameters have to be created before initialise, which
 * builds the index table and sends out the first values. The proxy at the end forwards the same
 * calls to a target manager, converting time stamps on the way.
 */
#include "engine/patch/DspPatchManager.h"

#include "engine/units/FeedbackTrace.h"
#include "engine/master/IKvAudioMaster.h"
#include "engine/master/IKvShellDsp.h"
#include "engine/graph/PatchLoader.h"
#include "engine/units/UPlug.h"
#include "engine/containers/ug_container.h"
#include "engine/patch/DawPreset.h"
#include "sdk/BundleInfo.h"
#include "sdk/HostControls.h"
#include "sdk/InterThreadQue.h"
#include "sdk/MessageIds.h"
#include "sdk/QueStreams.h"
#include "sdk/StringUtils.h"

#include <tinyxml.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

// A cross-cast: the hooks interface is a sibling base of the container, so the cast has to go
// through the polymorphic ug_base. The result is null for a null container and for one whose class
// does not implement the hooks, so callers test it.
IPatchContainerHooks* patchHooksOf(ug_container* container) {
    return container ? dynamic_cast<IPatchContainerHooks*>(static_cast<ug_base*>(container)) : nullptr;
}

namespace {
using gmpi::hosting::makeMessageId;


// The top byte of a code is its kind and the low bits are the number within that kind. The hold
// pedal, 0x2000040, is therefore kCodeCc | 64, and 0x2000045 is kCodeCc | 69.
constexpr int32_t kCodeCc = 0x2000000;
constexpr int32_t kCodeRpn = 0x3000000;
constexpr int32_t kCodeNrpn = 0x4000000;
constexpr int32_t kCodeSysex = 0x5000000;
constexpr int32_t kCodeHoldPedal = 0x2000040;
constexpr int32_t kCodeControl69 = 0x2000045;
constexpr int32_t kCodeBender = 0x6000000;
constexpr int32_t kCodeVoicePitch = 0x13000000;


// Index of a parameter-number key: NRPN 0 - 0x3FFF, RPN | 0x4000, and 0xFFFF (none).
constexpr size_t kNoParameterNumberSlot = 0x8000;
// NRPN 5 gives slot 5 and RPN 0 gives slot 0x4000. With neither selected the key is 0xFFFF, which
// lands in the spare slot 0x8000; the value table has one element more than 0x8000 for it.
size_t parameterNumberSlot(int32_t key) {
    return key >= 0 && key < 0x8000 ? static_cast<size_t>(key) : kNoParameterNumberSlot;
}

// A 14-bit data-entry value as a normalised value (about value / 16383).
float fourteenBitToNormalised(int32_t value) {
    // The factor repeats the 14 bits to fill a 28-bit fraction, so both ends come out right: 0
    // gives 0, 8192 gives about 0.50003, and 16383 gives 268435455 / 268435456, which rounds to
    // 1.0 as a float.
    return static_cast<float>(static_cast<double>(value) * 16385.0 / 268435456.0);
}

// Controllers that MIDI 2.0's reset-all-controllers leaves alone.
bool keptByMidi2Reset(int32_t c) {
    return c == 0 || c == 7 || c == 10 || c == 32 || (c >= 70 && c <= 79) || (c >= 91 && c <= 95);
}

// Host controls written to the DSP-side state even when not persistent (with "all").
bool isStructuralHostControl(int32_t hc) {
    return hc == hostControlVoicePitch || isRestartHostControl(hc);
}

std::string decimal(int64_t v) {
    char buf[24];
    // The buffer has room for the longest 64-bit number, 20 characters with its sign. to_chars
    // writes no terminating zero, so the string is built from the end pointer.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string hex8(uint32_t v) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    std::string digits(buf, r.ptr);
    // Pads on the left to eight lower-case digits: 0x1A2B becomes "00001a2b".
    return std::string(digits.size() < 8 ? 8 - digits.size() : 0, '0') + digits;
}

int readIntAttribute(const TiXmlElement* element, const char* name, int fallback) {
    const char* text = element->Attribute(name);
    // The fallback stands in for a missing attribute only; text that is present is converted,
    // whatever it holds.
    return text ? strtolText(text) : fallback;
}
} // namespace

// ---- Construction and set-up ---------------------------------------------------------------

DspPatchManager::DspPatchManager(ug_container* container)
    : container_(container), hooks_(patchHooksOf(container)),
      parameterNumberValues_(kNoParameterNumberSlot + 1, 0) {}

DspPatchManager::~DspPatchManager() = default;

void DspPatchManager::readFromXml(TiXmlElement* element) {
    if (!element)
        return;
    setMidiChannel(readIntAttribute(element, "MidiChannel", -1));
    TiXmlElement* list = element->FirstChildElement("Parameters");
    for (TiXmlElement* p = list ? list->FirstChildElement() : nullptr; p; p = p->NextSiblingElement()) {
        // A missing DataType reads as -1. An element for which the registry creates nothing is
        // skipped, and the rest of the list is still read.
        if (dsp_patch_parameter_base* parameter = createParameter(readIntAttribute(p, "DataType", -1)))
            parameter->setupFromXml(p);
    }
}

dsp_patch_parameter_base* DspPatchManager::createParameter(int32_t typeNumber) {
    dsp_patch_parameter_base* parameter = getParameterTypeRegistry().create(typeNumber);
    if (!parameter)
        return nullptr;
    // The parameter gets its manager before readFromXml lets it read its own XML.
    parameter->setPatchManager(this);
    parameters_.emplace_back(parameter);
    // The controller map holds at most one entry per parameter, since setMidiController removes
    // the old entry before it inserts. Room for one entry each therefore means that a later
    // insertion never reallocates.
    controllerMap_.reserve(parameters_.size());
    return parameter;
}

void DspPatchManager::initialise() {
    hooks_ = patchHooksOf(container_);
    IKvAudioMaster* master = container_ ? container_->audioMaster : nullptr;
    IKvShellDsp* shell = master ? master->getShell() : nullptr;
    // The table starts with one empty slot per parameter and grows below when an index lies beyond
    // that. Indexes that no parameter uses stay null, which setByIndexNormalised checks; of two
    // parameters with the same index the later one wins.
    indexTable_.assign(parameters_.size(), nullptr);
    for (auto& p : parameters_) {
        if (master && p->handle != -1)
            master->registerHandle(p.get(), p->handle);
        p->setShell(shell);
        p->refreshContainerHooks();
        p->reserveMessageRoom();
        if (p->index >= 0) {
            if (static_cast<size_t>(p->index) >= indexTable_.size())
                indexTable_.resize(static_cast<size_t>(p->index) + 1, nullptr);
            indexTable_[static_cast<size_t>(p->index)] = p.get();
        }
    }
    // A second pass, so that every parameter has its shell, hooks, message room and index entry
    // before the first value is sent to a connection.
    for (auto& p : parameters_) {
        if (!p->polyphonic) {
            if (p->midiCode >= 0x8000000 && p->midiCode <= 0xA000000 && hooks_)
                hooks_->enablePatchAutomator();
            p->sendToConnections(0, -1, true);
        }
        // Gates start closed: a float zero goes into every voice, whatever value the parameter was
        // loaded with.
        if (p->polyphonicGate) {
            const float zero = 0.0f;
            for (int32_t v = 0; v < p->voiceCount(); ++v)
                p->setRaw(0, v, &zero, 4, 0);
        }
    }
}

// ---- Controller map ------------------------------------------------------------------------

std::pair<size_t, size_t> DspPatchManager::range(int32_t key) const {
    // Gives the half-open span of map entries with this key. With keys 5, 7, 7, 9 the key 7 gives
    // {1, 3}, and the absent key 8 gives the empty span {3, 3}. This works only while the map
    // stays sorted, so entries must be inserted at the upper bound as setMidiController does.
    auto lo = std::lower_bound(controllerMap_.begin(), controllerMap_.end(), key,
                               [](const MapEntry& e, int32_t k) { return e.first < k; });
    auto hi = std::upper_bound(lo, controllerMap_.end(), key,
                               [](int32_t k, const MapEntry& e) { return k < e.first; });
    return {static_cast<size_t>(lo - controllerMap_.begin()),
            static_cast<size_t>(hi - controllerMap_.begin())};
}

std::vector<dsp_patch_parameter_base*> DspPatchManager::parametersForKey(int32_t key) const {
    std::vector<dsp_patch_parameter_base*> result;
    // The result is a copy, so it stays usable when the map changes afterwards, but building it
    // allocates. Parameters that share a key come in the order in which they were registered.
    const auto [lo, hi] = range(key);
    for (size_t i = lo; i < hi; ++i)
        result.push_back(controllerMap_[i].second);
    return result;
}

void DspPatchManager::setMidiController(dsp_patch_parameter_base* parameter, int32_t code) {
    if (!parameter)
        return;
    // The old entry goes first, whatever the new code is. This keeps a parameter from answering to
    // two codes and keeps the map within its reserved room.
    auto it = std::find_if(controllerMap_.begin(), controllerMap_.end(),
                           [&](const MapEntry& e) { return e.second == parameter; });
    if (it != controllerMap_.end())
        controllerMap_.erase(it);
    // A new assignment of any kind ends learning for this parameter; the learning code below sets
    // it again.
    if (learning_ == parameter)
        learning_ = nullptr;
    if (code >= 0) {
        // A polyphonic parameter is registered once for all its voices: the low 16 bits, which
        // carry the voice, are removed, so 0x1300003C is stored as 0x13000000. dispatchController
        // masks the code in the same way for its per-voice lookup.
        const int32_t key = parameter->polyphonic ? (code & ~0xFFFF) : code;
        // The span is looked up after the erase above, because removing an entry shifts the
        // positions behind it.
        const auto [lo, hi] = range(key);
        // Within the room reserved per parameter: no allocation on the audio thread.
        controllerMap_.insert(controllerMap_.begin() + static_cast<std::ptrdiff_t>(hi),
                              MapEntry{key, parameter});
    } else if (code == midiCodeLearning) {
        learning_ = parameter;
    }
}

int32_t DspPatchManager::containerId(ug_container* container) const {
    // Null stands for the manager's own container. The answer is -1 if there is none either, the
    // same number that marks a parameter as tied to no module.
    ug_container* c = container ? container : container_;
    return c ? c->handle : -1;
}

void DspPatchManager::dispatchController(ug_container* container, int64_t time, int32_t code, float value,
                                         bool pedalsForHostControls, bool pedalsForParameters) {
    // Learning comes before both lookups because registering a code changes the map that they
    // index. The message that teaches the code can then also set the parameter.
    const int32_t kind = midiCodeKind(code);
    if (learning_ && isLearnableMidiKind(kind))
        learning_->setMidiController(code, true); // writes "lern"; registering ends the learning
    const int32_t id = containerId(container);
    int32_t voice = 0;
    if (isPerVoiceMidiKind(kind)) {
        // For code 0x1300003C the voice is 60 and the lookup key 0x13000000. Only polyphonic
        // parameters that belong to the addressed container take the value.
        voice = code & 0x7F;
        const auto [lo, hi] = range(code & ~0xFFFF);
        for (size_t i = lo; i < hi; ++i) {
            dsp_patch_parameter_base* p = controllerMap_[i].second;
            if (p->polyphonic && p->moduleHandle == id)
                p->setNormalised(time, voice, value, kChangeFromMidi);
        }
    }
    const bool pedal = code == kCodeHoldPedal || code == kCodeControl69 || code == kCodeBender;
    // The second lookup uses the complete code and serves the monophonic parameters. Polyphonic
    // ones are skipped here, so that none is set twice for one message.
    const auto [lo, hi] = range(code);
    for (size_t i = lo; i < hi; ++i) {
        dsp_patch_parameter_base* p = controllerMap_[i].second;
        if (p->polyphonic)
            continue;
        // A container-scoped host control accepts values for its own container only, unless its
        // module handle is -1, which accepts them from any container.
        if (isContainerScopedHostControl(p->hostControl) && p->moduleHandle != -1 && p->moduleHandle != id)
            continue;
        // Hold pedal, controller 69 and bender can be withheld by the caller, separately for
        // parameters bound to a host control and for ordinary ones. Other codes pass regardless of
        // the two flags.
        if (pedal && !(p->hostControl != -1 ? pedalsForHostControls : pedalsForParameters))
            continue;
        p->setNormalised(time, voice, value, kChangeFromMidi);
    }
}

void DspPatchManager::dispatchTuning(ug_container* container, int64_t time, int32_t note, int32_t tuning) {
    if (note < 0 || note > 127)
        return;
    // The scale is 1 / (120 * 16384), so each 16384 units add 1/120 to the value, and the offset
    // moves zero to 9 such steps. Tuning 69 * 16384 = 1130496 gives 0.575 - 0.075 = 0.5. The
    // result is not clamped here: tuning 0 gives -0.075.
    const float value = static_cast<float>(tuning * 5.0862633e-7 - 0.075);
    dispatchController(container, time, kCodeVoicePitch | note, value, true, true);
}

// ---- MIDI in -------------------------------------------------------------------------------

void DspPatchManager::onMidi(VoiceControlState*, int64_t time, const uint8_t* bytes, int32_t length,
                             bool flag) {
    if (!bytes || length <= 0)
        return;
    // A MIDI 1.0 message starts with a status byte of 0x80 or more, so a top nibble of at most 5
    // marks a universal MIDI packet, whose first nibble is its message type. 0x40 goes to onMidi2
    // and 0xB0 to onMidi1. The shortest packet is four bytes.
    if (length >= 4 && (bytes[0] >> 4) <= 5)
        onMidi2(container_, time, bytes, length, flag);
    else
        onMidi1(container_, time, bytes, length, flag);
}

void DspPatchManager::onMidi1(ug_container* container, int64_t time, const uint8_t* b, int32_t length,
                              bool flag) {
    const uint8_t status = b[0];
    if ((status & 0xF0) == 0xB0) {
        if (length < 3)
            return; // a control change is three bytes
        onControlChange(container, time, b[1] & 0x7F, b[2] & 0x7F, flag);
        return;
    }
    if (status != 0xF0 || length < 4)
        return; // only control changes and SysEx are used (a note-on is ignored as well)
    // A 20-byte controller SysEx: 7F 00 70 00 ... (byte 8: 0xBn, byte 10: FF), the value and
    // the controller number in the little-endian word at byte 12.
    if (length == 20 && b[1] == 0x7F && b[2] == 0x00 && b[3] == 0x70 && b[4] == 0x00 && (b[8] >> 4) == 0xB &&
        b[10] == 0xFF) {
        // With the flag set the message is still recognised and consumed, but no parameter
        // changes.
        if (!flag) {
            uint32_t w = 0;
            // memcpy avoids an unaligned read. The top 12 bits are the controller and the low 12
            // bits the value: bytes 00 08 40 00 make 0x00400800, which is controller 4 with 2048 /
            // 4095, about 0.5.
            std::memcpy(&w, b + 12, 4);
            dispatchController(container, time, kCodeCc | static_cast<int32_t>(w >> 20),
                               static_cast<float>(w & 0xFFF) / 4095.0f, true, true);
        }
        return;
    }
    // A manufacturer id is one byte, or a zero followed by two more bytes. For 0x41 the value is
    // the third byte from the end, so 0x40 there gives 64 / 127. The length check above keeps that
    // index at 1 or higher.
    const int32_t manufacturer = (b[1] & 0x7F) != 0 ? (b[1] & 0x7F) : ((b[2] << 8) + b[3]);
    if (manufacturer == 0x41)
        dispatchController(container, time, kCodeSysex, static_cast<float>(b[length - 3] & 0x7F) / 127.0f,
                           true, true);
}

void DspPatchManager::onControlChange(ug_container* container, int64_t time, int32_t c, int32_t v,
                                      bool flag) {
    // These four controllers only select the parameter number that later data entry refers to, and
    // nothing is dispatched for them. Selecting an NRPN sets the RPN to 0xFFFF, meaning none, and
    // the other way round, so that data entry has one target.
    switch (c) {
    case 99:
        setMidiMsb(nrpn_, v);
        rpn_ = 0xFFFF;
        return;
    case 98:
        setMidiLsb(nrpn_, v);
        rpn_ = 0xFFFF;
        return;
    case 101:
        setMidiMsb(rpn_, v);
        nrpn_ = 0xFFFF;
        return;
    case 100:
        setMidiLsb(rpn_, v);
        nrpn_ = 0xFFFF;
        return;
    default:
        break;
    }
    float value;
    int32_t code;
    if (c == 6 || c == 38) {
        // Data entry, coarse (6) or fine (38). Without any selection both numbers are 0xFFFF, and
        // the key leads to the spare slot.
        const int32_t key = nrpn_ != 0xFFFF ? nrpn_ : (rpn_ | 0x4000);
        uint16_t& stored = parameterNumberValues_[parameterNumberSlot(key)];
        uint16_t& slot = fourteenBit_[6];
        // Every parameter number keeps its own 14-bit value. Loading it first lets a coarse and a
        // fine byte from separate messages combine, and keeps one number's half from leaking into
        // another's after the selection changes.
        slot = stored;
        if (c == 6)
            setMidiMsb(slot, v);
        else
            setMidiLsb(slot, v);
        stored = slot;
        value = fourteenBitToNormalised(slot);
        // The code carries the selected number: RPN 0 becomes 0x3000000, the same code that
        // onMidi2 sends for its pitch-bend range. With nothing selected, controllers 6 and 38 both
        // go out as plain controller 6.
        code = rpn_ != 0xFFFF ? (kCodeRpn | rpn_) : nrpn_ != 0xFFFF ? (kCodeNrpn | nrpn_) : (kCodeCc | 6);
    } else {
        // The factor is about 1 / (127 * 128), so 127 gives 1 and 64 gives about 0.504. The
        // minimum catches a rounding result just above 1.
        value = std::min(static_cast<float>(v * 128) * 6.1515748e-5f, 1.0f);
        code = kCodeCc | c;
    }
    // The flag stops the dispatch only. Parameter number selection and data entry have been
    // recorded by now, so later messages still combine correctly.
    if (!flag)
        dispatchController(container, time, code, value, true, true);
    // Reset all controllers: the message goes out as controller 121 first, then 0 to 119 are
    // dispatched as zero. Controllers from 120 up are channel mode messages and stay out of the
    // loop. The zeros go straight to dispatchController, so they do not pass through the selection
    // logic above.
    if (c == 121) {
        resetControllers(container, time, false);
        if (!flag) {
            for (int32_t n = 0; n < 120; ++n)
                dispatchController(container, time, kCodeCc | n, 0.0f, true, true);
        }
    }
}

void DspPatchManager::resetControllers(ug_container*, int64_t, bool) {
    fourteenBit_.fill(0);
}

void DspPatchManager::onMidi2(ug_container* container, int64_t time, const uint8_t* b, int32_t length,
                              bool flag) {
    // 64-bit channel-voice packets only (message type 4): status in byte 1, index in bytes
    // 2 and 3, data from byte 4.
    if ((b[0] >> 4) != 4 || length < 8)
        return;
    const int32_t status = b[1] >> 4;
    if (status == 0xB) {
        const int32_t controller = b[2] & 0x7F;
        // Takes the upper 24 of the 32 data bits, as many as a float holds exactly. Bytes 80 00 00
        // give 0.5, and FF FF FF gives a value just below 1.
        const float value = static_cast<float>(((b[4] << 16) | (b[5] << 8) | b[6]) / 16777216.0);
        if (!flag)
            dispatchController(container, time, kCodeCc | controller, value, true, true);
        if (controller == 121 && !flag) {
            resetControllers(container, time, true);
            // As for MIDI 1.0, but bank select, volume, pan and the two groups in keptByMidi2Reset
            // keep their values.
            for (int32_t n = 0; n < 120; ++n) {
                if (!keptByMidi2Reset(n))
                    dispatchController(container, time, kCodeCc | n, 0.0f, true, true);
            }
        }
    } else if (status == 0x2) {
        if (b[2] != 0 || b[3] != 0)
            return; // only bank 0, index 0 (pitch-bend range)
        // The upper 14 bits of the 32-bit data, so that the value goes through the same scaling as
        // MIDI 1.0 data entry: bytes 02 00 make 128, about 0.0078.
        const int32_t v = (b[4] << 6) | (b[5] >> 2);
        dispatchController(container, time, kCodeRpn, fourteenBitToNormalised(v), true, true);
    }
}

// ---- Host changes, messages, presets -------------------------------------------------------

void DspPatchManager::resendAll() {
    // The program change goes out ahead of the parameter values. Polyphonic parameters are left
    // out of the loop, so their voices are not sent again.
    if (hooks_)
        hooks_->sendProgramChange(0);
    for (auto& p : parameters_) {
        if (p->polyphonic)
            continue;
        p->echoAsMidi(0);
        p->transmit(0, -1, true);
    }
}

// Handles two messages and ignores other ids. The ignore-program-change mode can only be switched
// on here, and readPresetXml consults it. A channel message with fewer than four bytes left is
// dropped before anything is read.
void DspPatchManager::receiveMessage(int32_t messageId, gmpi::hosting::my_input_stream& stream) {
    if (messageId == ignoreProgramChangeMessageId) {
        emulateIgnoreProgramChange_ = true;
    } else if (messageId == setChannelMessageId) {
        int32_t channel = 0;
        if (stream.remaining() < 4)
            return;
        stream.readValue(channel);
        midiChannel_ = channel;
        if (hooks_)
            hooks_->setPatchAutomatorMidiChannel(channel);
    }
}

void DspPatchManager::setControllerRaw(int64_t time, int32_t code, const void* bytes, int32_t size) {
    // The code must be the whole map key. Every parameter registered under it receives the bytes
    // for voice 0, marked as coming from MIDI.
    const auto [lo, hi] = range(code);
    for (size_t i = lo; i < hi; ++i)
        controllerMap_[i].second->setRaw(time, 0, bytes, size, kChangeFromMidi);
}

void DspPatchManager::setByIndexNormalised(int64_t time, int32_t index, float value, int32_t flags) {
    // Before initialise the table has no entries for the parameters, so the call has no effect
    // then. A gap in the indexes is caught by the null test below.
    if (index < 0 || static_cast<size_t>(index) >= indexTable_.size())
        return;
    if (dsp_patch_parameter_base* p = indexTable_[static_cast<size_t>(index)])
        p->setNormalised(time, 0, value, flags);
}

void DspPatchManager::setByHandleNormalised(int64_t time, int32_t handle, float value, int32_t flags) {
    if (dsp_patch_parameter_base* p = findByHandle(handle))
        p->setNormalised(time, 0, value, flags);
}

void DspPatchManager::applyPreset(const DawPreset& preset) {
    for (const auto& [handle, state] : preset.parameters) {
        dsp_patch_parameter_base* p = findByHandle(handle);
        if (!p)
            continue;
        // A marked parameter is skipped only if the preset respects the mark and does not ask to
        // reset everything; resetAll overrides respectIgnoreProgramChange.
        if (p->ignoreProgramChange && preset.respectIgnoreProgramChange && !preset.resetAll)
            continue;
        // Values go only into voices the parameter has.
        const size_t voices = std::min(state.values.size(), static_cast<size_t>(p->voiceCount()));
        // Surplus values in the preset are dropped, and voices for which it has no value keep
        // theirs. A voice is updated only when its storage answers true for the new bytes.
        for (size_t i = 0; i < voices; ++i) {
            const std::string& raw = state.values[i];
            PatchStorageBase* s = p->storage(static_cast<int32_t>(i));
            if (s && s->setValue(raw.data(), static_cast<int32_t>(raw.size()), 0))
                p->update(static_cast<int32_t>(i), false);
        }
    }
}

// ---- Preset XML ----------------------------------------------------------------------------

void DspPatchManager::writePresetXml(std::string& text, bool all) {
    // LinkEndChild hands each node to its parent, so the document frees the whole tree on return
    // and root stays valid until then.
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
    auto* root = new TiXmlElement("Preset");
    doc.LinkEndChild(root);
    const BundleInfo* bundle = BundleInfo::instance();
    root->SetAttribute("pluginId", hex8(bundle ? bundle->getPluginId() : 0).c_str());
    std::string name, category;
    for (auto& p : parameters_) {
        // Program name and category become attributes of the root element instead of parameter
        // entries; readPresetXml takes them from there.
        if (p->hostControl == hostControlProgramName) {
            name = p->getValueText(0);
            continue;
        }
        if (p->hostControl == hostControlProgramCategory) {
            category = p->getValueText(0);
            continue;
        }
        // Persistent parameters are always written. With "all" come also those without a host
        // control that have a plug connected, and the structural host controls.
        const bool write = p->persistent || (all && ((p->hostControl == -1 && !p->connectedPlugs().empty()) ||
                                                     isStructuralHostControl(p->hostControl)));
        if (!write)
            continue;
        auto* param = new TiXmlElement("Param");
        root->LinkEndChild(param);
        param->SetAttribute("id", decimal(p->handle).c_str());
        param->SetAttribute("val", p->getValueText(0).c_str());
        if (p->midiCode != midiCodeNone) {
            param->SetAttribute("MIDI", decimal(p->midiCode).c_str());
            if (!p->sysexTemplate.empty())
                param->SetAttribute("MIDI_SYSEX", wideToUtf8(p->sysexTemplate).c_str());
        }
        auto* list = new TiXmlElement("patch-list");
        param->LinkEndChild(list);
        const int32_t voices = std::min(p->polyphonic ? 128 : 1, p->voiceCount());
        TiXmlElement* last = nullptr;
        int32_t repeat = 1;
        for (int32_t v = 0; v < voices; ++v) {
            const std::string value = p->getValueText(v);
            // Only empty texts are folded, each raising the repeat count of the element before it.
            // The texts "A", "", "", "B" give an element A with repeat 3 and then an element B. An
            // empty first voice still gets its own element, because there is none before it to
            // count on.
            if (!value.empty() || !last) {
                last = new TiXmlElement("s");
                list->LinkEndChild(last);
                if (!value.empty())
                    last->LinkEndChild(new TiXmlText(value.c_str()));
                repeat = 1;
            } else {
                last->SetAttribute("repeat", decimal(++repeat).c_str());
            }
        }
    }
    if (!name.empty())
        root->SetAttribute("name", name.c_str());
    if (!category.empty())
        root->SetAttribute("category", category.c_str());
    TiXmlPrinter printer;
    printer.SetIndent(" ");
    printer.SetLineBreak("\n");
    doc.Accept(&printer);
    text = printer.CStr();
}

// Text that does not parse, or has neither accepted root, changes nothing. With force the values
// are stored without calling update, and parameters marked ignoreProgramChange are set as well;
// readDspPatchManager loads saved state this way.
void DspPatchManager::readPresetXml(const std::string& text, bool force) {
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    if (doc.Error())
        return;
    TiXmlElement* root = doc.FirstChildElement("Preset");
    if (!root)
        root = doc.FirstChildElement("Parameters");
    if (!root)
        return;
    // The plug-in id is only a marker here: with it, MIDI assignments are restored.
    const bool restoreMidi = root->Attribute("pluginId") != nullptr;

    const struct {
        int32_t hostControl;
        const char* attribute;
    } names[] = {{hostControlProgramName, "name"}, {hostControlProgramCategory, "category"}};
    for (const auto& n : names) {
        // A missing attribute sets the text to empty, so a name from the preset before does not
        // linger. Only the first parameter with the host control is set.
        const char* value = root->Attribute(n.attribute);
        for (auto& p : parameters_) {
            if (p->hostControl != n.hostControl)
                continue;
            if (p->setValueText(value ? value : "", 0, 0) && !force)
                p->update(0, false);
            break;
        }
    }

    for (TiXmlElement* e = root->FirstChildElement("Param"); e; e = e->NextSiblingElement("Param")) {
        dsp_patch_parameter_base* p = findByHandle(readIntAttribute(e, "id", -1));
        if (!p)
            continue;
        if (restoreMidi && e->Attribute("MIDI")) {
            const int32_t code = readIntAttribute(e, "MIDI", midiCodeNone);
            // An entry without a MIDI code leaves the parameter's present assignment alone.
            // Otherwise the SysEx text is replaced before the code is set, and becomes empty if
            // the entry has none.
            if (code != midiCodeNone) {
                const char* sysex = e->Attribute("MIDI_SYSEX");
                // Copied into the existing text, which keeps the room reserved for messages.
                const std::u16string text = sysex ? utf8ToWide(sysex) : std::u16string();
                p->sysexTemplate.assign(text.data(), text.size());
                p->setMidiController(code, false);
            }
        }
        if (force || !emulateIgnoreProgramChange_ || !p->ignoreProgramChange)
            applyParamValues(e, p, p->polyphonic ? 128 : 1, force);
    }
}

void DspPatchManager::applyParamValues(TiXmlElement* element, dsp_patch_parameter_base* p, int32_t voiceCount,
                                       bool force) {
    // Voices the parameter does not have are skipped.
    forEachPatchListValue(element, std::min(voiceCount, p->voiceCount()),
                          [&](const std::string& value, int32_t voice) {
                              if (p->setValueText(value, voice, 0) && !force)
                                  p->update(voice, false);
                          });
}

// ---- Lookups and routing -------------------------------------------------------------------

dsp_patch_parameter_base* DspPatchManager::findByHandle(int32_t handle) {
    // A linear search in creation order; if handles repeat, the first parameter wins.
    for (auto& p : parameters_)
        if (p->handle == handle)
            return p.get();
    return nullptr;
}

dsp_patch_parameter_base* DspPatchManager::findByHostControl(int32_t hostControl, int32_t moduleHandle) {
    // Both numbers must match exactly. A module handle of -1 finds only parameters stored with -1,
    // whereas bindHostControlPlug below treats -1 in the parameter as fitting any container.
    for (auto& p : parameters_)
        if (p->hostControl == hostControl && p->moduleHandle == moduleHandle)
            return p.get();
    return nullptr;
}

dsp_patch_parameter_base* DspPatchManager::findByModuleParameter(int32_t moduleHandle,
                                                                 int32_t moduleParameterId) {
    for (auto& p : parameters_)
        if (p->moduleHandle == moduleHandle && p->moduleParameterId == moduleParameterId)
            return p.get();
    return nullptr;
}

dsp_patch_parameter_base* DspPatchManager::bindHostControlPlug(int32_t hostControl, UPlug* plug) {
    if (!plug)
        return nullptr;
    ug_container* c = plug->owner ? plug->owner->container : nullptr;
    const int32_t id = c ? c->handle : -1;
    // The first fit in creation order is taken, so a parameter with module handle -1 that stands
    // earlier in the list wins over one belonging to the plug's own container.
    for (auto& p : parameters_) {
        if (p->hostControl == hostControl && (p->moduleHandle == id || p->moduleHandle == -1)) {
            p->addConnectedPlug(plug);
            return p.get();
        }
    }
    return nullptr;
}

void DspPatchManager::routeHostControl(int32_t hostControl, UPlug* plug) {
    if (!plug)
        return;
    dsp_patch_parameter_base* found = nullptr;
    ug_container* destination = container_;
    // A voice-scoped control belongs to the polyphonic ancestor of the plug's container, or to
    // that container itself if it has no such ancestor. The connection is then made by the hooks
    // of that container instead of the manager's own.
    if (isVoiceScopedHostControl(hostControl)) {
        ug_container* c = plug->owner ? plug->owner->container : nullptr;
        IPatchContainerHooks* h = patchHooksOf(c);
        ug_container* ancestor = h && h->polyphonicAncestor() ? h->polyphonicAncestor() : c;
        const int32_t id = ancestor ? ancestor->handle : -1;
        for (auto& p : parameters_) {
            if (p->hostControl == hostControl && (p->moduleHandle == id || p->moduleHandle == -1)) {
                found = p.get();
                break;
            }
        }
        destination = ancestor;
    } else if (isContainerScopedHostControl(hostControl)) {
        // Here the host control alone decides, whichever module the parameter belongs to.
        for (auto& p : parameters_) {
            if (p->hostControl == hostControl) {
                found = p.get();
                break;
            }
        }
    } else {
        found = findByHostControl(hostControl, -1);
    }
    // With a parameter found, the destination container makes the connection; if it has no hooks,
    // nothing is connected and the fallback below is not tried. Only a control without a parameter
    // is passed to the manager's own container as a bare host control.
    if (found) {
        if (IPatchContainerHooks* h = patchHooksOf(destination))
            h->connectParameter(found, plug);
        return;
    }
    if (hooks_)
        hooks_->connectHostControl(hostControl, plug);
}

dsp_patch_parameter_base* DspPatchManager::bindPlugByHandle(int32_t handle, UPlug* plug) {
    dsp_patch_parameter_base* p = findByHandle(handle);
    if (p)
        p->addConnectedPlug(plug);
    return p;
}

FeedbackTrace* DspPatchManager::tracePolyphonicParameters(ug_container* container) {
    const int32_t id = container ? container->handle : -1;
    // Follows the connections leaving the plugs of this container's polyphonic parameters and
    // stops at the first feedback trace. Null means that none of these paths reported feedback.
    for (auto& p : parameters_) {
        if (!p->polyphonic || p->moduleHandle != id)
            continue;
        for (UPlug* plug : p->connectedPlugs())
            for (UPlug* to : plug->connections)
                if (FeedbackTrace* trace = to->traceFeedback())
                    return trace;
    }
    return nullptr;
}

void DspPatchManager::attachVoiceContainer(ug_container* container) {
    const int32_t id = container ? container->handle : -1;
    // Matches on the module handle, so with a null container the parameters stored with -1 are the
    // ones that get null.
    for (auto& p : parameters_)
        if (p->moduleHandle == id)
            p->setVoiceContainer(container);
}

// ---- Reader for the graph loader ------------------------------------------------------------

IDspPatchManager* readDspPatchManager(ug_container* container, TiXmlElement* element,
                                      const SavedPatchStates* saved) {
    // The manager is returned as a raw pointer that nothing here keeps, so the caller has to hold
    // on to it. Null means that the allocation failed.
    auto* manager = new (std::nothrow) DspPatchManager(container);
    if (!manager)
        return nullptr;
    manager->readFromXml(element);
    if (saved && container) {
        // Saved state comes after readFromXml because its values are matched to parameters by
        // handle, and these must exist by then. Only the first entry for this container is used.
        for (const auto& [handle, text] : *saved) {
            if (handle == container->handle) {
                manager->readPresetXml(text, true);
                break;
            }
        }
    }
    return manager;
}

// ---- Proxy ---------------------------------------------------------------------------------

int64_t DspPatchManagerProxy::toInnerTime(int64_t time) const {
    // Gives the time on the target manager's clock. With factor 4 and clock offset 100, time 500
    // becomes (500 - 100) / 4 = 100; the division drops the remainder, so up to four neighbouring
    // times share one result. The factor is held at 1 or more to rule out a division by zero.
    if (!oversampler_)
        return time;
    const int64_t factor = std::max<int32_t>(oversampler_->getOversamplingFactor(), 1);
    return (time - oversampler_->getClockOffset()) / factor;
}

void DspPatchManagerProxy::onMidi(VoiceControlState* voiceState, int64_t time, const uint8_t* bytes,
                                  int32_t length, bool flag) {
    // Without a target the message is dropped. The remaining forwarders do the same, and those
    // that return something answer null.
    if (IDspPatchManagerExtension* t = target())
        t->onMidi(voiceState, toInnerTime(time), bytes, length, flag);
}

void DspPatchManagerProxy::dispatchController(ug_container* container, int64_t time, int32_t midiCode,
                                              float normalised, bool pedalsForHostControls,
                                              bool pedalsForParameters) {
    // The container is passed on unchanged, so the target still compares parameters with the
    // container inside the oversampler and not with its own.
    if (IDspPatchManagerExtension* t = target())
        t->dispatchController(container, toInnerTime(time), midiCode, normalised, pedalsForHostControls,
                              pedalsForParameters);
}

dsp_patch_parameter_base* DspPatchManagerProxy::findByHostControl(int32_t hostControl, int32_t moduleHandle) {
    IDspPatchManagerExtension* t = target();
    return t ? t->findByHostControl(hostControl, moduleHandle) : nullptr;
}

dsp_patch_parameter_base* DspPatchManagerProxy::bindHostControlPlug(int32_t hostControl, UPlug* plug) {
    IDspPatchManagerExtension* t = target();
    return t ? t->bindHostControlPlug(hostControl, plug) : nullptr;
}

void DspPatchManagerProxy::routeHostControl(int32_t hostControl, UPlug* plug) {
    if (IDspPatchManagerExtension* t = target())
        t->routeHostControl(hostControl, plug);
}

dsp_patch_parameter_base* DspPatchManagerProxy::bindPlugByHandle(int32_t handle, UPlug* plug) {
    IDspPatchManagerExtension* t = target();
    return t ? t->bindPlugByHandle(handle, plug) : nullptr;
}

FeedbackTrace* DspPatchManagerProxy::tracePolyphonicParameters(ug_container* container) {
    IDspPatchManagerExtension* t = target();
    return t ? t->tracePolyphonicParameters(container) : nullptr;
}

void DspPatchManagerProxy::attachVoiceContainer(ug_container* container) {
    if (IDspPatchManagerExtension* t = target())
        t->attachVoiceContainer(container);
}

dsp_patch_parameter_base* DspPatchManagerProxy::findByModuleParameter(int32_t moduleHandle,
                                                                      int32_t moduleParameterId) {
    // Lookups and bindings carry no time stamp, so nothing is converted, and the parameter
    // returned belongs to the target manager.
    IDspPatchManagerExtension* t = target();
    return t ? t->findByModuleParameter(moduleHandle, moduleParameterId) : nullptr;
}
