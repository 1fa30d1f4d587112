// Patch parameters: the engine-side holders of the patch's values, one value per voice when
// a parameter is polyphonic, kept in patch storage (PatchStorage.h). A parameter drives the
// plugs connected to it, takes changes from the controller (messages "ppc", "CCID", "CCSX",
// "GRAB", "meta"), from the host and from MIDI (normalised values through the patch
// manager) and from watched module outputs, sends changed values back to the controller as
// "ppc" messages through the engine's queue-client scheduler, answers MIDI learn with "lern",
// echoes its values as MIDI and reports every change to the engine's shell.
//
// Parameters are created by type number through the process-wide ParameterTypeRegistry and
// set up from the patch document on the graph-building thread; afterwards every operation
// runs on the audio thread. The audio-thread paths allocate nothing (the room for message
// texts and copies is reserved when the patch manager initialises), except that a text or
// blob value that outgrows every earlier value of its voice takes a larger block.
#pragma once
#include "engine/units/EventProcessor.h"
#include "engine/patch/PatchStorage.h"
#include "sdk/MpBlob.h"
#include "sdk/QueClient.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class IDspPatchManagerExtension;
class IKvShellDsp;
class IPatchContainerHooks;
class TiXmlElement;
class UPlug;
class ug_container;

namespace gmpi::hosting {
class my_input_stream;
class my_output_stream;
} // namespace gmpi::hosting

// MIDI codes: the kind in the top byte.
enum MidiCodeKind : int32_t {
    MIDI_KIND_CC = 2,
    MIDI_KIND_RPN = 3,
    MIDI_KIND_NRPN = 4,
    MIDI_KIND_SYSEX = 5,
    MIDI_KIND_BENDER = 6,
    MIDI_KIND_CHANNEL_PRESSURE = 7,
    MIDI_KIND_TEMPO = 8,
    MIDI_KIND_TRANSPORT = 9,
    MIDI_KIND_SONG_POSITION = 10,
};
inline constexpr int32_t midiCodeNone = -1;
inline constexpr int32_t midiCodeLearning = -2;
inline int32_t midiCodeKind(int32_t code) {
    return code < 0 ? -1 : (code >> 24);
}
// Kinds above 17 carry one value per voice.
inline bool isPerVoiceMidiKind(int32_t kind) {
    return kind > 17;
}
// Control changes, RPN, NRPN, pitch bend and channel pressure can be learned.
inline bool isLearnableMidiKind(int32_t kind) {
    return kind == MIDI_KIND_CC || kind == MIDI_KIND_RPN || kind == MIDI_KIND_NRPN ||
           kind == MIDI_KIND_BENDER || kind == MIDI_KIND_CHANNEL_PRESSURE;
}

// Flag bits of a normalised or raw change.
enum ParameterChangeFlags : int32_t {
    kChangeFromMidi = 0x1,         // from a MIDI controller (ignored while grabbed)
    kChangeNotifyController = 0x2, // send the new value to the controller
};

class dsp_patch_parameter_base : public dsp_msg_target, public gmpi::hosting::QueClient {
public:
    static constexpr int32_t kMaxVoices = 128;

    dsp_patch_parameter_base();
    ~dsp_patch_parameter_base() override; // deletes the voice storages

