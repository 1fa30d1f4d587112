#include "engine/patch/dsp_patch_parameter.h"

#include "engine/patch/DspPatchManagerHooks.h"
#include "engine/master/IKvAudioMaster.h"
#include "engine/master/IKvShellDsp.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/patch/RawValues.h"
#include "engine/units/UPlug.h"
#include "engine/containers/ug_container.h"
#include "sdk/EnumList.h"
#include "sdk/HostControls.h"
#include "sdk/InterThreadQue.h"
#include "sdk/MessageIds.h"
#include "sdk/PinDatatypes.h"
#include "sdk/QueStreams.h"
#include "sdk/StringUtils.h"
#include "sdk/ValueText.h"

#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {
using gmpi::hosting::makeMessageId;

constexpr int32_t kCcsxId = makeMessageId("CCSX");
constexpr int32_t kGrabId = makeMessageId("GRAB");
constexpr int32_t kMetaId = makeMessageId("meta");

// Plug flag of outputs moved to a container's second parameter setter: they run one block
// late, so a live change reaches them one block later.
constexpr uint16_t kLateSetterOutput = 0x800;


// Reads and drops n bytes of a stream.
void skipBytes(gmpi::hosting::my_input_stream& stream, int64_t n) {
    uint8_t sink[64];
    while (n > 0) {
        const auto chunk = static_cast<uint32_t>(std::min<int64_t>(n, sizeof sink));
        stream.read(sink, chunk);
        n -= chunk;
    }
}

int readIntAttribute(const TiXmlElement* element, const char* name, int fallback) {
    const char* text = element->Attribute(name);
    return text ? strtolText(text) : fallback;
}

// The XML reader's boolean forms; anything else keeps the default.
bool readBoolAttribute(const TiXmlElement* element, const char* name, bool fallback) {
    const char* text = element->Attribute(name);
    if (!text)
        return fallback;
    const std::string_view v(text);
    if (v == "true" || v == "yes" || v == "1")
        return true;
    if (v == "false" || v == "no" || v == "0")
        return false;
    return fallback;
}

// A double limited to what T holds, so that a number from a document never overflows a
// conversion; NaN becomes 0. Integers are truncated toward zero.
template <class T> T clampToType(double v) {
    if (std::isnan(v))
        return T{};
    if constexpr (std::is_integral_v<T>) {
        v = std::clamp(v, static_cast<double>(std::numeric_limits<T>::min()),
                       static_cast<double>(std::numeric_limits<T>::max()));
        return static_cast<T>(v);
    } else {
        return static_cast<T>(v);
    }
}

// Nearest integer, halves away from zero, limited to the int32 range.
int32_t roundToInt(double v) {
    return clampToType<int32_t>(std::round(v));
}

// ---- Value type traits ------------------------------------------------------------------

template <class T> struct ValueTraits;
template <> struct ValueTraits<std::string> {
    static constexpr bool variable = true;
    static constexpr int32_t size = 0;
    static constexpr int32_t typeCode = -1;
};
template <> struct ValueTraits<std::u16string> {
    static constexpr bool variable = true;
    static constexpr int32_t size = 0;
    static constexpr int32_t typeCode = 1;
};
template <> struct ValueTraits<MpBlob> {
    static constexpr bool variable = true;
    static constexpr int32_t size = 0;
    static constexpr int32_t typeCode = 10;
};
template <> struct ValueTraits<int32_t> {
    static constexpr bool variable = false;
    static constexpr int32_t size = 4;
    static constexpr int32_t typeCode = 9;
};
template <> struct ValueTraits<float> {
    static constexpr bool variable = false;
    static constexpr int32_t size = 4;
    static constexpr int32_t typeCode = 6;
};
template <> struct ValueTraits<bool> {
    static constexpr bool variable = false;
    static constexpr int32_t size = 1;
    static constexpr int32_t typeCode = -1;
};

template <class M>
constexpr bool isRanged =
    std::is_base_of_v<MetaData_ranged<float>, M> || std::is_base_of_v<MetaData_ranged<int32_t>, M>;

// The value of a typed view of raw bytes.
template <class T> T valueFromRaw(PatchValueView v) {
    if constexpr (std::is_same_v<T, std::string>)
        return text8FromRaw(v.data, v.size);
    else if constexpr (std::is_same_v<T, std::u16string>)
        return wideStringFromRaw(v.data, v.size);
    else if constexpr (std::is_same_v<T, MpBlob>)
        return blobFromRaw(v.data, v.size);
    else
        return rawValueTo<T>(v.data, v.size);
}

