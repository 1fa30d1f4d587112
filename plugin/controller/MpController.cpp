/*
 * Builds the controller's parameter set from an XML document and takes it down again. Connecting
 * the processor turns undo capture on, runs Initialize once and then scans the presets. Initialize
 * parses the text, makes one parameter per Parameter element, and only then sets up what depends
 * on the finished set: child controllers, the offline watchdog and the undo history. Parameters
 * are owned by one vector, while the handle map, the host-mirrored list and the preset targets
 * hold plain pointers into it, so these are emptied before the owners on destruction.
 */
#include "plugin/controller/MpController.h"

#include "engine/patch/RawValues.h"
#include "plugin/controller/UiScalePreference.h"
#include "plugin/presets/PresetXml.h"
#include "sdk/BundleInfo.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"

#include <tinyxml2.h>

using tinyxml2::XMLElement;

namespace {

bool boolAttribute(const XMLElement* element, const char* name) {
    // The three spellings of true are matched as text; anything else counts as true only when
    // strtolText gives a nonzero number, and a missing attribute is false.
    const char* text = element->Attribute(name);
    if (!text)
        return false;
    const std::string_view t(text);
    return t == "true" || t == "TRUE" || t == "True" || strtolText(t) != 0;
}

// Types whose values the controller cannot hand to a host parameter.
bool forcesPrivate(int32_t valueType) {
    return valueType == DT_TEXT || valueType == DT_BLOB || valueType == DT_TEXT8 || valueType == DT_BLOB2;
}

} // namespace

MpController::MpController(ProcessorStateMgrVst3* stateManager, int32_t queueSize)
    : queueFromProcessor_(queueSize), queueToProcessor_(queueSize), stateManager_(stateManager) {
    // Registered before any editor client can be added, so the router holds the first place in the
    // client list.
    guiClients_.push_back(&childControllerRouter_);
}

MpController::~MpController() {
    // The host is told while the parameters and observers still exist.
    if (guiHost_)
        guiHost_->onControllerDestroyed();
    // Child controllers first: none of them may outlive the parameters it was told about.
    childControllerRouter_.clear();
    // Parameters first: their timers leave the timer list before anything they call goes.
    hostPresetTargets_.clear();
    hostMirrored_.clear();
    handleMap_.clear();
    parameters_.clear();
    // Gives back the one reference setParameterObserver took for each handle.
    for (auto& [handle, observer] : perHandleObservers_) {
        if (observer)
            observer->release();
    }
    perHandleObservers_.clear();
}

// Capture has to be on before Initialize, which ends by restarting the undo history. On a repeated
// connection Initialize returns at once, but the preset list is still rebuilt.
void MpController::onProcessorConnected() {
    enableUndoCapture();
    Initialize();
    scanPresets();
}

void MpController::Initialize() {
    if (initialised_)
        return;
    Initialize(BundleInfo::getResource(parametersDocumentName));
}

// Text that is empty or does not parse still ends with initialised_ set, so a later call with a
// good document does nothing.
void MpController::Initialize(std::string_view documentText) {
    if (initialised_)
        return;
    ModuleFactory::instance().loadModuleDatabase();

    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const XMLElement* parametersElement = nullptr;
    const XMLElement* childControllers = nullptr;
    if (!documentText.empty() &&
        document.Parse(documentText.data(), documentText.size()) == tinyxml2::XML_SUCCESS) {
        parametersElement = findParametersElement(document);
        if (const XMLElement* root = document.FirstChildElement("Controller"))
            childControllers = root->FirstChildElement("ChildControllers");
    }
    // A missing or unreadable document leaves a controller without parameters.
    if (parametersElement) {
        buildParameterTable(parameterTable_, parametersElement);
        readParameters(parametersElement);
    }

    // The product's document lists none; a document may name module types with a
    // controller-side part.
    childControllerRouter_.createChildControllers(childControllers);

    // Both steps need the parameters in place: the watchdog searches them for the Offline role,
    // and the history takes its starting state from their current values.
    armWatchdog();
    resetUndoHistory();
    initialised_ = true;
}

