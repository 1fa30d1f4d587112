/*
 * Turns the parameters document's child entries into live controller objects and carries parameter
 * traffic between them and the main controller. Changes come down through the manager, which
 * resolves a parameter handle to its module and tells the children hosted under that module's
 * handle. Children go up through their host, which forwards writes and lookups to the controller
 * and returns requested values through a short-lived adapter. Observers receive the size before
 * the data while children take the data first, so forwarding swaps the two. Children get updates
 * only after createChildControllers has filled the list, and clear drops the hosts' references.
 */
#include "plugin/controller/ChildControllers.h"

#include "plugin/controller/MpController.h"
#include "plugin/presets/PresetXml.h"
#include "sdk/ModuleFactory.h"
#include "sdk/ModuleInfo.h"
#include "sdk/StringUtils.h"

#include <tinyxml2.h>

namespace {

// The object itself for either id, with or without an added reference.
template <class Self>
int32_t answerEither(Self* self, const gmpi::MpGuid& iid, const gmpi::MpGuid& own, void** returnInterface,
                     bool addReference) {
    // With nowhere to put an answer the query is refused, even for a matching id.
    if (!returnInterface)
        return gmpi::MP_NOSUPPORT;
    // A mismatch also nulls the output, so a caller that ignores the result code does not go on
    // with a stale pointer.
    if (!gmpi::sameGuid(iid, own) && !gmpi::sameGuid(iid, gmpi::MP_IID_UNKNOWN)) {
        *returnInterface = nullptr;
        return gmpi::MP_NOSUPPORT;
    }
    *returnInterface = self;
    // The caller must release what it gets when this is true; ControllerHost passes false because
    // its lifetime belongs to the manager's list.
    if (addReference)
        self->addRef();
    return gmpi::MP_OK;
}

} // namespace

// ---- ControllerHost --------------------------------------------------------------------------

ControllerHost::ControllerHost(gmpi::IMpController* child, int32_t moduleHandle, MpController* controller)
    : child_(child), moduleHandle_(moduleHandle), controller_(controller) {
    // The host takes a reference of its own, so whoever created the child can release theirs once
    // the host exists.
    if (child_)
        child_->addRef();
}

ControllerHost::~ControllerHost() {
    if (child_)
        child_->release();
}

int32_t ControllerHost::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    // The cast makes Self the interface type, so the address stored in the void pointer is that of
    // the interface the caller will cast back to.
    return answerEither(static_cast<gmpi::IMpControllerHost*>(this), iid, gmpi::MP_IID_CONTROLLER_HOST,
                        returnInterface, false);
}

int32_t ControllerHost::getHandle(int32_t* returnValue) {
    if (returnValue)
        *returnValue = moduleHandle_;
    return gmpi::MP_OK;
}

int32_t ControllerHost::setParameter(int32_t parameterHandle, int32_t field, int32_t voice, const void* data,
                                     int32_t size) {
    // A negative size becomes an empty view. The answer is MP_OK whatever the controller makes of
    // the write.
    controller_->setParameterFieldFromGui(RawView{data, size < 0 ? 0 : size}, parameterHandle, field, voice);
    return gmpi::MP_OK;
}

int32_t ControllerHost::requestInitialValues(int32_t parameterHandle, int32_t field) {
    // The adapter can live on the stack because the controller calls the observer at once and it
    // is never registered as a client.
    LegacyObserverAdapter adapter(child_);
    controller_->sendInitialValuesToGui(&adapter, parameterHandle, field);
    return gmpi::MP_OK;
}

int32_t ControllerHost::handleForModuleParameter(int32_t moduleHandle, int32_t parameterId) {
    return controller_->handleForModuleParameter(moduleHandle, parameterId);
}

int32_t ControllerHost::moduleParameterForHandle(int32_t parameterHandle, int32_t* returnModuleHandle,
                                                 int32_t* returnParameterId) {
    return controller_->moduleParameterForHandle(parameterHandle, returnModuleHandle, returnParameterId);
}

int32_t ControllerHost::createControllerIterator(gmpi::IMpControllerIterator** returnIterator) {
    // The iterator starts with a count of 1, which passes to the caller without a further addRef.
    if (returnIterator)
        *returnIterator = new ControllerIterator();
    return gmpi::MP_OK;
}

// ---- ControllerIterator ----------------------------------------------------------------------

int32_t ControllerIterator::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    return answerEither(static_cast<gmpi::IMpControllerIterator*>(this), iid, gmpi::MP_IID_CONTROLLER_ITERATOR,
                        returnInterface, true);
}

int32_t ControllerIterator::release() {
    // The count is kept in a local because the member no longer exists after the delete.
    const int32_t count = --refCount_;
    if (count == 0)
        delete this;
    return count;
}

// ---- ControllerManager -----------------------------------------------------------------------

int32_t ControllerManager::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    return answerEither(static_cast<gmpi::api::IParameterObserver*>(this), iid, gmpi::api::IParameterObserverId,
                        returnInterface, true);
}

