// The controller's traffic: the IGuiHost2 operations, the fan-out of every change to the GUI
// clients, the 33 ms timer, the dispatch of messages from the processor and the messages the
// controller writes to the processor and to the state manager.
#include "plugin/controller/MpController.h"

#include "plugin/presets/PresetXml.h"
#include "sdk/BundleInfo.h"
#include "sdk/DebugTrace.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr std::string_view undoStepPrefix = "Changed parameter: ";

int32_t clampedSize(int64_t size) {
    return static_cast<int32_t>(std::clamp<int64_t>(size, 0, std::numeric_limits<int32_t>::max()));
}

// A field's bytes held for one fan-out: a client may write to the parameter meanwhile, which
// would move the storage a view points into.
std::string copyOf(RawView view) {
    if (!view.data || view.size <= 0)
        return {};
    return std::string(static_cast<const char*>(view.data), static_cast<std::size_t>(view.size));
}

} // namespace

// ---- Fan-out -------------------------------------------------------------------------------

template <class Call> void MpController::forEachObserver(int32_t handle, Call&& call) {
    ++notifyDepth_;
    // By index: a client may register another one while it is called.
    for (std::size_t i = 0; i < guiClients_.size(); ++i) {
        if (gmpi::api::IParameterObserver* client = guiClients_[i])
            call(client);
    }
    const auto it = perHandleObservers_.find(handle);
    if (it != perHandleObservers_.end() && it->second) {
        gmpi::api::IParameterObserver* observer = it->second;
        observer->addRef(); // it may be replaced while it is called
        call(observer);
        observer->release();
    }
    if (--notifyDepth_ == 0 && clientsHaveGaps_) {
        std::erase(guiClients_, nullptr);
        clientsHaveGaps_ = false;
    }
}

void MpController::notifyGuiClients(MpParameter* parameter, int32_t field, int32_t voice) {
    const int32_t handle = parameter->handle;
    const std::string bytes = copyOf(parameter->getFieldRaw(field, voice));
    forEachObserver(handle, [&](gmpi::api::IParameterObserver* observer) {
        observer->onParameterUpdate(handle, field, voice, clampedSize(static_cast<int64_t>(bytes.size())),
                                    bytes.data());
    });
}

void MpController::notifyValueChanged(MpParameter* parameter, int32_t voice) {
    const int32_t handle = parameter->handle;
    const std::string bytes = copyOf(parameter->getFieldRaw(gmpi::FieldValue, voice));
    const float normalised = parameter->getNormalised();
    forEachObserver(handle, [&](gmpi::api::IParameterObserver* observer) {
        observer->onParameterUpdate(handle, gmpi::FieldValue, voice,
                                    clampedSize(static_cast<int64_t>(bytes.size())), bytes.data());
        observer->onParameterUpdate(handle, gmpi::FieldNormalized, voice, sizeof normalised, &normalised);
    });
}

// ---- IGuiHost2 -----------------------------------------------------------------------------

int32_t MpController::addGuiClient(gmpi::api::IParameterObserver* observer) {
    guiClients_.push_back(observer);
    return 0;
}

int32_t MpController::removeGuiClient(gmpi::api::IParameterObserver* observer) {
    if (notifyDepth_ > 0) {
        // Inside a fan-out: leave a gap so that the walk stays in step.
        for (auto& client : guiClients_) {
            if (client == observer) {
                client = nullptr;
                clientsHaveGaps_ = true;
            }
        }
    } else {
        std::erase(guiClients_, observer);
    }
    return 0;
}

RawView MpController::getParameterField(int32_t handle, int32_t field) {
    MpParameter* parameter = findParameter(handle);
    return parameter ? parameter->getFieldRaw(field, 0) : RawView{};
}

void MpController::setParameterFieldFromGui(RawView value, int32_t handle, int32_t field, int32_t voice) {
    MpParameter* parameter = findParameter(handle);
    if (!parameter)
        return;

    if (field == gmpi::FieldMenuSelection) {
        if (!value.data || value.size < static_cast<int64_t>(sizeof(int32_t)))
            return;
        int32_t command;
        std::memcpy(&command, value.data, sizeof command);
        if (command == 1) {
            writeMidiLearnMessage(queueToProcessor_, handle, midiLearnStart);
        } else if (command == 2) {
            parameter->midiController = -1;
            notifyGuiClients(parameter, gmpi::FieldAutomation, 0);
            writeMidiLearnMessage(queueToProcessor_, handle, midiLearnForget);
        }
        return;
    }

    const bool changed = parameter->setFieldRaw(field, value.size, value.data, voice);
    if (changed)
        parameter->updateProcessor(field, voice);

    // One undo step per gesture: at the release of a grab, or for a change made outside a
    // grab and outside the window in which the engine itself moves the parameter.
    const bool grabReleased = field == gmpi::FieldGrab && value.data && value.size >= 1 &&
                              *static_cast<const unsigned char*>(value.data) == 0;
    const bool undoDue =
        parameter->persistent &&
        ((grabReleased) || (changed && (field == gmpi::FieldValue || field == gmpi::FieldNormalized) &&
                            !parameter->grabbed && parameter->dspActivityTicks <= 0));
    if (!undoDue)
        return;
    if (MpParameter* modified = findHostControlParameter(hostControlProgramModified)) {
        const char on = 1;
        modified->setFieldRaw(gmpi::FieldValue, 1, &on, 0);
    }
    addUndoStep(std::string(undoStepPrefix) + wideToUtf8(parameter->name));
}