void MpController::readParameters(const XMLElement* parametersElement) {
    for (const XMLElement* element = parametersElement->FirstChildElement("Parameter"); element;
         element = element->NextSiblingElement("Parameter")) {
        MpParameter* parameter = makeParameter(element);
        if (!parameter)
            continue;
        parameter->afterValueSet();
        if (parameter->hostControl == hostControlProgramName)
            initPresetName_ = "Init";
        if (parameter->hostControl == hostControlUiScale)
            attachUiScalePreference(parameter);
    }
    // Every parameter starts with its document value as its default.
    for (auto& parameter : parameters_) {
        // The bytes are copied, so later edits leave the default alone. For the UI scale the
        // default is the stored preference, because attachUiScalePreference has already replaced
        // its voice 0 by now.
        const RawView v = parameter->getFieldRaw(gmpi::FieldValue, 0);
        parameter->defaultValue.assign(static_cast<const char*>(v.data), static_cast<std::size_t>(v.size));
    }
    // The public parameters that own their handle receive preset values for the host.
    for (MpParameterJuce* p : hostMirrored_) {
        // When two elements share a handle, the map knows only the first, so a later duplicate
        // stays host-mirrored but receives no preset values.
        if (findParameter(p->handle) == p)
            hostPresetTargets_.push_back(p);
    }
}

MpParameter* MpController::makeParameter(const XMLElement* element) {
    const int32_t valueType = intAttribute(element, "ValueType", DT_FLOAT);
    // Text and blob types become private even when the document does not mark them so, and
    // therefore never enter the host-mirrored list.
    const bool isPrivate = intAttribute(element, "Private", 0) != 0 || forcesPrivate(valueType);
    const double rangeMinimum = doubleAttribute(element, "RangeMinimum", 0.0);
    const double rangeMaximum = doubleAttribute(element, "RangeMaximum", 10.0);

    std::unique_ptr<MpParameter> owned;
    if (isPrivate)
        owned = std::make_unique<MpParameter_private>(this, boolAttribute(element, "isPolyphonic"));
    else
        owned = createParameter(intAttribute(element, "Index", -1), rangeMinimum > rangeMaximum);
    MpParameter* parameter = owned.get();

    parameter->hostControl = intAttribute(element, "HostControl", -1);
    parameter->rangeMinimum = rangeMinimum;
    parameter->rangeMaximum = rangeMaximum;
    if (element->Attribute("MIDI"))
        parameter->midiController = intAttribute(element, "MIDI", -1);
    if (parameter->midiController != -1)
        parameter->sysex = utf8ToWide(nullToEmpty(element->Attribute("MIDI_SYSEX")));

    // Values in document order (voice 0 first). A parameter whose element gives none starts
    // with the type's zero value, or with the standard pitch of every key for the pitch role,
    // as the preset table has it, so that both sides start alike.
    std::vector<std::string> values;
    readPatchListInto(element, values, valueType);
    if (values.empty()) {
        if (parameter->hostControl == hostControlVoicePitch) {
            // Key 69 gives 5.0 and key 81, twelve keys higher, gives 6.0: one unit per octave.
            for (int key = 0; key < 128; ++key)
                values.push_back(rawFromValue(static_cast<float>(key - 69) * 0.083333336f + 5.0f));
        } else {
            values.emplace_back(static_cast<std::size_t>(fixedRawSize(valueType)), '\0');
        }
    }
    parameter->voiceValues = std::move(values);

    parameter->handle = intAttribute(element, "Handle", -1);
    parameter->datatype = valueType;
    parameter->moduleHandle = intAttribute(element, "Module", -1);
    parameter->moduleParameterId = intAttribute(element, "ModuleParamId", 0);
    parameter->persistent = intAttribute(element, "persistant", 1) != 0;
    parameter->name = utf8ToWide(nullToEmpty(element->Attribute("Name")));
    parameter->hint = nullToEmpty(element->Attribute("hint"));
    if (valueType == DT_INT || valueType == DT_TEXT)
        parameter->enumList = utf8ToWide(nullToEmpty(element->Attribute("MetaData")));
    parameter->ignoreProgramChange = intAttribute(element, "ignoreProgramChange", 0) != 0;

    // Comes after the handle and module ids are set, since addParameter uses them as map keys. The
    // plain pointer stays valid because only ownership moves, not the object.
    addParameter(std::move(owned));
    return parameter;
}