// The value of a wide text.
template <class T> T valueFromWideText(const std::u16string& text) {
    if constexpr (std::is_same_v<T, std::u16string>)
        return text;
    else if constexpr (std::is_same_v<T, MpBlob>)
        return blobFromText(wideToUtf8(text));
    else
        return ValueText<T>::fromWideText(text);
}

// Stores a typed value into a storage patch.
template <class T> bool storeValue(PatchStorageBase& storage, const T& value, int32_t patch) {
    if constexpr (std::is_same_v<T, std::string>)
        return storage.setValue(value.data(), static_cast<int32_t>(value.size()), patch);
    else if constexpr (std::is_same_v<T, std::u16string>)
        return storage.setValue(value.data(), static_cast<int32_t>(value.size() * 2), patch);
    else if constexpr (std::is_same_v<T, MpBlob>)
        return storage.setValue(value.data(), static_cast<int32_t>(value.size()), patch);
    else {
        uint8_t raw[sizeof(T) > 0 ? sizeof(T) : 1];
        const auto n = writeRawValue(value, raw);
        return storage.setValue(raw, static_cast<int32_t>(n), patch);
    }
}
} // namespace

// ---- dsp_patch_parameter_base: set-up ------------------------------------------------------

dsp_patch_parameter_base::dsp_patch_parameter_base() {
    std::fill(std::begin(lastMidiValues_), std::end(lastMidiValues_), std::numeric_limits<int32_t>::max());
}

dsp_patch_parameter_base::~dsp_patch_parameter_base() = default;

void dsp_patch_parameter_base::setPatchManager(IDspPatchManagerExtension* manager) {
    patchManager_ = manager;
    refreshContainerHooks();
}

void dsp_patch_parameter_base::refreshContainerHooks() {
    managerHooks_ = patchManager_ ? patchHooksOf(patchManager_->getContainer()) : nullptr;
}

void dsp_patch_parameter_base::setVoiceContainer(ug_container* container) {
    voiceContainer_ = container;
    voiceHooks_ = patchHooksOf(container);
}

void dsp_patch_parameter_base::addConnectedPlug(UPlug* plug) {
    if (!plug || plug->direction != DR_OUT)
        return;
    connectedPlugs_.push_back(plug);
    connectedPlugHooks_.push_back(plug->owner ? patchHooksOf(plug->owner->container) : nullptr);
}

void dsp_patch_parameter_base::allocateVoices(int32_t count) {
    count = std::clamp(count, 1, kMaxVoices);
    voices_.clear();
    voices_.reserve(static_cast<size_t>(count));
    for (int32_t v = 0; v < count; ++v)
        voices_.push_back(newStorage());
    std::fill(std::begin(lastMidiValues_), std::end(lastMidiValues_), std::numeric_limits<int32_t>::max());
    // Room for a polyphonic "ppc" of every voice, so that checking one allocates nothing.
    const int32_t entry = 4 + (isVariableSize() ? 4 + 16 : valueSize());
    messageCopy_.reserve(static_cast<size_t>(count * entry + 4));
}

void dsp_patch_parameter_base::setupFromXml(TiXmlElement* element) {
    if (!element)
        return;
    moduleHandle = readIntAttribute(element, "Module", -1);
    moduleParameterId = readIntAttribute(element, "ModuleParamId", 0);
    index = readIntAttribute(element, "Index", -1);
    persistent = readBoolAttribute(element, "persistant", true);
    ignoreProgramChange = readBoolAttribute(element, "ignoreProgramChange", false);
    if (const char* t = element->Attribute("RangeMinimum"))
        setRangeMinimum(strtodText(t));
    if (const char* t = element->Attribute("RangeMaximum"))
        setRangeMaximum(strtodText(t));
    if (const char* t = element->Attribute("MetaData"))
        setMetadata(utf8ToWide(t));
    handle = readIntAttribute(element, "Handle", -1);
    polyphonic = readIntAttribute(element, "isPolyphonic", 0) != 0;
    polyphonicGate = readIntAttribute(element, "isPolyphonicGate", 0) != 0;
    sdk2BackwardCompatibility = readIntAttribute(element, "Sdk2BackwardCompatibility", 0);
    hostControl = readIntAttribute(element, "HostControl", -1);
    const int32_t voices = readIntAttribute(element, "VoiceCount", 1);
    readIntAttribute(element, "PatchCount", 128); // each voice holds one patch
    if (element->Attribute("MIDI")) {
        midiCode = readIntAttribute(element, "MIDI", midiCodeNone);
        if (patchManager_)
            patchManager_->setMidiController(this, midiCode);
    }
    if (const char* t = element->Attribute("MIDI_SYSEX"))
        sysexTemplate = utf8ToWide(t);
    allocateVoices(voices);
    applyInitialValues(element);
}

