/*
 * Carries values from module outputs back into patch parameters. While the graph is built, each
 * watched output gets an input plug and an entry in parameters_, and the entry for plug i sits at
 * i - kFirstInput; every method that adds, drops or clones inputs has to keep that pairing. After
 * voice expansion pruneInputs marks the inputs fed per voice, and this mark later decides how much
 * storage open() prepares and which voice onPlugStateChange writes to. So pruneInputs has to come
 * before open().
 */
#include "engine/containers/ug_patch_param_watcher.h"

#include "engine/patch/DspPatchManagerHooks.h"
#include "engine/patch/PatchStorage.h"
#include "engine/patch/dsp_patch_parameter.h"
#include "engine/containers/ug_container.h"
#include "engine/containers/ug_patch_automator_out.h"
#include "sdk/InterfaceObject.h"
#include "sdk/MpBlob.h"
#include "sdk/PinDatatypes.h"

ug_patch_param_watcher::ug_patch_param_watcher() {
    flags |= UGF_NEVER_SUSPEND;
}

void ug_patch_param_watcher::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"MIDI In", DR_IN, DT_MIDI, u"0", u"", PF_PRIVATE, u"", nullptr);
    listPin(pins, nullptr, u"MIDI Out", DR_OUT, DT_MIDI, u"", u"", PF_PRIVATE, u"", nullptr);
    listPin(pins, &voiceId_, u"Voice/VirtualVoiceId", DR_IN, DT_INT, u"", u"",
            PF_HOST_CONTROL | PF_POLYPHONIC, u"", nullptr);
}

// Incoming voice numbers land directly in voiceId_, which onPlugStateChange reads as the voice to
// write to.
void ug_patch_param_watcher::bindPinValue(int pinIndex, UPlug* plug) {
    if (pinIndex == kVoiceId)
        plug->valuePtr = &voiceId_;
}

// Leaves parameters_ alone: each caller must push exactly one entry afterwards, or later inputs
// would write into the wrong parameter.
UPlug* ug_patch_param_watcher::addWatchedInput(UPlug* source) {
    auto* in = new UPlug(this, DR_IN, source->dataType);
    in->flags |= UPF_NON_LINEAR;
    addPlug(in);
    in->allocateValue();
    connect(source, in);
    // Orders the watcher before the automator output, which echoes parameters as MIDI.
    if (plugs.size() > kMidiOut && !plugs[kMidiOut]->isConnected()) {
        // The container that holds the patch manager is asked first. The connection is made once,
        // since later inputs find the pin already connected.
        ug_container* owner = patchManagerContainer ? patchManagerContainer : container;
        if (ug_patch_automator_out* output = owner ? owner->getMidiAutomatorOutput() : nullptr) {
            if (UPlug* hidden = output->findPlugByName(u"Hidden Input"))
                connect(plugs[kMidiOut], hidden);
        }
    }
    return in;
}

UPlug* ug_patch_param_watcher::watchModuleParameter(int32_t moduleHandle, int32_t parameterIndex,
                                                    UPlug* source) {
    if (!source)
        return nullptr;
    UPlug* in = addWatchedInput(source);
    auto* manager = dynamic_cast<IDspPatchManagerExtension*>(getPatchManager());
    dsp_patch_parameter_base* parameter =
        manager ? manager->findByModuleParameter(moduleHandle, parameterIndex) : nullptr;
    if (parameter)
        parameter->addConnectedPlug(in);
    // A null is pushed too when no parameter was found, as skipping it would shift the entries of
    // all later inputs.
    parameters_.push_back(parameter);
    return in;
}

UPlug* ug_patch_param_watcher::watchHostControl(int32_t hostControl, UPlug* source) {
    if (!source)
        return nullptr;
    UPlug* in = addWatchedInput(source);
    IDspPatchManager* manager = getPatchManager();
    dsp_patch_parameter_base* parameter = nullptr;
    if (manager) {
        // For a source flagged as a parameter the number is taken as a parameter handle, otherwise
        // as a host control id.
        parameter = (source->flags & UPF_PARAMETER) ? manager->bindPlugByHandle(hostControl, in)
                                                    : manager->bindHostControlPlug(hostControl, in);
    }
    parameters_.push_back(parameter);
    return in;
}

