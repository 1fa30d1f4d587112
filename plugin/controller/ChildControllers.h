// Child controllers and parameter observers: the controller-side parts of module types
// (gmpi::IMpController) that the parameters document lists under "ChildControllers", the host
// each one gets (ControllerHost), the router that forwards every parameter change to the
// children of the parameter's module (ControllerManager, always the controller's first GUI
// client), and the small observers through which the controller tells code that is not a
// widget of a change: ParameterAttachment (a callback bound to one handle) and
// LegacyObserverAdapter (a child controller seen as an observer for one call).
//
// Message thread only.
#pragma once

#include "plugin/controller/GuiClient.h"
#include "sdk/ControllerModule.h"
#include "sdk/RawView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

class MpController;

// The host of one child controller: its module's handle and the way back to the controller.
// Owned by the router's list; not reference counted (addRef and release answer 1). Holds one
// reference to its child, released when the host goes.
class ControllerHost final : public gmpi::IMpControllerHost {
public:
    ControllerHost(gmpi::IMpController* child, int32_t moduleHandle, MpController* controller);
    ~ControllerHost();
    ControllerHost(const ControllerHost&) = delete;
    ControllerHost& operator=(const ControllerHost&) = delete;

    // IMpControllerHost or IMpUnknown: this object, no reference added.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t getHandle(int32_t* returnValue) override;
    // An editor write of the field (the controller's setParameterFieldFromGui); 0.
    int32_t setParameter(int32_t parameterHandle, int32_t field, int32_t voice, const void* data,
                         int32_t size) override;
    // The field of every voice goes to the child's own onParameterUpdate; 0.
    int32_t requestInitialValues(int32_t parameterHandle, int32_t field) override;
    int32_t handleForModuleParameter(int32_t moduleHandle, int32_t parameterId) override;
    int32_t moduleParameterForHandle(int32_t parameterHandle, int32_t* returnModuleHandle,
                                     int32_t* returnParameterId) override;
    int32_t reserved1() override { return gmpi::MP_OK; }
    // A new iterator that lists nothing; the caller owns its one reference.
    int32_t createControllerIterator(gmpi::IMpControllerIterator** returnIterator) override;
    int32_t reserved2() override { return gmpi::MP_FAIL; }

    gmpi::IMpController* child() const { return child_; }
    int32_t moduleHandle() const { return moduleHandle_; }

private:
    gmpi::IMpController* child_;
    int32_t moduleHandle_;
    MpController* controller_;
};

// An iterator over no controllers: reference counted, deleted at its last release.
class ControllerIterator final : public gmpi::IMpControllerIterator {
public:
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override;
    int32_t getCount(int32_t*) override { return gmpi::MP_OK; }
    int32_t first() override { return gmpi::MP_OK; }
    int32_t next() override { return gmpi::MP_OK; }
    int32_t getController(gmpi::IMpUnknown**) override { return gmpi::MP_OK; }

private:
    ~ControllerIterator() = default;
    int32_t refCount_ = 1;
};

// The router: a member of the controller, registered as its first GUI client. Every change of
// a parameter reaches, in list order, the child controllers created for that parameter's
// module. Not reference counted (addRef and release answer 1).
class ControllerManager final : public gmpi::api::IParameterObserver {
public:
    explicit ControllerManager(MpController* controller) : controller_(controller) {}
    ControllerManager(const ControllerManager&) = delete;
    ControllerManager& operator=(const ControllerManager&) = delete;

    // IParameterObserver or IUnknown: this object.
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, int32_t size,
                              const void* data) override;

    // Creates the child controllers listed by a "ChildControllers" element (null: none), in
    // order; a type the registry lacks, without a controller-side factory or whose object is
    // no IMpController is skipped.
    void createChildControllers(const tinyxml2::XMLElement* childControllers);
    // The child of the first entry with that module handle, or null.
    gmpi::IMpController* findChild(int32_t moduleHandle) const;
    const std::vector<std::unique_ptr<ControllerHost>>& childControllers() const { return childControllers_; }
    // Destroys every host, which releases its child (the controller's destructor).
    void clear();

private:
    std::vector<std::unique_ptr<ControllerHost>> childControllers_;
    MpController* controller_;
};

// A child controller seen as an observer, for one sendInitialValuesToGui call: forwards to the
// child's onParameterUpdate. Lives on the caller's stack; never answers an interface query.
class LegacyObserverAdapter final : public gmpi::api::IParameterObserver {
public:
    explicit LegacyObserverAdapter(gmpi::IMpController* target) : target_(target) {}
    int32_t queryInterface(const gmpi::MpGuid&, void** returnInterface) override;
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, int32_t size,
                              const void* data) override;

private:
    gmpi::IMpController* target_;
};

// A callback bound to one handle, told of every field change of it. Reference counted: one
// reference at creation, deleted at the last release.
class ParameterAttachment final : public gmpi::api::IParameterObserver {
public:
    using Callback = std::function<void(int32_t handle, gmpi::Field field, int32_t voice, RawView value)>;
    explicit ParameterAttachment(Callback callback) : callback_(std::move(callback)) {}

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override { return ++refCount_; }
    int32_t release() override;
    int32_t onParameterUpdate(int32_t handle, int32_t field, int32_t voice, int32_t size,
                              const void* data) override;

private:
    ~ParameterAttachment() = default;
    Callback callback_;
    int32_t refCount_ = 1;
};