void dsp_patch_parameter_base::applyInitialValues(TiXmlElement* element) {
    for (int32_t v = 0; v < voiceCount(); ++v)
        setValueText(std::string(), v, 0);
    if (element->FirstChildElement()) {
        readPatchList(element);
        return;
    }
    if (hostControl == hostControlVoicePitch) {
        // Voice n starts at the pitch of key n: one unit per octave, key 69 at 5.
        for (int32_t v = 0; v < voiceCount(); ++v)
            setNumericValue(v, (v - 69) / 12.0 + 5.0);
    }
}

void forEachPatchListValue(TiXmlElement* element, int32_t voiceCount,
                           const std::function<void(const std::string& value, int32_t voice)>& set) {
    TiXmlElement* list = element ? element->FirstChildElement("patch-list") : nullptr;
    if (!list) {
        if (const char* val = element ? element->Attribute("val") : nullptr; val && voiceCount > 0)
            set(val, 0);
        return;
    }
    int64_t next = 0; // the voice the next value goes to
    for (TiXmlElement* s = list->FirstChildElement("s"); s; s = s->NextSiblingElement()) {
        const char* text = s->GetText();
        const std::string value = text ? text : "";
        const int32_t repeat = s->Attribute("repeat") ? strtolText(s->Attribute("repeat")) : 1;
        if (repeat <= 0)
            continue;
        // Values for voices beyond the voice count are ignored.
        for (int64_t v = next; v < next + repeat && v < voiceCount; ++v)
            set(value, static_cast<int32_t>(v));
        next += repeat;
    }
    const TiXmlNode* first = list->FirstChild();
    if (first && first->ToText() && next < voiceCount) {
        std::vector<std::string> tokens;
        splitQuotedTokens(first->Value() ? first->Value() : "", tokens);
        for (const std::string& token : tokens)
            set(token, static_cast<int32_t>(next));
    }
}

void dsp_patch_parameter_base::readPatchList(TiXmlElement* element) {
    forEachPatchListValue(element, voiceCount(),
                          [this](const std::string& value, int32_t voice) { setValueText(value, voice, 0); });
}

// ---- Queries -------------------------------------------------------------------------------

int32_t dsp_patch_parameter_base::integerValue(int32_t voice, int32_t nanValue) {
    const double v = numericValue(voice);
    return std::isnan(v) ? nanValue : clampToType<int32_t>(v);
}

PatchValueView dsp_patch_parameter_base::rawValue(int32_t voice) const {
    PatchStorageBase* s = storage(voice);
    return s ? s->getValue(0) : PatchValueView{};
}

bool dsp_patch_parameter_base::isDirty(int32_t voice) const {
    PatchStorageBase* s = storage(voice);
    return s && s->isDirty(0);
}

int32_t dsp_patch_parameter_base::lastMidiValue(int32_t voice) const {
    return voice >= 0 && voice < kMaxVoices ? lastMidiValues_[voice] : 0;
}

// ---- Values in and out ---------------------------------------------------------------------

bool dsp_patch_parameter_base::readValue(gmpi::hosting::my_input_stream& stream, int32_t voice) {
    PatchStorageBase* s = storage(voice);
    return s && s->readFromStream(stream, 0);
}

void dsp_patch_parameter_base::writeValue(gmpi::hosting::my_output_stream& stream, int32_t voice) {
    const PatchValueView v = rawValue(voice);
    if (isVariableSize()) {
        stream.writeValue<int32_t>(v.size);
        if (v.size > 0)
            stream.write(v.data, static_cast<uint32_t>(v.size));
    } else {
        // A fixed-size value is always its full width.
        uint8_t raw[8] = {};
        const int32_t n = std::min<int32_t>(valueSize(), sizeof raw);
        if (v.data)
            std::memcpy(raw, v.data, static_cast<size_t>(std::min(v.size, n)));
        stream.write(raw, static_cast<uint32_t>(n));
    }
}

void dsp_patch_parameter_base::markDirtyAndQueue(int32_t voice) {
    if (PatchStorageBase* s = storage(voice))
        s->setDirty(0);
    if (shell_)
        shell_->addQueueClient(this);
}

void dsp_patch_parameter_base::setNormalised(int64_t time, int32_t voice, float normalised, int32_t flags) {}

void dsp_patch_parameter_base::setNormalisedFirstVoice(float normalised) {}

void dsp_patch_parameter_base::setRaw(int64_t time, int32_t voice, const void* data, int32_t size,
                                      int32_t flags) {
    voice = clampVoice(voice);
    PatchStorageBase* s = storage(voice);
    if (!s || !s->setValue(data, size, 0))
        return;
    if (flags & (kChangeFromMidi | kChangeNotifyController)) {
        originFlag = 1;
        markDirtyAndQueue(voice);
    }
    transmit(voice, time, false);
}

