// Reference counting for objects that hand out an SDK interface (iterators, files,
// observers): the object starts with one reference, its creator's, and the last release
// deletes it. Not atomic: each object is counted by one owner at a time.
#pragma once

#include "sdk/mp_api.h"

#include <cstdint>

// Implements Interface's addRef and release.
template <class Interface> class RefCounted : public Interface {
public:
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override {
        const int32_t count = --refCount_;
        if (count == 0)
            delete this;
        return count;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

    // The queryInterface of an object whose one view is Interface: for ownIid or IMpUnknown
    // it sets *returnInterface to that view with one added reference and answers MP_OK;
    // anything else gives null and MP_NOSUPPORT.
    int32_t answerOwnInterface(const gmpi::MpGuid& iid, const gmpi::MpGuid& ownIid, void** returnInterface) {
        if (returnInterface == nullptr)
            return gmpi::MP_NOSUPPORT;
        *returnInterface = nullptr;
        if (!gmpi::sameGuid(iid, ownIid) && !gmpi::sameGuid(iid, gmpi::MP_IID_UNKNOWN))
            return gmpi::MP_NOSUPPORT;
        *returnInterface = static_cast<Interface*>(this);
        addRef();
        return gmpi::MP_OK;
    }

private:
    int32_t refCount_ = 1;
};
