// Converters between blobs (copied values) and shared blob objects (blob2 addresses), and the
// blob size reader.
#pragma once

#include "sdk/SharedObjectPins.h"
#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <memory>
#include <vector>

// "KV BlobToBlob2": pin 0 blob in, pin 1 blob2 out. Each new blob is copied into a view of
// its pool that nobody else holds (a new view when all are held) and the view's address is
// sent, every time.
class BlobToObject : public MpBase2 {
public:
    BlobToObject();
    // Graph-building thread: makes the first views, so that a steady flow with one holder
    // downstream never makes a view on the audio thread.
    int32_t open() override;
    // Audio thread (may make a view, or grow one's copy, when the pool runs short).
    void onSetPins() override;

    const std::vector<std::unique_ptr<SharedBlobView>>& getPool() const { return pool_; }

private:
    SharedBlobView* freeView();

    BlobInPin in_;
    ObjectOutPin out_;
    std::vector<std::unique_ptr<SharedBlobView>> pool_;
};

// "KV Blob2ToBlob": pin 0 blob2 in, pin 1 blob out: a copy of the held object's bytes (an
// empty blob when it holds none), sent every time.
class ObjectToBlob : public MpBase2 {
public:
    ObjectToBlob();
    // Audio thread (the copy allocates only when it outgrows earlier ones).
    void onSetPins() override;

private:
    ObjectInPin in_;
    BlobOutPin out_;
};

// "KV BlobSize": pin 0 blob in, pin 1 int out: the blob's byte count, sent when it changes.
class BlobSize : public MpBase2 {
public:
    BlobSize();
    // Audio thread.
    void onSetPins() override;

private:
    BlobInPin in_;
    IntOutPin out_;
};