void dsp_patch_parameter_base::update(int32_t voice, bool quiet) {
    echoAsMidi(voice);
    transmit(voice, -1, quiet);
}

void dsp_patch_parameter_base::transmit(int32_t voice, int64_t time, bool quiet) {
    ug_container* container = patchManager_ ? patchManager_->getContainer() : nullptr;
    if (time < 0) {
        IKvAudioMaster* master = container ? container->audioMaster : nullptr;
        time = master ? master->getSpanEndClock() : 0;
    }
    if (polyphonic) {
        if (voiceContainer_) {
            if (polyphonicGate) {
                const int64_t local = voiceHooks_ ? voiceHooks_->toLocalTime(time) : time;
                if (numericValue(voice) > 0.0) {
                    if (voiceHooks_)
                        voiceHooks_->noteOn(local, voice);
                } else {
                    if (voiceHooks_)
                        voiceHooks_->noteOff(local, voice);
                    sendToConnections(time, voice, quiet);
                }
            } else {
                sendToConnections(time, voice, quiet);
            }
        }
    } else {
        sendToConnections(time, -1, quiet);
    }
    if (hostControl == hostControlMpeMode) {
        if (KvAudioMaster* top = container ? container->getKvAudioMaster() : nullptr)
            top->setMpeMode(integerValue(voice));
    }
    if (isRestartHostControl(hostControl) && !quiet && shell_)
        shell_->requestRestart();
}

void dsp_patch_parameter_base::sendToConnections(int64_t time, int32_t voice, bool quiet) {
    if (hostControl == hostControlVoiceAllocationMode || hostControl == hostControlPortamento) {
        if (IPatchContainerHooks* hooks = voiceHooks_ ? voiceHooks_ : managerHooks_)
        {
            if (hostControl == hostControlPortamento)
                hooks->storeVoiceSettingValue(hostControl, numericValue(voice < 0 ? 0 : voice));
            else
                hooks->storeVoiceSetting(hostControl, integerValue(voice < 0 ? 0 : voice));
        }
    }
    const int32_t stored = voice < 0 ? 0 : voice;
    const PatchValueView v = rawValue(stored);
    for (size_t i = 0; i < connectedPlugs_.size(); ++i) {
        UPlug* plug = connectedPlugs_[i];
        IPatchContainerHooks* hooks = connectedPlugHooks_[i];
        int64_t t = hooks ? hooks->toLocalTime(time) : time;
        if (!quiet && (plug->flags & kLateSetterOutput) && plug->owner)
            t += plug->owner->getBlockSize();
        if (voice >= 0 && polyphonic)
            plug->transmitRawToGroup(t, voice, v.size, v.data);
        else
            plug->transmitRaw(t, v.size, v.data);
    }
    if (!quiet && shell_)
        shell_->onParameterChanged(handle, 0, v.data, v.size, stored);
}

void dsp_patch_parameter_base::echoAsMidi(int32_t voice) {
    if (isVariableSize() || !managerHooks_ || !managerHooks_->hasMidiAutomatorOutput())
        return;
    const int32_t v = polyphonic ? voice : 0;
    if (v < 0 || v >= kMaxVoices)
        return;
    const int32_t channelOrVoice = polyphonic ? voice : (midiCode & 0x7F);
    managerHooks_->sendParameterAsMidi(getNormalised(hasVoice(v) ? v : 0), channelOrVoice, midiCode,
                                       sysexTemplate, lastMidiValues_[v]);
}

void dsp_patch_parameter_base::setFromWatchedPin(int32_t voice, UPlug* plug) {
    voice = clampVoice(voice);
    if (!hasVoice(voice) || !setValueFromPin(voice, plug))
        return; // an unchanged value sends nothing
    originFlag = 1;
    markDirtyAndQueue(voice);
    echoAsMidi(voice);
    if (shell_) {
        const PatchValueView v = rawValue(voice);
        shell_->onParameterChanged(handle, 0, v.data, v.size, voice);
    }
}

void dsp_patch_parameter_base::setMidiController(int32_t code, bool send) {
    midiCode = code;
    if (patchManager_)
        patchManager_->setMidiController(this, code);
    if (send)
        writeLearnMessage(code);
}

void dsp_patch_parameter_base::writeLearnMessage(int32_t code) {
    gmpi::hosting::IWriteableQue* queue = shell_ ? shell_->getOutputQueue() : nullptr;
    constexpr int32_t kMessageBytes = gmpi::hosting::QueMessageHeader::size + 4;
    if (!queue || queue->freeSpace() < kMessageBytes)
        return; // dropped; the assignment stands
    gmpi::hosting::my_msg_que_output_stream out(queue, kMessageBytes);
    gmpi::hosting::writeMessageHeader(out, handle, learnedControllerMessageId, 4);
    out.writeValue(code);
    queue->commit();
}

