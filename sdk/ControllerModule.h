// Controller-side module parts: the interfaces between the controller and the part of a
// module type that runs beside it (a child controller), and GmpiSdk::Controller, the base such
// parts are written on.
//
// The controller creates a child controller from its module type's controller-side factory
// (sub-type 4), gives it a host (IMpControllerHost) that knows the module's handle, hands it
// the pin defaults of its entry in the parameters document and then tells it of every field
// change of its module's parameters. Message thread only: every call in either direction.
#pragma once

#include "sdk/RefCounted.h"
#include "sdk/mp_api.h"

#include <cstdint>

namespace gmpi {

// {2FE42141-0F86-4582-AC4F-04386BD792DE}
inline constexpr MpGuid MP_IID_CONTROLLER = {
    0x2FE42141, 0x0F86, 0x4582, {0xAC, 0x4F, 0x04, 0x38, 0x6B, 0xD7, 0x92, 0xDE}};
// {8BB0B474-D162-4A21-91A4-0AD2C8600EB2}
inline constexpr MpGuid MP_IID_CONTROLLER_HOST = {
    0x8BB0B474, 0xD162, 0x4A21, {0x91, 0xA4, 0x0A, 0xD2, 0xC8, 0x60, 0x0E, 0xB2}};

// {FA03B47C-1C42-437E-AA4D-8F3AEEFC6BC3}
inline constexpr MpGuid MP_IID_CONTROLLER_ITERATOR = {
    0xFA03B47C, 0x1C42, 0x437E, {0xAA, 0x4D, 0x8F, 0x3A, 0xEE, 0xFC, 0x6B, 0xC3}};

// Walks the child controllers of the same module type. The controller's iterator lists none.
class IMpControllerIterator : public IMpUnknown {
public:
    virtual int32_t getCount(int32_t* returnCount) = 0;
    virtual int32_t first() = 0;
    virtual int32_t next() = 0;
    virtual int32_t getController(IMpUnknown** returnController) = 0;

protected:
    ~IMpControllerIterator() = default;
};

// The controller as a child controller sees it.
class IMpControllerHost : public IMpUnknown {
public:
    // The module's handle.
    virtual int32_t getHandle(int32_t* returnValue) = 0;
    // Writes one field of a parameter as an editor write does (clients, engine and host are
    // told of a change).
    virtual int32_t setParameter(int32_t parameterHandle, int32_t field, int32_t voice, const void* data,
                                 int32_t size) = 0;
    // Has the field of every voice of the parameter sent to the child's onParameterUpdate.
    virtual int32_t requestInitialValues(int32_t parameterHandle, int32_t field) = 0;
    // The handle of the module's parameter (-1 when there is none).
    virtual int32_t handleForModuleParameter(int32_t moduleHandle, int32_t parameterId) = 0;
    virtual int32_t moduleParameterForHandle(int32_t parameterHandle, int32_t* returnModuleHandle,
                                             int32_t* returnParameterId) = 0;
    virtual int32_t reserved1() = 0;
    virtual int32_t createControllerIterator(IMpControllerIterator** returnIterator) = 0;
    virtual int32_t reserved2() = 0;

protected:
    ~IMpControllerHost() = default;
};

// A child controller.
class IMpController : public IMpUnknown {
public:
    // A field of one of the module's parameters changed (data before size).
    virtual int32_t onParameterUpdate(int32_t parameterHandle, int32_t field, int32_t voice, const void* data,
                                      int32_t size) = 0;
    // Keeps what it needs of the host; -2 when the host lacks IMpControllerHost.
    virtual int32_t setHost(IMpUnknown* host) = 0;
    virtual int32_t notify1() = 0;
    virtual int32_t notify2() = 0;
    // The default text (UTF-8) of pin pinIndex of data type pinType, from the document.
    virtual int32_t setPinDefault(int32_t pinType, int32_t pinIndex, const char* defaultValue) = 0;
    virtual int32_t notify3() = 0;
    virtual int32_t notify4() = 0;
    virtual int32_t notify5() = 0;

protected:
    ~IMpController() = default;
};

} // namespace gmpi

namespace GmpiSdk {

// Base of controller-side module parts: reference counted (one reference at creation),
// answers IMpController and IMpUnknown, keeps the controller host. Parts override what they
// react to; the rest answers 0.
class Controller : public RefCounted<gmpi::IMpController> {
public:
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override {
        return answerOwnInterface(iid, gmpi::MP_IID_CONTROLLER, returnInterface);
    }
    int32_t onParameterUpdate(int32_t, int32_t, int32_t, const void*, int32_t) override { return gmpi::MP_OK; }
    // Keeps the host's IMpControllerHost (without a reference: the host outlives its child).
    int32_t setHost(gmpi::IMpUnknown* host) override {
        host_ = nullptr;
        void* view = nullptr;
        if (!host || host->queryInterface(gmpi::MP_IID_CONTROLLER_HOST, &view) != gmpi::MP_OK || !view)
            return gmpi::MP_NOSUPPORT;
        host_ = static_cast<gmpi::IMpControllerHost*>(view);
        host_->release(); // the view's reference; the host owns this object
        return gmpi::MP_OK;
    }
    int32_t notify1() override { return gmpi::MP_OK; }
    int32_t notify2() override { return gmpi::MP_OK; }
    int32_t setPinDefault(int32_t, int32_t, const char*) override { return gmpi::MP_OK; }
    int32_t notify3() override { return gmpi::MP_OK; }
    int32_t notify4() override { return gmpi::MP_OK; }
    int32_t notify5() override { return gmpi::MP_OK; }

    gmpi::IMpControllerHost* getHost() const { return host_; }

protected:
    Controller() = default;
    ~Controller() override = default;

private:
    gmpi::IMpControllerHost* host_ = nullptr;
};

} // namespace GmpiSdk