int32_t ControllerManager::onParameterUpdate(int32_t handle, int32_t field, int32_t voice, int32_t size,
                                             const void* data) {
    // Spares the handle lookup on every parameter change when there are no children.
    if (childControllers_.empty())
        return gmpi::MP_OK;
    // Starting at -1 means that a lookup which leaves it untouched matches no child, as long as no
    // entry carries the handle -1.
    int32_t moduleHandle = -1;
    int32_t parameterId = 0;
    controller_->moduleParameterForHandle(handle, &moduleHandle, &parameterId);
    // By index: a child may write a parameter (and so come back here) while it is told.
    for (std::size_t i = 0; i < childControllers_.size(); ++i) {
        // Hosts are held by pointer, so this reference stays good if the vector grows during the
        // call. Every child with the module's handle is told, not just the first.
        const ControllerHost& host = *childControllers_[i];
        if (host.moduleHandle() == moduleHandle)
            host.child()->onParameterUpdate(handle, field, voice, data, size);
    }
    return gmpi::MP_OK;
}

void ControllerManager::createChildControllers(const tinyxml2::XMLElement* childControllers) {
    if (!childControllers)
        return;
    // A skipped entry does not stop the ones after it; elements with other names are passed over.
    for (const tinyxml2::XMLElement* element = childControllers->FirstChildElement("ChildController"); element;
         element = element->NextSiblingElement("ChildController")) {
        const std::u16string type = utf8ToWide(nullToEmpty(element->Attribute("Type")));
        Module_Info* info = ModuleFactory::instance().getModuleInfo(type);
        if (!info)
            continue;
        gmpi::IMpUnknown* created = info->createInstance(moduleSubTypeController);
        if (!created)
            continue;
        void* view = nullptr;
        // The creation reference has to be given back on this path too, or the rejected object
        // would leak.
        if (created->queryInterface(gmpi::MP_IID_CONTROLLER, &view) != gmpi::MP_OK || !view) {
            created->release();
            continue;
        }
        auto* child = static_cast<gmpi::IMpController*>(view);

        const int32_t moduleHandle = intAttribute(element, "Handle", 0);
        // The host is listed before the child hears of it, so a child that calls back from setHost
        // can already be found by its module handle.
        childControllers_.push_back(std::make_unique<ControllerHost>(child, moduleHandle, controller_));
        ControllerHost* host = childControllers_.back().get();
        // Comes before the pin defaults, so the child has its host when they arrive. The pointer
        // stays valid as later entries are added, since the vector moves only the owning pointers.
        child->setHost(host);

        if (const tinyxml2::XMLElement* pins = element->FirstChildElement("Pins")) {
            int32_t index = -1;
            for (const tinyxml2::XMLElement* pin = pins->FirstChildElement(); pin; pin = pin->NextSiblingElement()) {
                // An explicit idx also restarts the numbering: three pins with no idx, idx 5 and
                // no idx get 0, 5 and 6.
                index = pin->Attribute("idx") ? intAttribute(pin, "idx", 0) : index + 1;
                const int32_t pinType = intAttribute(pin, "type", 0);
                child->setPinDefault(pinType, index, nullToEmpty(pin->Attribute("default")));
            }
        }
        // The creation's and the query's references; the host keeps its own.
        child->release();
        created->release();
    }
}

// No reference is added, so the pointer may be used only while its host stays in the list. With
// duplicate handles the earliest entry wins.
gmpi::IMpController* ControllerManager::findChild(int32_t moduleHandle) const {
    for (const auto& host : childControllers_) {
        if (host->moduleHandle() == moduleHandle)
            return host->child();
    }
    return nullptr;
}

void ControllerManager::clear() {
    // Moved out first: a child going away cannot reach a half-emptied list.
    auto hosts = std::move(childControllers_);
    childControllers_.clear();
    // The hosts are destroyed here, while findChild and onParameterUpdate already see an empty
    // list.
    hosts.clear();
}

// ---- LegacyObserverAdapter -------------------------------------------------------------------

int32_t LegacyObserverAdapter::queryInterface(const gmpi::MpGuid&, void** returnInterface) {
    // Every id is refused, so a callee cannot obtain a pointer by query that would outlive the
    // stack object.
    if (returnInterface)
        *returnInterface = nullptr;
    return gmpi::MP_NOSUPPORT;
}

int32_t LegacyObserverAdapter::onParameterUpdate(int32_t handle, int32_t field, int32_t voice, int32_t size,
                                                 const void* data) {
    if (target_)
        target_->onParameterUpdate(handle, field, voice, data, size);
    return gmpi::MP_OK;
}

// ---- ParameterAttachment ---------------------------------------------------------------------

int32_t ParameterAttachment::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    return answerEither(static_cast<gmpi::api::IParameterObserver*>(this), iid, gmpi::api::IParameterObserverId,
                        returnInterface, true);
}

int32_t ParameterAttachment::release() {
    // The creator's own reference counts here as well, so an attachment that nobody else holds
    // goes at the creator's release.
    const int32_t count = --refCount_;
    if (count == 0)
        delete this;
    return count;
}

int32_t ParameterAttachment::onParameterUpdate(int32_t handle, int32_t field, int32_t voice, int32_t size,
                                               const void* data) {
    // The handle is passed on without being compared, and an empty callback makes the update a
    // no-op. The view is valid only during the callback.
    if (callback_)
        callback_(handle, static_cast<gmpi::Field>(field), voice, RawView{data, size < 0 ? 0 : size});
    return gmpi::MP_OK;
}