// ---- Messages from the controller ----------------------------------------------------------

void dsp_patch_parameter_base::receiveMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t) {
    if (id == parameterMessageId) {
        if (!polyphonic) {
            // One value: the storage refuses it unless the payload holds it whole.
            if (readValue(stream, 0))
                update(0, false);
            return;
        }
        // A polyphonic message is checked whole before any voice changes.
        if (!copyPayload(stream) || !payloadIsWellFormed())
            return;
        gmpi::hosting::memory_input_stream payload(messageCopy_.data(), messageCopy_.size());
        receiveValues(payload);
    } else if (id == midiLearnMessageId) {
        int32_t code = 0;
        if (stream.remaining() < 4)
            return;
        stream.readValue(code);
        setMidiController(code, false);
    } else if (id == kCcsxId) {
        if (messageRoomReserved_) {
            stream.readWideStringWithin(sysexTemplate); // longer than its room: dropped
        } else {
            std::u16string text;
            if (stream.readWideString(text))
                sysexTemplate = std::move(text);
        }
    } else if (id == kGrabId) {
        uint8_t b = 0;
        if (stream.remaining() >= 1 && stream.readValue(b))
            grabbed = b;
    } else if (id == kMetaId) {
        readMetadata(stream);
    }
}

bool dsp_patch_parameter_base::copyPayload(gmpi::hosting::my_input_stream& stream) {
    const int64_t n = stream.remaining();
    if (n < 4)
        return false;
    // A fixed-size message never needs more than every voice once: a longer one is cut
    // there (what follows a complete message is not read). Texts and blobs grow the copy.
    int64_t keep = n;
    if (!isVariableSize())
        keep = std::min<int64_t>(n, static_cast<int64_t>(voiceCount()) * (4 + valueSize()) + 4);
    if (keep > std::numeric_limits<int32_t>::max())
        return false;
    // Longer than any message the queue carries: dropped rather than grown here.
    if (messageRoomReserved_ && static_cast<size_t>(keep) > messageCopy_.capacity())
        return false;
    messageCopy_.resize(static_cast<size_t>(keep));
    return stream.read(messageCopy_.data(), static_cast<uint32_t>(keep));
}

bool dsp_patch_parameter_base::payloadIsWellFormed() const {
    const uint8_t* p = messageCopy_.data();
    const int64_t size = static_cast<int64_t>(messageCopy_.size());
    int64_t pos = 0;
    auto readInt = [&](int32_t& v) {
        if (size - pos < 4)
            return false;
        std::memcpy(&v, p + pos, 4);
        pos += 4;
        return true;
    };
    for (;;) {
        int32_t voice = 0;
        if (!readInt(voice))
            return false; // no terminator
        if (voice == -1)
            return true;
        if (isVariableSize()) {
            int32_t length = 0;
            if (!readInt(length) || length < 0 || length > size - pos)
                return false;
            pos += length;
        } else {
            if (size - pos < valueSize())
                return false;
            pos += valueSize();
        }
    }
}

void dsp_patch_parameter_base::receiveValues(gmpi::hosting::my_input_stream& payload) {
    bool anyChanged = false;
    for (;;) {
        int32_t voice = -1;
        payload.readValue(voice);
        if (voice == -1)
            return;
        if (!hasVoice(voice)) {
            // A voice the parameter does not have: its value is read and dropped.
            int64_t length = valueSize();
            if (isVariableSize()) {
                int32_t n = 0;
                payload.readValue(n);
                length = n;
            }
            skipBytes(payload, length);
            continue;
        }
        // Once a voice changed, it and every later voice of the message are updated.
        anyChanged |= readValue(payload, voice);
        if (anyChanged)
            update(voice, false);
    }
}

void dsp_patch_parameter_base::reserveMessageRoom() {
    sysexTemplate.reserve(std::max(sysexTemplate.size(), kReservedTextChars));
    if (polyphonic) {
        constexpr int64_t kLargestMessage =
            gmpi::hosting::defaultQueueSize - gmpi::hosting::QueMessageHeader::size;
        const int64_t fixed = static_cast<int64_t>(voiceCount()) * (4 + valueSize()) + 4;
        messageCopy_.reserve(static_cast<size_t>(isVariableSize() ? kLargestMessage : fixed));
    }
    messageRoomReserved_ = true;
}

// ---- Messages to the controller ------------------------------------------------------------

