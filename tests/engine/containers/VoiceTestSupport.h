// Synthetic polyphonic patches for the voice tests: a voice-source probe that records the
// per-voice host-control values each voice copy receives (into one log shared by all copies,
// reserved up front so recording allocates nothing) and sounds a constant while its gate is
// open, and patches that put it, or "Midi to CV", in a polyphonic container whose voices meet
// in a "Voice Combiner" on the way to the host output.
#pragma once
#include "engine/containers/ug_container.h"
#include "engine/hosting/ug_plugin3.h"
#include "engine/ugens/ug_midi_to_cv.h"
#include "engine/ugens/ug_voice.h"
#include "tests/engine/ContainerTestSupport.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace voicetest {

using containertest::Engine;
using enginetest::line;
using enginetest::module;

struct VoiceRecord {
    int64_t time;
    int32_t voice;
    int32_t pin;
    float value;
};

inline std::vector<VoiceRecord>& voiceLog() {
    static std::vector<VoiceRecord> log = [] {
        std::vector<VoiceRecord> v;
        v.reserve(1 << 16);
        return v;
    }();
    return log;
}

// "Test Voice Source": a cloned voice source with the voice host-control inputs; while
// Voice/Gate is above 0 it streams `level` on its audio output, else it is static at 0.
class VoiceSourceProbe : public ug_base {
public:
    enum Pin {
        kOut, kGate, kPitch, kActive, kTrigger, kVelocity, kVoiceId, kGlideStart, kSostenuto, kVoiceBender,
        kAftertouch, kBrightness, kVolume, kPan, kVelocityOff, kBender, kHold, kChannelPressure, kBenderRange,
        kCount
    };
    VoiceSourceProbe() { flags |= UGF_VOICE_SOURCE | UGF_CLONED_VOICES | UGF_POLYPHONIC; }
    ug_base* clone(CloneMap&) override { return new VoiceSourceProbe(); }
    void listPins(ug_pin_list& p) override {
        constexpr uint32_t host = PF_HOST_CONTROL | PF_POLYPHONIC;
        listPin(p, nullptr, u"Audio Out", DR_OUT, DT_AUDIO, u"", u"", 0, u"", &out);
        listPin(p, &gate, u"Voice/Gate", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &pitch, u"Voice/Pitch", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &active, u"Voice/Active", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &trigger, u"Voice/Trigger", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &velocity, u"Voice/VelocityKeyOn", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &voiceId, u"Voice/VirtualVoiceId", DR_IN, DT_INT, u"", u"", host, u"", nullptr);
        listPin(p, &glideStart, u"Voice/GlideStartPitch", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &sostenuto, u"SostenutoPedal", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &voiceBender, u"Voice/Bender", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &aftertouch, u"Voice/Aftertouch", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &brightness, u"Voice/Brightness", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &volume, u"Voice/Volume", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &pan, u"Voice/Pan", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &velocityOff, u"Voice/VelocityKeyOff", DR_IN, DT_FLOAT, u"", u"", host, u"", nullptr);
        listPin(p, &bender, u"Bender", DR_IN, DT_FLOAT, u"", u"", PF_HOST_CONTROL, u"", nullptr);
        listPin(p, &hold, u"HoldPedal", DR_IN, DT_FLOAT, u"", u"", PF_HOST_CONTROL, u"", nullptr);
        listPin(p, &channelPressure, u"Channel Pressure", DR_IN, DT_FLOAT, u"", u"", PF_HOST_CONTROL, u"", nullptr);
        listPin(p, &benderRange, u"BenderRange", DR_IN, DT_FLOAT, u"", u"", PF_HOST_CONTROL, u"", nullptr);
    }
    int open() override {
        ug_base::open();
        if (levelByVoice)
            level = 0.1f * static_cast<float>(voiceGroup);
        setSubProcess(&VoiceSourceProbe::silence);
        return 0;
    }
    void onPlugStateChange(int64_t time, UPlug* plug, int) override {
        auto& log = voiceLog();
        float v = 0.0f;
        if (plug->index == kVoiceId)
            v = static_cast<float>(voiceId);
        else if (plug->valuePtr && plug->dataType == DT_FLOAT)
            v = *plug->valueAs<float>();
        if (log.size() < log.capacity())
            log.push_back({time, voiceGroup, plug->index, v});
        if (plug->index == kGate) {
            const bool on = gate > 0.0f;
            if (on) {
                plugs[kOut]->setStreaming(time, ST_RUN);
                setSubProcess(&VoiceSourceProbe::sound);
            } else {
                plugs[kOut]->setStreaming(time, ST_ONE_OFF);
                setSubProcess(&VoiceSourceProbe::silence);
            }
        }
    }
    void sound(int start, int count) { std::fill(out + start, out + start + count, level); }
    void silence(int start, int count) { std::fill(out + start, out + start + count, 0.0f); }

    // Each voice copy sounds 0.1 x its voice number instead of 0.25.
    static inline bool levelByVoice = false;
    float* out = nullptr;
    float level = 0.25f;
    float gate = 0, pitch = 0, active = 0, trigger = 0, velocity = 0, glideStart = 0, sostenuto = 0,
          voiceBender = 0, aftertouch = 0, brightness = 0, volume = 0, pan = 0, velocityOff = 0, bender = 0,
          hold = 0, channelPressure = 0, benderRange = 0;
    int32_t voiceId = 0;
};