void MpController::sendInitialValuesToGui(gmpi::api::IParameterObserver* observer, int32_t handle,
                                          int32_t field) {
    MpParameter* parameter = findParameter(handle);
    if (!parameter || !observer)
        return;
    const int32_t voices = parameter->getVoiceCount();
    for (int32_t voice = 0; voice < voices; ++voice) {
        const std::string bytes = copyOf(parameter->getFieldRaw(field, voice));
        observer->onParameterUpdate(handle, field, voice, clampedSize(static_cast<int64_t>(bytes.size())),
                                    bytes.data());
    }
}

int32_t MpController::sendModuleMessageToDsp(int32_t handle, int32_t messageId, int32_t size,
                                             const void* bytes) {
    return writeModuleMessage(queueToProcessor_, handle, messageId, size, bytes) ? 0 : -1;
}

int32_t MpController::handleForModuleParameter(int32_t moduleHandle, int32_t parameterId) {
    if (parameterId < 0) {
        const int32_t hostControlId = -1 - parameterId;
        for (const auto& parameter : parameters_) {
            if (parameter->getHostControl() == hostControlId &&
                (moduleHandle == -1 || parameter->moduleHandle == moduleHandle))
                return parameter->handle;
        }
        MpParameter* made = createHostControlParameter(hostControlId);
        return made ? made->handle : -1;
    }
    const auto it = moduleMap_.find({moduleHandle, parameterId});
    return it == moduleMap_.end() ? -1 : it->second;
}

int32_t MpController::moduleParameterForHandle(int32_t handle, int32_t* returnModuleHandle,
                                               int32_t* returnModuleParameterId) {
    MpParameter* parameter = findParameter(handle);
    if (!parameter)
        return -1;
    if (returnModuleHandle)
        *returnModuleHandle = parameter->moduleHandle;
    if (returnModuleParameterId)
        *returnModuleParameterId = parameter->moduleParameterId;
    return 0;
}

int32_t MpController::resolveResourcePath(const char16_t* name, int32_t bufferLength, char16_t* buffer) {
    const std::u16string_view given = name ? std::u16string_view(name) : std::u16string_view();
    // A scheme ("res://") or a drive letter: used as it is.
    const std::u16string path = given.find(u':') != std::u16string_view::npos
                                    ? std::u16string(given)
                                    : combinePathWide(BundleInfo::instance()->getDefaultFolder(), given);
    if (buffer && bufferLength > 0 && path.size() < static_cast<std::size_t>(bufferLength)) {
        std::copy(path.begin(), path.end(), buffer);
        buffer[path.size()] = u'\0';
        return 0;
    }
    if (buffer && bufferLength > 0)
        buffer[0] = u'\0';
    return -1;
}

int32_t MpController::getChildController(int32_t moduleHandle, gmpi::IMpController** returnController) {
    // No reference added: the router's host keeps the child alive as long as the controller.
    if (gmpi::IMpController* child = childControllerRouter_.findChild(moduleHandle); child && returnController)
        *returnController = child;
    return 0;
}

// ---- Timer and messages from the processor ---------------------------------------------------

void MpController::serviceQueue() {
    queueFromProcessor_.pollMessages(this);
}

bool MpController::onQueueMessage(int handle, int messageId, gmpi::hosting::my_input_stream& stream) {
    // Any message at all shows that the processor is running.
    if (watchdog_.remaining <= 0 && watchdog_.callback)
        watchdog_.callback(false);
    watchdog_.remaining = watchdog_.reload;

    if (MpParameter* parameter = findParameter(handle)) {
        parameter->updateFromDsp(messageId, stream);
        return true;
    }
    if (messageId == controlMessageId) {
        onControlMessage();
        return false;
    }
    if (messageId == moduleMessageId) {
        int32_t innerId = 0;
        int32_t size = 0;
        if (!stream.readValue(innerId) || !stream.readValue(size) || size < 0 || size > stream.remaining())
            return true; // malformed; the queue skips the rest
        std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
        if (size > 0 && !stream.read(bytes.data(), static_cast<uint32_t>(size)))
            return true;
        if (guiHost_)
            guiHost_->receiveModuleMessage(ModuleMessage{innerId, size, bytes.data(), handle});
        return true;
    }
    return false;
}

bool MpController::onTimer() {
    serviceQueue();

    // Counts down once; stays at -1 afterwards.
    if (ignoreProgramChangeCountdown_ >= 0 && ignoreProgramChangeCountdown_-- == 0)
        sendIgnoreProgramChangeEnable();

    if (watchdog_.remaining > 0 && --watchdog_.remaining == 0 && watchdog_.callback)
        watchdog_.callback(true);
    return true;
}

