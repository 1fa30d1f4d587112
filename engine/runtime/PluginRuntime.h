// The engine runtime as the plug-in processor drives it, and the services the processor
// offers the runtime in return. The processor owns one runtime per plug-in instance: it
// prepares it, hands it presets, asks it for the latency, and on the audio thread passes it
// the host transport, MIDI, changed host parameters and the block's audio.
//
// Threads: prepare, getLatency and queuePreset on host threads (never the audio thread; the
// runtime serialises them with its own mutex); setTimeInfo, sendMidiFromHost,
// setHostParameter and process on the audio thread only, where they take no lock, allocate
// nothing and never wait. Framework-free.
#pragma once

#include "engine/master/EngineTimeInfo.h"
#include "sdk/RawView.h"

#include <cstdint>
#include <functional>
#include <memory>

struct DawPreset;
class IProcessorMessageQues;

// What the runtime reports back to the processor.
class IShellServices {
public:
    virtual ~IShellServices() = default;
    // Two notifications the processor accepts and ignores.
    virtual void hostCallNotification(std::int32_t, std::int32_t, std::int32_t) {}
    virtual void reservedNotification() {}
    // Audio thread: the engine changed a parameter field; the processor records it for the
    // host state. Takes no lock, allocates nothing.
    virtual void onDspParameterChanged(std::int32_t handle, std::int32_t field, RawView value,
                                       std::int32_t voice) = 0;
    virtual void enableIgnoreProgramChange() = 0;
    // The engine's latency in samples; the host is told when it changed.
    virtual void onLatencyChanged(std::int32_t samples) = 0;
};

class IPluginRuntime {
public:
    using PresetPtr = std::shared_ptr<const DawPreset>;

    virtual ~IPluginRuntime() = default;

    // Set-up, before the first prepare.
    virtual void setMessageQueues(IProcessorMessageQues* queues) = 0;
    // Called once whenever a newly built engine starts running (on the audio thread).
    virtual void setStartedCallback(std::function<void()> callback) = 0;

    // Builds and starts the engine for this rate and maximum block size; does nothing when an
    // engine already runs with the same settings (and real-time mode was not switched off).
    // Answers the previous state of the runtime.
    virtual std::int32_t prepare(IShellServices* services, double sampleRate, std::int32_t blockSize,
                                 bool realTime) = 0;
    virtual std::int32_t getLatency() = 0;
    // Hands a preset to the running engine (applied at the start of a coming block).
    virtual void queuePreset(const PresetPtr& preset) = 0;

    // Not the audio thread, and no process call during or after it: waits for a background
    // rebuild in progress, ends the background work for good and forgets the services and
    // message queues, so that nothing the runtime does afterwards (its destruction included)
    // reaches them. The owner calls it before it destroys what they point at.
    virtual void shutDown() {}

    // Not the audio thread: prints the host-transport warnings the engine raised since the last
    // call (the processor calls it from a message-thread timer); answers the lines printed.
    virtual int printPendingWarnings() { return 0; }

    // Audio thread: the host transport of the coming block.
    virtual void setTimeInfo(const EngineTimeInfo& info) = 0;
    // Audio thread: one MIDI 2.0 packet at a sample offset of the coming block.
    virtual void sendMidiFromHost(std::int32_t sampleOffset, const std::uint8_t* bytes,
                                  std::int32_t size) = 0;
    // Audio thread: a host parameter's normalised value by parameter handle.
    virtual void setHostParameter(std::int32_t sampleOffset, std::int32_t handle, float normalised,
                                  std::int32_t field) = 0;
    // Audio thread: one block, processed in place when inputs and outputs are the same
    // channels. Bit i of inputSilence marks input channel i as silent; outputSilence receives
    // the same for the outputs.
    virtual void process(std::int32_t count, const float* const* inputs, float* const* outputs,
                         std::int32_t inputCount, std::int32_t outputCount, std::uint64_t inputSilence,
                         std::uint64_t& outputSilence) = 0;
};

// The runtime a new processor gets.
std::unique_ptr<IPluginRuntime> createPluginRuntime();