int dsp_patch_parameter_base::queryMessageLength(int) {
    int64_t length = 5; // the origin byte and the terminating -1
    for (int32_t v = 0; v < voiceCount(); ++v) {
        if (!isDirty(v))
            continue;
        length += isVariableSize() ? rawValue(v).size + 8 : valueSize() + 4;
    }
    return static_cast<int>(std::min<int64_t>(length, std::numeric_limits<int>::max()));
}

void dsp_patch_parameter_base::writeMessage(gmpi::hosting::my_output_stream& stream, int payloadLength) {
    gmpi::hosting::writeMessageHeader(stream, handle, parameterMessageId, payloadLength);
    const uint8_t fromElsewhere = originFlag ? 0 : 1;
    stream.writeValue(fromElsewhere);
    int64_t running = 5;
    bool cut = false;
    for (int32_t v = 0; v < voiceCount(); ++v) {
        if (!isDirty(v))
            continue;
        const int64_t entry = 4 + (isVariableSize() ? int64_t{4} + rawValue(v).size : valueSize());
        if (running + entry > payloadLength) {
            cut = true; // the rest goes in a later message
            break;
        }
        stream.writeValue<int32_t>(v);
        writeValue(stream, v);
        storage(v)->setDirty(0, false);
        running += entry;
    }
    stream.writeValue<int32_t>(-1);
    if (cut) {
        if (shell_)
            shell_->addQueueClient(this);
    } else {
        originFlag = 0;
    }
}

// ---- Typed parameters ----------------------------------------------------------------------

template <class T, class M> bool dsp_patch_parameter<T, M>::isVariableSize() const {
    return ValueTraits<T>::variable;
}

template <class T, class M> int32_t dsp_patch_parameter<T, M>::valueSize() const {
    return ValueTraits<T>::size;
}

template <class T, class M> int32_t dsp_patch_parameter<T, M>::typeCode() const {
    return ValueTraits<T>::typeCode;
}

template <class T, class M> std::unique_ptr<PatchStorageBase> dsp_patch_parameter<T, M>::newStorage() const {
    if constexpr (ValueTraits<T>::variable)
        return std::make_unique<PatchStorageVariableSize>(1);
    else
        return std::make_unique<PatchStorageFixedSize>(1, ValueTraits<T>::size);
}

template <class T, class M> T dsp_patch_parameter<T, M>::getValue(int32_t voice) const {
    return valueFromRaw<T>(rawValue(voice));
}

template <class T, class M> double dsp_patch_parameter<T, M>::numericValue(int32_t voice) {
    if constexpr (ValueTraits<T>::variable)
        return 0.0;
    else
        return static_cast<double>(getValue(voice));
}

template <class T, class M> bool dsp_patch_parameter<T, M>::setNumericValue(int32_t voice, double value) {
    PatchStorageBase* s = storage(voice);
    if constexpr (ValueTraits<T>::variable) {
        return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        return s && storeValue<T>(*s, value != 0.0, 0);
    } else {
        return s && storeValue<T>(*s, clampToType<T>(value), 0);
    }
}

template <class T, class M>
bool dsp_patch_parameter<T, M>::setValueText(const std::string& text, int32_t voice, int32_t patch) {
    PatchStorageBase* s = storage(voice);
    if (!s)
        return false;
    const T value = ValueText<T>::fromText(text);
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value))
            return false; // a preset's "nan" or "inf" never reaches the DSP
    }
    return storeValue<T>(*s, value, patch);
}

template <class T, class M> std::string dsp_patch_parameter<T, M>::getValueText(int32_t voice) {
    return ValueText<T>::toText(getValue(voice));
}

template <class T, class M> void dsp_patch_parameter<T, M>::setAllFromText(const std::u16string& text) {
    const T value = valueFromWideText<T>(text);
    for (int32_t v = 0; v < voiceCount(); ++v) {
        PatchStorageBase* s = storage(v);
        for (int32_t p = 0; p < s->patchCount(); ++p)
            storeValue<T>(*s, value, p);
    }
}

template <class T, class M> void dsp_patch_parameter<T, M>::setRangeMinimum(double value) {
    if constexpr (isRanged<M>)
        this->minimum_ = clampToType<decltype(this->minimum_)>(value);
}

template <class T, class M> void dsp_patch_parameter<T, M>::setRangeMaximum(double value) {
    if constexpr (isRanged<M>)
        this->maximum_ = clampToType<decltype(this->maximum_)>(value);
}

template <class T, class M> void dsp_patch_parameter<T, M>::setMetadata(const std::u16string& text) {
    if constexpr (std::is_same_v<M, MetaData_enum>)
        this->setEnumList(text);
    else if constexpr (std::is_same_v<M, MetaData_filename8>)
        this->extension_ = wideToUtf8(text);
    else if constexpr (std::is_same_v<M, MetaData_filename>)
        this->extension_ = text;
}