void MpController::timerCallback() {
    if (hostValuesDirty_.exchange(false, std::memory_order_acq_rel)) {
        for (MpParameterJuce* parameter : hostMirrored_) {
            if (!parameter->hostValueDirty.exchange(false, std::memory_order_acq_rel))
                continue;
            const float hostSide = parameter->hostValue.load(std::memory_order_acquire);
            // Each move is echoed once at most: a later host edit back to the same value is an edit.
            const bool echo = hostSide == parameter->lastMovedHostValue.exchange(
                                              std::numeric_limits<float>::quiet_NaN(), std::memory_order_acq_rel);
            const float value = parameter->inverted ? 1.0f - hostSide : hostSide;
            // A host edit reaches the engine through the processor; the saved state learns it
            // here too, because the engine reports it only while blocks run. Echoes of the
            // controller's own moves are already recorded.
            if (parameter->setFieldRaw(gmpi::FieldNormalized, sizeof value, &value, 0) && !echo)
                copyValueToState(parameter);
        }
    }

    if (const auto preset = pendingPreset_.exchange(nullptr)) {
        if (isDebugTraceEnabled()) {
            appendDebugTrace("KvJuceController::timerCallback() setPreset(interrupt_preset_)\n");
            appendDebugTrace(writePresetXml(*preset, BundleInfo::instance()->getPluginId()));
            appendDebugTrace("\n\n");
        }
        setPreset(*preset);
    }

    onTimer();
}

// ---- Messages to the processor ----------------------------------------------------------------

void MpController::sendParameterToProcessor(MpParameter* parameter, int32_t voice) {
    const RawView raw = parameter->getFieldRaw(gmpi::FieldValue, voice);
    const auto layout = ParameterMessageLayout::of(parameter->datatype, parameter->isPolyphonic(), raw.size);
    const int64_t whole = layout.wholeSize();
    // Too large for the queue: dropped at once. Otherwise wait a while for room.
    if (whole <= queueToProcessor_.maxSize() && queueWait_.waitForRoom(queueToProcessor_, whole))
        writeParameterValueMessage(queueToProcessor_, parameter->handle, layout, raw, voice);

    // The state manager learns the change too; skipped when its queue is full.
    if (stateManager_ && parameter->persistent)
        stateManager_->writeParameterMessage(stateManager_->queueFromController(), parameter->handle,
                                             stateFieldValue, raw, voice);
}

void MpController::copyValueToState(MpParameter* parameter) {
    if (stateManager_ && parameter->persistent)
        stateManager_->writeParameterMessage(stateManager_->queueFromController(), parameter->handle,
                                             stateFieldValue, parameter->getFieldRaw(gmpi::FieldValue, 0), 0);
}

void MpController::sendIgnoreProgramChangeEnable() {
    if (BundleInfo::instance()->emulateIgnoreProgramChange)
        writeIgnoreProgramChangeMessage(queueToProcessor_);
    if (stateManager_)
        stateManager_->enableIgnoreProgramChange();
}

void MpController::restartIgnoreProgramChangeDelay() {
    if (ignoreProgramChangeCountdown_ > 0)
        ignoreProgramChangeCountdown_ = ignoreProgramChangeDelay;
}

void MpController::onGestureChanged(MpParameterJuce* parameter) {
    if (!parameter || !parameter->hostParameter)
        return;
    if (!parameter->grabbed && parameter->dspActivityTicks <= 0)
        parameter->hostParameter->endChangeGesture();
    else
        parameter->hostParameter->beginChangeGesture();
}

// ---- Preset hand-overs ---------------------------------------------------------------------------

void MpController::applyPresetToParameters(const ProcessorStateMgr::PresetPtr& preset) {
    if (!preset)
        return;
    pendingPreset_.store(preset);
    for (MpParameterJuce* parameter : hostPresetTargets_) {
        const auto it = preset->parameters.find(parameter->handle);
        if (it == preset->parameters.end())
            continue;
        const ParamState& state = it->second;
        if (state.dataType != parameter->datatype || state.values.empty())
            continue;
        if (parameter->ignoreProgramChange && preset->respectIgnoreProgramChange && !preset->resetAll)
            continue;
        parameter->setHostValueFromRaw(state.values.front());
    }
}

void MpController::setPresetFromXml(std::string_view xml) {
    if (!stateManager_ || xml.empty())
        return;
    // Chosen in the editor: never a reset of everything, and it respects ignoreProgramChange
    // as soon as the state manager does.
    DawPreset preset = readPresetXml(stateManager_->parameterTable(), xml, 0);
    preset.resetAll = false;
    preset.respectIgnoreProgramChange = stateManager_->isIgnoreProgramChangeRespected();
    stateManager_->setPresetRespectingIpc(std::move(preset));
}

void MpController::setPresetFromDaw(const DawPreset& preset) {
    if (!stateManager_)
        return;
    stateManager_->setPresetCallback(stateManager_->retainPreset(copyPreset(preset)));
}
