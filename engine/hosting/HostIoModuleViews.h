// The views through which the audio master reaches the host input and output modules of a
// graph ("VST Input", "VST Output"). Audio thread only.
#pragma once
#include <cstdint>

struct MidiOutRing;

class ISpecialIoModule {
public:
    virtual ~ISpecialIoModule() = default;
};

class ISpecialIoModuleAudio : public ISpecialIoModule {};

class ISpecialIoModuleAudioIn : public ISpecialIoModuleAudio {
public:
    virtual void setIoBuffers(const float* const* buffers, int32_t count) = 0;
    // MIDI 2.0 packet at engine time.
    virtual void midiIn(int64_t time, const uint8_t* data, int32_t size) = 0;
    virtual void setInputSilent(int32_t channel, bool silent) = 0;
    virtual int32_t getChannelCount() = 0;
    virtual bool hasMidiConnections() = 0;
    virtual void setMpeMode(int32_t mode) = 0;
};

class ISpecialIoModuleAudioOut : public ISpecialIoModuleAudio {
public:
    virtual void setIoBuffers(float* const* buffers, int32_t count) = 0;
    virtual int32_t getChannelCount() = 0;
    virtual bool hasMidiConnections() = 0;
    virtual MidiOutRing* getMidiOutRing() = 0;
    virtual void startFade(bool fadeOut) = 0;
    virtual uint64_t getSilenceFlags(int32_t firstChannel, int32_t count) = 0;
    virtual int32_t getLatency() = 0;
};
