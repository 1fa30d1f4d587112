// "KV Snapshot Timer": the unit the graph builder adds to the top container when snapshots
// are on (engine/master/SnapshotCapture.h). It watches the sample time and, in the span that
// holds the master's snapshot time stamp, raises the master's snapshot request, which the
// master serves at the start of the next host block. It never sleeps. Audio thread, except
// construction.
#pragma once

#include "engine/units/ug_base.h"

#include <cstdint>

class SnapshotTimer : public ug_base {
public:
    ug_base* clone(CloneMap&) override { return new SnapshotTimer(); }
    int open() override;
    // Audio thread.
    void checkTime(int bufferOffset, int sampleFrames);

    int64_t timeStamp() const { return timeStamp_; }

private:
    int64_t timeStamp_ = -1;
    int64_t counter_ = 0;
};

// Registers "KV Snapshot Timer" (name "Snapshot Timer", category "Debug").
void registerSnapshotTimer();