// "Test Legacy Voice Source": the same, asking for voice mutes in legacy mode.
class LegacyVoiceSourceProbe : public VoiceSourceProbe {
public:
    LegacyVoiceSourceProbe() { flags |= UGF_LEGACY_VOICE_MUTE; }
    ug_base* clone(CloneMap&) override { return new LegacyVoiceSourceProbe(); }
};

inline void registerVoiceTestModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        containertest::registerModules();
        installSdkModuleHosting(); // the voice mute and the poly-to-mono companion are SDK modules
        registerLegacyModule(u"Test Voice Source", 0, 0, nullptr, &containertest::createProbe<VoiceSourceProbe>,
                             MODULE_FLAG_OWN_PIN_LIST);
        registerLegacyModule(u"Test Legacy Voice Source", 0, 0, nullptr,
                             &containertest::createProbe<LegacyVoiceSourceProbe>, MODULE_FLAG_OWN_PIN_LIST);
    });
}

// A parameter of the patch manager bound to a host control (an int or float value).
inline std::string hostControlParameter(int handle, int hostControl, int dataType, const std::string& value) {
    return containertest::parameterXml(dataType, handle, "HostControl=\"" + std::to_string(hostControl) + "\"",
                                       value);
}

// The patch container (handle 2) polyphonic, with a source (handle 10) whose audio output
// (pin sourcePin) goes through a "Voice Combiner" (11) to both host outputs. Polyphony and
// reserve come from host-control parameters; mode is the VoiceAllocationMode (empty: none).
inline std::string voicePatch(const std::string& sourceType, int sourcePin, int polyphony, int reserve,
                              const std::string& mode, const std::string& extraModules = "",
                              const std::string& extraLines = "", const std::string& joinType = "Voice Combiner",
                              int joinPin = 1, const std::string& sourceElement = "") {
    std::string parameters = hostControlParameter(100, 21, 24, std::to_string(polyphony)) +
                             hostControlParameter(101, 22, 24, std::to_string(reserve));
    if (!mode.empty())
        parameters += hostControlParameter(102, 14, 24, mode);
    const std::string source = sourceElement.empty() ? module(sourceType, 10) : sourceElement;
    std::string patch = enginetest::stereoPatch(parameters, source + module(joinType, 11) + extraModules,
                                                line(10, sourcePin, 11, joinPin) + line(11, 0, 3, 2) +
                                                    line(11, 0, 3, 3) + extraLines);
    // The patch container is the polyphonic one.
    const std::string marker = R"(Id="2" ExpandInline="0")";
    patch.replace(patch.find(marker), marker.size(), R"(Id="2" ExpandInline="0" Polyphonic="1")");
    return patch;
}

struct VoiceEngine : Engine {
    explicit VoiceEngine(float rate = 48000.0f, int blockSize = 64) : Engine(rate, blockSize) {
        registerVoiceTestModules();
        voiceLog().clear();
    }
    ug_container* voices() { return unit<ug_container>(2); }
    // The MIDI 1.0 or 2.0 bytes into the voice allocation at time.
    void midi(int64_t time, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> b(bytes);
        voices()->routeMidi(nullptr, time, b.data(), static_cast<int32_t>(b.size()));
    }
    // The values a pin of the probes received, per voice, in order.
    std::vector<VoiceRecord> received(int pin, int voice = -1) const {
        std::vector<VoiceRecord> out;
        for (const auto& r : voiceLog())
            if (r.pin == pin && (voice < 0 || r.voice == voice))
                out.push_back(r);
        return out;
    }
    float lastValue(int pin, int voice, float fallback = -99.0f) const {
        float v = fallback;
        for (const auto& r : voiceLog())
            if (r.pin == pin && r.voice == voice)
                v = r.value;
        return v;
    }
};

// A built and opened voice patch of "Test Voice Source" copies, with note helpers.
struct VoiceFixture {
    VoiceEngine e;
    explicit VoiceFixture(int polyphony = 4, int reserve = 2, const std::string& mode = "0",
                          const std::string& extraParameters = "", const std::string& sourceType = "Test Voice Source",
                          const std::string& joinType = "Voice Combiner", int joinPin = 1) {
        std::string patch = voicePatch(sourceType, VoiceSourceProbe::kOut, polyphony, reserve, mode, "", "",
                                       joinType, joinPin);
        if (!extraParameters.empty()) {
            const std::string at = "</Parameters>";
            patch.insert(patch.find(at), extraParameters);
        }
        built = e.build(patch);
        e.open();
        e.run(64);
        voiceLog().clear(); // the start values of the first block
    }
    ug_container* c() { return e.voices(); }
    void on(int note, int velocity = 100) {
        e.midi(e.clock, {0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)});
    }
    void off(int note) { e.midi(e.clock, {0x80, static_cast<uint8_t>(note), 0}); }
    void cc(int controller, int value) {
        e.midi(e.clock, {0xB0, static_cast<uint8_t>(controller), static_cast<uint8_t>(value)});
    }
    void blocks(int n) {
        for (int i = 0; i < n; ++i)
            last = e.run(64);
    }
    std::vector<std::vector<float>> last;
    int voiceOf(int note) {
        for (int i = 1; i < c()->voiceCount(); ++i)
            if (c()->voice(i)->note == note && c()->voice(i)->state == Voice::kPlaying)
                return i;
        return -1;
    }
    static float pitchOfKey(float key) { return (key - 69.0f) / 12.0f + 5.0f; }
    bool built = false;
};

} // namespace voicetest
