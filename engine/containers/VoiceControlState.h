// The voice-control record a patch automator hands to its patch manager with every MIDI
// message: the tuning of each MIDI key (1/16384 semitone; key n starts at n x 16384) and the
// container whose parameters a tuning change reaches. Audio thread.
#pragma once
#include <array>
#include <cstdint>

class ug_container;

struct VoiceControlState {
    VoiceControlState();
    virtual ~VoiceControlState() = default;

    // A key's tuning changed: its Voice/Pitch parameters follow (code 0x13000000 | key).
    virtual void tuningChanged(int64_t time, int32_t key, int32_t tuning);

    std::array<int32_t, 128> tuning{};
    ug_container* container = nullptr;
};