void ug_patch_param_watcher::pruneInputs() {
    for (UPlug* plug : plugs) {
        // Only the first connection is examined, and an input without connections stays unmarked.
        if (plug->direction == DR_IN && !plug->connections.empty() &&
            (plug->connections.front()->owner->flags & UGF_POLYPHONIC))
            plug->flags |= UPF_WATCHED_POLYPHONIC;
    }
    if (cloneOrigin == this)
        return; // the watcher built from the document keeps every input
    // Marked inputs are moved down in place. With plugs 3, 4 and 5 and only 4 marked, plug 4
    // becomes 3 and its parameter moves from entry 1 to entry 0. kept never runs ahead of i, so no
    // entry is overwritten before it has been read.
    size_t kept = kFirstInput;
    for (size_t i = kFirstInput; i < plugs.size(); ++i) {
        UPlug* plug = plugs[i];
        const size_t entry = i - kFirstInput;
        if (plug->flags & UPF_WATCHED_POLYPHONIC) {
            plug->index = static_cast<int16_t>(kept);
            plug->pinId = static_cast<int32_t>(kept);
            plugs[kept] = plug;
            parameters_[kept - kFirstInput] = entry < parameters_.size() ? parameters_[entry] : nullptr;
            ++kept;
            continue;
        }
        // Disconnected before it is deleted, so that the source is not left with a pointer to a
        // freed plug.
        plug->disconnectAll();
        delete plug;
    }
    // Cuts off the tail, which still holds pointers to deleted or moved plugs.
    plugs.resize(kept);
    parameters_.resize(kept - kFirstInput);
}

// The copy shares the parameters but gets value storage of its own. The list is taken over
// unchanged, which relies on the cloned plugs standing in the same order.
ug_base* ug_patch_param_watcher::createClone(CloneMap& cloneMap) {
    auto* copy = static_cast<ug_patch_param_watcher*>(ug_base::createClone(cloneMap));
    if (!copy)
        return nullptr;
    copy->parameters_ = parameters_;
    for (size_t i = kFirstInput; i < copy->plugs.size(); ++i)
        copy->plugs[i]->allocateValue();
    return copy;
}

namespace {
// Gives a parameter's stored value room for `bytes` without changing it (the block, once
// grown, is kept).
void makeRoom(PatchStorageBase* storage, size_t bytes) {
    if (!storage)
        return;
    // The view points at stored data that the next setValue may overwrite or move, so the bytes
    // are copied out first. A null view gives an empty copy, and the stored value ends up empty
    // again.
    const PatchValueView old = storage->getValue(0);
    const std::vector<uint8_t> kept(old.data, old.data + (old.data ? old.size : 0));
    const std::vector<uint8_t> room(bytes, 0);
    storage->setValue(room.data(), static_cast<int32_t>(room.size()), 0);
    storage->setValue(kept.data(), static_cast<int32_t>(kept.size()), 0);
}
} // namespace

int ug_patch_param_watcher::open() {
    setSubProcess(&ug_base::sleepIfIdle);
    ug_base::open();
    // Texts and blobs: the input and the parameter it writes get room for the largest value an
    // event can carry.
    constexpr size_t largest = DspEventPool::kMaxPooledPayload;
    for (size_t i = kFirstInput; i < plugs.size(); ++i) {
        UPlug* in = plugs[i];
        const int type = in->dataType;
        if (type != DT_BLOB && type != DT_TEXT && type != DT_TEXT8)
            continue;
        if (in->valuePtr) {
            if (type == DT_BLOB)
                in->valueAs<MpBlob>()->reserve(static_cast<int64_t>(largest));
            else if (type == DT_TEXT)
                in->valueAs<std::u16string>()->reserve(largest / 2);
            else
                in->valueAs<std::string>()->reserve(largest);
        }
        dsp_patch_parameter_base* parameter =
            i - kFirstInput < parameters_.size() ? parameters_[i - kFirstInput] : nullptr;
        // Parameters of fixed size need no extra room, and an input without a parameter has
        // nothing to prepare.
        if (!parameter || !parameter->isVariableSize())
            continue;
        // An input fed per voice writes every voice; any other only voice 0.
        const int32_t voices = (in->flags & UPF_WATCHED_POLYPHONIC) ? parameter->voiceCount() : 1;
        for (int32_t v = 0; v < voices; ++v)
            makeRoom(parameter->storage(v), largest);
    }
    return 0;
}

// Plug 5 belongs to entry 2. An input whose entry is null is watched without effect.
void ug_patch_param_watcher::writeInput(size_t input, int32_t voice) {
    const size_t entry = input - kFirstInput;
    if (entry < parameters_.size() && parameters_[entry])
        parameters_[entry]->setFromWatchedPin(voice, plugs[input]);
}

// A change of voice writes all per-voice inputs again, because an input whose value stayed the
// same would report no change of its own and the new voice would miss it. Changes on the two MIDI
// pins are ignored.
void ug_patch_param_watcher::onPlugStateChange(int64_t, UPlug* plug, int) {
    const auto index = static_cast<size_t>(plug->index);
    if (index == kVoiceId) {
        // A new voice: the voice's own inputs write into that voice.
        for (size_t i = kFirstInput; i < plugs.size(); ++i)
            if (plugs[i]->flags & UPF_WATCHED_POLYPHONIC)
                writeInput(i, voiceId_);
        return;
    }
    if (index >= kFirstInput && index < plugs.size())
        writeInput(index, (plug->flags & UPF_WATCHED_POLYPHONIC) ? voiceId_ : 0);
}