    // ---- Virtual operations, in slot order -----------------------------------------------
    // Audio thread: "ppc", "CCID", "CCSX", "GRAB" and "meta" from the controller. A message
    // that is not well formed as a whole is dropped whole; other ids are ignored.
    void receiveMessage(int32_t id, gmpi::hosting::my_input_stream& stream, int32_t length) override;
    // Audio thread: a host or MIDI change (flags: ParameterChangeFlags).
    virtual void setNormalised(int64_t time, int32_t voice, float normalised, int32_t flags);
    virtual bool isVariableSize() const = 0;
    // Bytes of one fixed-size value.
    virtual int32_t valueSize() const = 0;
    virtual int32_t typeCode() const = 0;
    // Build thread: the attributes and initial values of a Parameter element.
    virtual void setupFromXml(TiXmlElement* element);
    // Parses the (UTF-8) text into the voice's storage; true when the value changed.
    virtual bool setValueText(const std::string& text, int32_t voice, int32_t patch) = 0;
    virtual std::string getValueText(int32_t voice) = 0;
    // Audio thread: the voice's raw value from a message stream (fixed size: the bytes;
    // variable size: int32 size, then the bytes); true when it changed.
    virtual bool readValue(gmpi::hosting::my_input_stream& stream, int32_t voice);
    // Audio thread: the raw value in the same form.
    virtual void writeValue(gmpi::hosting::my_output_stream& stream, int32_t voice);
    // Audio thread: the "meta" payload of the parameter's type.
    virtual void readMetadata(gmpi::hosting::my_input_stream& stream) {}
    // Audio thread: the value of a plug of the matching type; true when it changed.
    virtual bool setValueFromPin(int32_t voice, UPlug* plug) = 0;
    virtual float getNormalised(int32_t voice) = 0;
    virtual void setNormalisedFirstVoice(float normalised);
    // Every patch of every voice takes the value of the text.
    virtual void setAllFromText(const std::u16string& text) = 0;
    virtual void setRangeMinimum(double value) {}
    virtual void setRangeMaximum(double value) {}
    virtual void setMetadata(const std::u16string& text) {}
    // Build thread, once the parameter is set up: room for what the controller's messages
    // store, so that handling them on the audio thread allocates nothing: the SysEx template
    // and the metadata text (kReservedTextChars, or the text's own length when longer), and the
    // copy of a polyphonic "ppc" (every voice of a fixed-size type; the largest message a
    // queue carries for texts and blobs). Afterwards a text longer than its room is dropped.
    virtual void reserveMessageRoom();
    static constexpr size_t kReservedTextChars = 1024;

    // ---- gmpi::hosting::QueClient: the "ppc" message to the controller (audio thread) ----
    int queryMessageLength(int availableBytes) override;
    void writeMessage(gmpi::hosting::my_output_stream& stream, int payloadLength) override;

    // ---- Other operations ----------------------------------------------------------------
    // Audio thread: stores the bytes in the voice (voice 0 unless polyphonic); when they
    // changed, marks the voice for the controller when flags ask for it, then transmits.
    void setRaw(int64_t time, int32_t voice, const void* data, int32_t size, int32_t flags);
    // Audio thread: MIDI echo, then transmit now.
    void update(int32_t voice, bool quiet);
    // Audio thread: the voice's value to the plugs (or the voice's gate); time -1 is now.
    void transmit(int32_t voice, int64_t time, bool quiet);
    // Audio thread: the raw value to the connected plugs (voice -1: every plug).
    void sendToConnections(int64_t time, int32_t voice, bool quiet);
    void echoAsMidi(int32_t voice);
    // Audio thread: a new MIDI code; with send, "lern" goes to the controller.
    void setMidiController(int32_t code, bool send);
    // Audio thread: a module output wrote into the parameter.
    void setFromWatchedPin(int32_t voice, UPlug* plug);
    // Build thread: remembers an output plug that this parameter drives.
    void addConnectedPlug(UPlug* plug);
    // Build thread: voiceCount storages (1 to kMaxVoices).
    void allocateVoices(int32_t voiceCount);
    void readPatchList(TiXmlElement* element);

    // Build thread: the manager that owns the parameter; the shell (at initialise); the
    // polyphonic container whose voices a polyphonic parameter follows.
    void setPatchManager(IDspPatchManagerExtension* manager);
    void setShell(IKvShellDsp* shell) { shell_ = shell; }
    void setVoiceContainer(ug_container* container);
    // Build thread: looks up the hooks of the manager's container again (it may have gained
    // them since the parameter was created).
    void refreshContainerHooks();

    // ---- Queries -------------------------------------------------------------------------
    int32_t voiceCount() const { return static_cast<int32_t>(voices_.size()); }
    bool hasVoice(int32_t voice) const { return voice >= 0 && voice < voiceCount(); }
    PatchStorageBase* storage(int32_t voice) const {
        return hasVoice(voice) ? voices_[static_cast<size_t>(voice)].get() : nullptr;
    }
    PatchValueView rawValue(int32_t voice) const;
    bool isDirty(int32_t voice) const;
    const std::vector<UPlug*>& connectedPlugs() const { return connectedPlugs_; }
    IDspPatchManagerExtension* getPatchManager() const { return patchManager_; }
    IKvShellDsp* getShell() const { return shell_; }
    ug_container* getVoiceContainer() const { return voiceContainer_; }
    int32_t lastMidiValue(int32_t voice) const;

    // ---- Fields --------------------------------------------------------------------------
    int32_t index = -1;
    int32_t midiCode = midiCodeNone;
    std::u16string sysexTemplate;
    uint8_t grabbed = 0;
    bool polyphonic = false;
    bool polyphonicGate = false;
    int32_t hostControl = -1;
    uint8_t originFlag = 0;
    int32_t moduleHandle = -1;
    int32_t moduleParameterId = 0;
    bool persistent = true;
    bool ignoreProgramChange = false;
    int32_t sdk2BackwardCompatibility = 0;