template <class T, class M> void dsp_patch_parameter<T, M>::reserveMessageRoom() {
    dsp_patch_parameter_base::reserveMessageRoom();
    if constexpr (std::is_same_v<M, MetaData_enum>)
        this->enumList_.reserve(std::max(this->enumList_.size(), kReservedTextChars));
    else if constexpr (std::is_same_v<M, MetaData_filename8> || std::is_same_v<M, MetaData_filename>)
        this->extension_.reserve(std::max(this->extension_.size(), kReservedTextChars));
}

template <class T, class M>
void dsp_patch_parameter<T, M>::readMetadata(gmpi::hosting::my_input_stream& stream) {
    if constexpr (isRanged<M>) {
        using R = decltype(this->minimum_);
        if (stream.remaining() < 8)
            return; // both bounds or nothing
        R lo{}, hi{};
        stream.readValue(lo);
        stream.readValue(hi);
        this->minimum_ = lo;
        this->maximum_ = hi;
    } else if constexpr (std::is_same_v<M, MetaData_enum>) {
        // Read into the reserved room: a longer list is dropped.
        if (this->messageRoomReserved()) {
            stream.readWideStringWithin(this->enumList_);
        } else {
            std::u16string text;
            if (stream.readWideString(text))
                this->setEnumList(text);
        }
    } else if constexpr (std::is_same_v<M, MetaData_filename>) {
        if (this->messageRoomReserved()) {
            stream.readWideStringWithin(this->extension_);
        } else {
            std::u16string text;
            if (stream.readWideString(text))
                this->extension_ = std::move(text);
        }
    } else if constexpr (std::is_same_v<M, MetaData_filename8>) {
        int32_t count = 0;
        if (!stream.readValue(count) || count < 0 || count > stream.remaining())
            return;
        if (this->messageRoomReserved()) {
            if (static_cast<size_t>(count) > this->extension_.capacity())
                return; // longer than its room: dropped
            this->extension_.resize(static_cast<size_t>(count));
            stream.read(this->extension_.data(), static_cast<uint32_t>(count));
            return;
        }
        std::string text(static_cast<size_t>(count), '\0');
        stream.read(text.data(), static_cast<uint32_t>(count));
        this->extension_ = std::move(text);
    }
}

template <class T, class M> float dsp_patch_parameter<T, M>::getNormalised(int32_t voice) {
    if constexpr (ValueTraits<T>::variable) {
        return 0.0f;
    } else if constexpr (std::is_same_v<T, bool>) {
        return getValue(voice) ? 1.0f : 0.0f;
    } else if constexpr (std::is_same_v<M, MetaData_enum>) {
        return enumValueToNormalised(this->enumList_, getValue(voice));
    } else {
        const float lo = static_cast<float>(this->minimum_);
        const float hi = static_cast<float>(this->maximum_);
        if (hi == lo)
            return 0.0f;
        const float x = (static_cast<float>(getValue(voice)) - lo) / (hi - lo);
        return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    }
}

template <class T, class M>
bool dsp_patch_parameter<T, M>::normalisedToRaw(float x, bool fromMidi, uint8_t (&raw)[4],
                                                int32_t& size) const {
    if constexpr (ValueTraits<T>::variable) {
        return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        size = static_cast<int32_t>(writeRawValue(x >= 0.5f, raw));
        return true;
    } else if constexpr (std::is_same_v<M, MetaData_enum>) {
        size = static_cast<int32_t>(writeRawValue<int32_t>(normalisedToEnumValue(this->enumList_, x), raw));
        return true;
    } else {
        const double lo = this->minimum_;
        const double hi = this->maximum_;
        // An inverted range (maximum not above minimum) turns host values round; MIDI
        // controllers map straight.
        const double y = (!fromMidi && hi <= lo) ? 1.0 - x : x;
        const double value = lo + (hi - lo) * y;
        if constexpr (std::is_same_v<T, float>)
            size = static_cast<int32_t>(writeRawValue(static_cast<float>(value), raw));
        else
            size = static_cast<int32_t>(writeRawValue<int32_t>(roundToInt(value), raw));
        return true;
    }
}

template <class T, class M>
void dsp_patch_parameter<T, M>::setNormalised(int64_t time, int32_t voice, float normalised, int32_t flags) {
    const bool fromMidi = (flags & kChangeFromMidi) != 0;
    if ((fromMidi && grabbed) || !std::isfinite(normalised))
        return; // the user holds the control; a host's NaN or infinity changes nothing
    uint8_t raw[4];
    int32_t size = 0;
    if (normalisedToRaw(normalised, fromMidi, raw, size))
        setRaw(time, voice, raw, size, flags);
}

