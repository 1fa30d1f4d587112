// Shared blob objects and the pins that pass them (pin data type blob2): a blob handed from
// module to module of one engine without copying. On the wire a blob2 value is the 8-byte
// address of a gmpi::ISharedBlob; the objects live as long as the module that made them,
// that is, as long as the graph.
//
// Audio thread only (apart from construction): reference counts are plain integers.
#pragma once

#include "sdk/MpPin.h"
#include "sdk/PinDatatypes.h"
#include "sdk/mp_api.h"

#include <cstdint>
#include <vector>

namespace gmpi {

// {770D50E5-796D-4495-9C3E-6C21EBEA7F72}
inline constexpr MpGuid MP_IID_SHARED_BLOB = {
    0x770D50E5, 0x796D, 0x4495, {0x9C, 0x3E, 0x6C, 0x21, 0xEB, 0xEA, 0x7F, 0x72}};

// A blob that its maker keeps; holders add a reference while they keep its address.
class ISharedBlob : public IMpUnknown {
public:
    // The blob's bytes and their count; MP_OK.
    virtual int32_t read(const void** returnData, int64_t* returnSize) = 0;

protected:
    ~ISharedBlob() = default;
};

} // namespace gmpi

// A shared blob whose bytes its owner keeps elsewhere: readers see what data_ and size_ point
// at, and the reference count starts at 1 (the owner's). The last release does not free it; the
// owner does, when it goes.
class SharedBlobBase : public gmpi::ISharedBlob {
public:
    // ISharedBlob and the unknown interface answer this view (one reference added).
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override { return --refCount_; }
    int32_t read(const void** returnData, int64_t* returnSize) override;
    int32_t getRefCount() const { return refCount_; }

protected:
    SharedBlobBase() = default;
    ~SharedBlobBase() = default;

    const void* data_ = nullptr;
    int64_t size_ = 0;
    int32_t refCount_ = 1;
};

// A shared blob that a pool owns, with its own copy of the bytes.
class SharedBlobView final : public SharedBlobBase {
public:
    SharedBlobView() = default;
    SharedBlobView(const SharedBlobView&) = delete;
    SharedBlobView& operator=(const SharedBlobView&) = delete;
    ~SharedBlobView() = default;

    // Copies size bytes into the view's own storage and, unless someone else holds the view,
    // points readers at the copy. Allocates only when the copy outgrows earlier ones.
    void assign(const void* bytes, int64_t size);

private:
    std::vector<uint8_t> bytes_;
};

class ObjectPinBase : public MpPinBase {
public:
    int getDatatype() const override { return DT_BLOB2; }
    gmpi::ISharedBlob* getValue() const { return object_; }

protected:
    gmpi::ISharedBlob* object_ = nullptr;
};

// Keeps the address of the last shared blob it received (null for a value shorter than an
// address) and holds one reference to it while it does. The reference is not given back when
// the pin goes: the object may already have gone with its maker.
class ObjectInPin : public ObjectPinBase {
public:
    int getDirection() const override { return MP_IN; }
    void preProcessEvent(const gmpi::MpEvent* event) override;
    void postProcessEvent(const gmpi::MpEvent* event) override;
    bool isUpdated() const { return updated_; }

private:
    bool updated_ = false;
};

// Sends the address of a shared blob. It sends nothing when the graph starts.
class ObjectOutPin : public ObjectPinBase {
public:
    int getDirection() const override { return MP_OUT; }
    // Stores object and sends its address at blockPosition (-1: the module's position),
    // whether it changed or not. Audio thread.
    void send(gmpi::ISharedBlob* object, int32_t blockPosition = -1);
};
