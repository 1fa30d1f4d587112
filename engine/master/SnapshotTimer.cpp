/*
 * Counts samples from zero at open and raises the master's snapshot request in the span where the
 * count reaches its time stamp.
 */
#include "engine/master/SnapshotTimer.h"

#include "engine/master/KvAudioMaster.h"
#include "sdk/ModuleFactory.h"

#include <new>

namespace {
ug_base* createSnapshotTimer() {
    return new (std::nothrow) SnapshotTimer();
}
} // namespace

int SnapshotTimer::open() {
    ug_base::open();
    KvAudioMaster* master = getKvAudioMaster();
    timeStamp_ = master ? master->snapshotTimeStamp() : -1;
    counter_ = 0;
    setSubProcess(&SnapshotTimer::checkTime);
    return 0;
}

void SnapshotTimer::checkTime(int, int sampleFrames) {
    // The range excludes its end, so one span matches: stamp 100 with spans of 64 falls in the
    // second. A stamp of -1 never matches.
    if (timeStamp_ >= counter_ && timeStamp_ < counter_ + sampleFrames)
        if (KvAudioMaster* master = getKvAudioMaster())
            master->raiseSnapshotRequest();
    counter_ += sampleFrames;
}

void registerSnapshotTimer() {
    registerNamedLegacyModule(u"KV Snapshot Timer", u"Snapshot Timer", u"Debug", nullptr, &createSnapshotTimer, 0);
}