template <class T, class M> void dsp_patch_parameter<T, M>::setNormalisedFirstVoice(float x) {
    PatchStorageBase* s = storage(0);
    if (!s || !std::isfinite(x))
        return;
    uint8_t raw[4];
    int32_t size = 0;
    // The range maps straight here, inverted or not.
    if (!normalisedToRaw(x, true, raw, size) || !s->setValue(raw, size, 0))
        return;
    echoAsMidi(0);
    transmit(0, -1, false);
    markDirtyAndQueue(0);
}

template <class T, class M> bool dsp_patch_parameter<T, M>::setValueFromPin(int32_t voice, UPlug* plug) {
    PatchStorageBase* s = storage(voice);
    if (!s || !plug)
        return false;
    // The plug's own value when it keeps one, else the bytes it last carried.
    const void* value = plug->valuePtr;
    if (!value) {
        if (plug->lastRawSize != static_cast<int32_t>(plug->lastRawValue.size()))
            return false; // longer than the plug keeps: not available
        return s->setValue(plug->lastRawValue.data(), plug->lastRawSize, 0);
    }
    switch (plug->dataType) {
    case DT_FLOAT:
        if constexpr (std::is_same_v<T, float>)
            return s->setValue(value, 4, 0);
        break;
    case DT_INT:
        if constexpr (std::is_same_v<T, int32_t>)
            return s->setValue(value, 4, 0);
        break;
    case DT_ENUM:
        if constexpr (std::is_same_v<T, int32_t>) {
            const int32_t v = *static_cast<const int16_t*>(value); // plugs keep enums as int16
            return s->setValue(&v, 4, 0);
        }
        break;
    case DT_BOOL:
        if constexpr (std::is_same_v<T, bool>) {
            const uint8_t b = *static_cast<const bool*>(value) ? 1 : 0;
            return s->setValue(&b, 1, 0);
        }
        break;
    case DT_TEXT:
        if constexpr (std::is_same_v<T, std::u16string>) {
            const auto* text = static_cast<const std::u16string*>(value);
            return s->setValue(text->data(), static_cast<int32_t>(text->size() * 2), 0);
        }
        break;
    case DT_TEXT8:
        if constexpr (std::is_same_v<T, std::string>) {
            const auto* text = static_cast<const std::string*>(value);
            return s->setValue(text->data(), static_cast<int32_t>(text->size()), 0);
        }
        break;
    case DT_BLOB:
        if constexpr (std::is_same_v<T, MpBlob>) {
            const auto* blob = static_cast<const MpBlob*>(value);
            return s->setValue(blob->data(), static_cast<int32_t>(blob->size()), 0);
        }
        break;
    default:
        break;
    }
    return false; // not of the matching type
}

template class dsp_patch_parameter<std::string, MetaData_filename8>;
template class dsp_patch_parameter<std::u16string, MetaData_filename>;
template class dsp_patch_parameter<int32_t, MetaData_enum>;
template class dsp_patch_parameter<float, MetaData_ranged<float>>;
template class dsp_patch_parameter<bool, MetaData_none>;
template class dsp_patch_parameter<int32_t, MetaData_int>;
template class dsp_patch_parameter<MpBlob, MetaData_none>;
template class dsp_patch_parameter<std::u16string, MetaData_none>;

// ---- Registry ------------------------------------------------------------------------------

bool ParameterTypeRegistry::add(int32_t typeNumber, Factory factory) {
    if (!factory)
        return false;
    return factories_.emplace(typeNumber, factory).second;
}

dsp_patch_parameter_base* ParameterTypeRegistry::create(int32_t typeNumber) const {
    auto it = factories_.find(typeNumber);
    return it == factories_.end() ? nullptr : it->second();
}

ParameterTypeRegistry& getParameterTypeRegistry() {
    static ParameterTypeRegistry registry = [] {
        ParameterTypeRegistry r;
        PersistanceRegister<dsp_patch_parameter_text8, 19>::add(r);
        PersistanceRegister<dsp_patch_parameter_text, 20>::add(r);
        PersistanceRegister<dsp_patch_parameter_enum, 21>::add(r);
        PersistanceRegister<dsp_patch_parameter_float, 22>::add(r);
        PersistanceRegister<dsp_patch_parameter_bool, 23>::add(r);
        PersistanceRegister<dsp_patch_parameter_int, 24>::add(r);
        PersistanceRegister<dsp_patch_parameter_blob, 28>::add(r);
        PersistanceRegister<dsp_patch_parameter_string, 30>::add(r);
        return r;
    }();
    return registry;
}