    // The voice's value as a number (0 for texts and blobs), for gates and host controls.
    virtual double numericValue(int32_t voice) = 0;
    // Stores a number into a fixed-size voice (converted to the value type); false for texts.
    virtual bool setNumericValue(int32_t voice, double value) = 0;
    // The voice's value as an integer: truncated toward zero and saturated to the int32 range
    // (a float may hold 1e30 or infinity); NaN gives nanValue. Audio-thread safe.
    int32_t integerValue(int32_t voice, int32_t nanValue = 0);

protected:
    virtual std::unique_ptr<PatchStorageBase> newStorage() const = 0;
    bool messageRoomReserved() const { return messageRoomReserved_; }
    int32_t clampVoice(int32_t voice) const { return polyphonic ? voice : 0; }
    void markDirtyAndQueue(int32_t voice);

private:
    void receiveValues(gmpi::hosting::my_input_stream& payload);
    bool copyPayload(gmpi::hosting::my_input_stream& stream);
    bool payloadIsWellFormed() const;
    void applyInitialValues(TiXmlElement* element);
    void writeLearnMessage(int32_t code);

    std::vector<std::unique_ptr<PatchStorageBase>> voices_;
    std::vector<UPlug*> connectedPlugs_;
    std::vector<IPatchContainerHooks*> connectedPlugHooks_; // the plug owner's container hooks
    int32_t lastMidiValues_[kMaxVoices];
    std::vector<uint8_t> messageCopy_; // a controller message's payload, checked before use
    bool messageRoomReserved_ = false;
    IDspPatchManagerExtension* patchManager_ = nullptr;
    IPatchContainerHooks* managerHooks_ = nullptr;
    ug_container* voiceContainer_ = nullptr;
    IPatchContainerHooks* voiceHooks_ = nullptr;
    IKvShellDsp* shell_ = nullptr;
};

// Not for the audio thread: the values of a parameter element's "patch-list" (its "s"
// children, each with an optional "repeat" count, then a text of quoted tokens for the voice
// after them), or, without a list, its "val" attribute for voice 0. Each value goes to
// set(value, voice) for the voices below voiceCount; values for other voices are skipped.
void forEachPatchListValue(TiXmlElement* element, int32_t voiceCount,
                           const std::function<void(const std::string& value, int32_t voice)>& set);

// ---- Metadata parts ------------------------------------------------------------------------
// Each typed parameter has one; it answers what the controller may ask of the parameter's
// fields (the data type of a field's value, or -1: no such field).

class MetaData_none {
public:
    virtual ~MetaData_none() = default;
    // No metadata: data type 0 and the result -1.
    virtual int32_t queryField(int32_t field, int32_t& dataType) {
        dataType = 0;
        return -1;
    }
};

class MetaData_enum {
public:
    virtual ~MetaData_enum() = default;
    virtual const std::u16string& getEnumList() const { return enumList_; }
    virtual std::u16string getEnumListCopy() const { return enumList_; }
    // Assigns only when the text differs.
    virtual void setEnumList(const std::u16string& text) {
        if (text != enumList_)
            enumList_ = text;
    }
    virtual void metadataSpare() {}
    // Field 7 (the enumeration list) is a text (1); no other field.
    virtual int32_t queryField(int32_t field, int32_t& dataType) {
        dataType = 1;
        return field == 7 ? 0 : -1;
    }

protected:
    std::u16string enumList_;
};

class MetaData_filename8 {
public:
    virtual ~MetaData_filename8() = default;
    virtual const std::string& getFileExtension() const { return extension_; }
    virtual void metadataSpare() {}
    virtual int32_t queryField(int32_t field, int32_t& dataType) {
        dataType = 12;
        return 0;
    }

protected:
    std::string extension_; // UTF-8
};

class MetaData_filename {
public:
    virtual ~MetaData_filename() = default;
    virtual const std::u16string& getFileExtension() const { return extension_; }
    virtual void metadataSpare() {}
    virtual int32_t queryField(int32_t field, int32_t& dataType) {
        dataType = 1;
        return 0;
    }

protected:
    std::u16string extension_;
};

