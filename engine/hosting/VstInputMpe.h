// The MPE stage of "VST Input": host MIDI 2.0 channel-voice packets whose channels form MPE
// zones are folded into per-note messages on channel 0 of group 0 (one note slot per sounding
// note, per-note pitch bend, timbre and pressure following their channel), while master
// channels and channels outside every zone pass unchanged. Zones start empty, so everything
// passes until the host configures one (registered controller 6 on channel 0 or 15) or the MPE
// mode asks for the lower zone.
//
// Audio thread only; nothing here allocates.
#pragma once
#include "sdk/Midi2MpeConverter.h"
#include "sdk/Midi2Packets.h"

#include <cstdint>

class MpeZoneConverter {
public:
    struct Zone {
        int32_t master = -1; // -1: no master channel
        int32_t members = 0;
    };

    // Audio thread: one whole packet; every packet it produces goes to out. Packets other
    // than 64-bit channel-voice ones produce nothing.
    void convert(const uint8_t* packet, int32_t size, const gmpi::midi::MessageSink& out);
    // 1: MPE off (no lower zone); 2: the lower zone on master channel 0 with 15 members and
    // no upper zone; other modes change nothing.
    void setMode(int32_t mode);

    const Zone& lowerZone() const { return lower_; }
    const Zone& upperZone() const { return upper_; }
    const gmpi::midi_2_0::NoteMapper& noteMapper() const { return mapper_; }

private:
    bool isMaster(int channel) const { return channel == lower_.master || channel == upper_.master; }
    bool isMember(int channel) const;
    void configureZone(int channel, uint32_t data);
    void foldMember(int channel, const uint8_t* packet, const gmpi::midi::MessageSink& out);

    gmpi::midi_2_0::NoteMapper mapper_;
    gmpi::midi_2_0::MpeChannelExpression expression_;
    Zone lower_;
    Zone upper_;
};
