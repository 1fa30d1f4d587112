// Reference counting for objects that hand out an SDK interface (iterators, files,
// observers): the object starts with one reference, its creator's, and the last release
// deletes it. Not atomic: each object is counted by one owner at a time.
#pragma once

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

private:
    int32_t refCount_ = 1;
};