// On a duplicate handle or module key try_emplace keeps the first entry; the later parameter is
// still owned and listed, but findParameter does not return it.
void MpController::addParameter(std::unique_ptr<MpParameter> parameter) {
    MpParameter* p = parameter.get();
    parameters_.push_back(std::move(parameter));
    handleMap_.try_emplace(p->handle, p);
    moduleMap_.try_emplace({p->moduleHandle, p->moduleParameterId}, p->handle);
}

std::unique_ptr<MpParameterJuce> MpController::createParameter(int32_t, bool inverted) {
    // The last argument is the list size before the append, so public parameters are numbered 0,
    // 1, 2 in creation order, with private ones leaving no gaps.
    auto parameter =
        std::make_unique<MpParameterJuce>(this, inverted, static_cast<int32_t>(hostMirrored_.size()));
    hostMirrored_.push_back(parameter.get());
    return parameter;
}

void MpController::armWatchdog() {
    for (auto& parameter : parameters_) {
        if (parameter->getHostControl() != hostControlOffline)
            continue;
        MpParameter* offline = parameter.get();
        // Only the first Offline parameter is bound, through a plain pointer that is good for as
        // long as parameters_ owns it. Without such a parameter the callback stays empty.
        watchdog_.callback = [offline](bool silent) {
            const char value = silent ? 1 : 0;
            offline->setFieldRaw(gmpi::FieldValue, 1, &value, 0);
        };
        // Offline until the processor's first message.
        watchdog_.remaining = 0;
        // Run by hand once so that Offline already reads true, as the single byte 1, before the
        // first timer tick.
        watchdog_.callback(true);
        return;
    }
}

MpParameter* MpController::findParameter(int32_t handle) const {
    const auto it = handleMap_.find(handle);
    return it == handleMap_.end() ? nullptr : it->second;
}

void MpController::attachUiScalePreference(MpParameter* parameter) {
    const float scale = readUsableUiScalePreference();
    // Voice 0 is written directly and before the observer is attached, so loading the preference
    // does not write it straight back.
    if (parameter->voiceValues.empty())
        parameter->voiceValues.push_back(rawFromValue(scale));
    else
        parameter->voiceValues[0] = rawFromValue(scale);
    auto* attachment = new ParameterAttachment(
        [](int32_t handle, gmpi::Field field, int32_t voice, RawView value) {
            writeUiScalePreference(handle, field, voice, value);
        });
    setParameterObserver(parameter->handle, attachment);
    attachment->release(); // the controller's reference is the one setParameterObserver took
}

gmpi::api::IParameterObserver* MpController::parameterObserver(int32_t handle) const {
    const auto it = perHandleObservers_.find(handle);
    return it == perHandleObservers_.end() ? nullptr : it->second;
}

void MpController::setParameterObserver(int32_t handle, gmpi::api::IParameterObserver* observer) {
    // The new reference is taken before the old one is released, so setting the same observer
    // again cannot destroy it in between.
    if (observer)
        observer->addRef();
    auto& slot = perHandleObservers_[handle];
    gmpi::api::IParameterObserver* previous = slot;
    slot = observer;
    if (previous)
        previous->release();
    // The lookup above created an entry even for null; erasing it keeps empty slots out of the
    // map. It comes last because slot refers into that entry.
    if (!observer)
        perHandleObservers_.erase(handle);
}