template <class T> class MetaData_ranged {
public:
    virtual ~MetaData_ranged() = default;
    virtual void metadataSpare() {}
    virtual int32_t queryField(int32_t field, int32_t& dataType) {
        dataType = std::is_same_v<T, float> ? 6 : 8;
        return 0;
    }
    T rangeMinimum() const { return minimum_; }
    T rangeMaximum() const { return maximum_; }

protected:
    T minimum_ = 0;
    T maximum_ = 10;
};

class MetaData_int : public MetaData_ranged<int32_t> {};

// ---- Typed parameters ----------------------------------------------------------------------

template <class T, class M> class dsp_patch_parameter : public dsp_patch_parameter_base, public M {
public:
    dsp_patch_parameter() = default;

    bool isVariableSize() const override;
    int32_t valueSize() const override;
    int32_t typeCode() const override;
    bool setValueText(const std::string& text, int32_t voice, int32_t patch) override;
    std::string getValueText(int32_t voice) override;
    void readMetadata(gmpi::hosting::my_input_stream& stream) override;
    bool setValueFromPin(int32_t voice, UPlug* plug) override;
    float getNormalised(int32_t voice) override;
    void setNormalisedFirstVoice(float normalised) override;
    void setNormalised(int64_t time, int32_t voice, float normalised, int32_t flags) override;
    void setAllFromText(const std::u16string& text) override;
    void setRangeMinimum(double value) override;
    void setRangeMaximum(double value) override;
    void setMetadata(const std::u16string& text) override;
    void reserveMessageRoom() override;

    // The voice's value (a copy; texts and blobs allocate). Not for the audio thread's
    // variable-size paths.
    T getValue(int32_t voice) const;

    double numericValue(int32_t voice) override;
    bool setNumericValue(int32_t voice, double value) override;

protected:
    std::unique_ptr<PatchStorageBase> newStorage() const override;

private:
    // The raw value of the normalised position x (fixed-size types only); false when the
    // type has no normalised form. fromMidi picks the inverted-range rule.
    bool normalisedToRaw(float x, bool fromMidi, uint8_t (&raw)[4], int32_t& size) const;
};

using dsp_patch_parameter_text8 = dsp_patch_parameter<std::string, MetaData_filename8>;
using dsp_patch_parameter_text = dsp_patch_parameter<std::u16string, MetaData_filename>;
using dsp_patch_parameter_enum = dsp_patch_parameter<int32_t, MetaData_enum>;
using dsp_patch_parameter_float = dsp_patch_parameter<float, MetaData_ranged<float>>;
using dsp_patch_parameter_bool = dsp_patch_parameter<bool, MetaData_none>;
using dsp_patch_parameter_int = dsp_patch_parameter<int32_t, MetaData_int>;
using dsp_patch_parameter_blob = dsp_patch_parameter<MpBlob, MetaData_none>;
using dsp_patch_parameter_string = dsp_patch_parameter<std::u16string, MetaData_none>;

extern template class dsp_patch_parameter<std::string, MetaData_filename8>;
extern template class dsp_patch_parameter<std::u16string, MetaData_filename>;
extern template class dsp_patch_parameter<int32_t, MetaData_enum>;
extern template class dsp_patch_parameter<float, MetaData_ranged<float>>;
extern template class dsp_patch_parameter<bool, MetaData_none>;
extern template class dsp_patch_parameter<int32_t, MetaData_int>;
extern template class dsp_patch_parameter<MpBlob, MetaData_none>;
extern template class dsp_patch_parameter<std::u16string, MetaData_none>;

// ---- Type registry -------------------------------------------------------------------------

// Parameter classes by type number (19 text8, 20 wide text with a file extension, 21
// enumeration, 22 float, 23 bool, 24 int, 28 blob, 30 wide text). The built-in types are
// filed when the registry is first used. Lookups only read it; add is for start-up.
class ParameterTypeRegistry {
public:
    using Factory = dsp_patch_parameter_base* (*)();

    // False (nothing changes) when the number is taken.
    bool add(int32_t typeNumber, Factory factory);
    // A new parameter of that type, null for a number nothing registered.
    dsp_patch_parameter_base* create(int32_t typeNumber) const;
    bool has(int32_t typeNumber) const { return factories_.count(typeNumber) != 0; }

private:
    std::map<int32_t, Factory> factories_;
};

ParameterTypeRegistry& getParameterTypeRegistry();

// Files parameter class C under type number N.
template <class C, int32_t N> struct PersistanceRegister {
    static dsp_patch_parameter_base* create() { return new C(); }
    static bool add(ParameterTypeRegistry& registry) { return registry.add(N, &create); }
};
