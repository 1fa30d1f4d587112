// The voice-control record a patch automator hands to its patch manager with every MIDI
// message: the tuning of each MIDI key (1/16384 semitone; key n starts at n x 16384) and the
// container whose parameters a tuning change reaches. Audio thread.
#pragma once
#include "engine/containers/VoiceList.h"

#include <array>
#include <cstdint>

class ug_container;

struct VoiceControlState : hasMidiTuning {
    VoiceControlState();

    // A key's tuning changed: its Voice/Pitch parameters follow (code 0x13000000 | key).
    void tuningChanged(int64_t time, int32_t key, int32_t tuning) override;

    ug_container* container = nullptr;
};
