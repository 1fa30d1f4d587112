/*
 * Works out what has to sit between two pins and splices it into the graph while it is being
 * wired. Converters are merely chosen here, as an id with plug numbers, whereas boundary plugs,
 * the MIDI redirect, voice mutes and adders are created and connected on the spot. An input's
 * proxy ties these steps together: connections made later to that input go to the proxy plug, so
 * the code clears or sets it in a careful order around its own connect calls.
 */
#include "engine/graph/ConnectionInserter.h"

#include "engine/master/IKvAudioMaster.h"
#include "engine/units/ug_base.h"
#include "engine/containers/ug_container.h"
#include "engine/ugens/ug_adder2.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <vector>

namespace {
// The array position is the data type number, so moving an entry would change the converter ids
// built from it.
constexpr const char16_t* kTypeNames[] = {u"Enum",  u"Text",          u"Midi",  u"Double", u"Bool",
                                          u"Volts", u"Float",         u"",      u"Int",    u"Int64",
                                          u"Blob",  u"struct-unused", u"Text8", u"Blob2"};
constexpr int kTypeCount = static_cast<int>(sizeof(kTypeNames) / sizeof(kTypeNames[0]));

// The oversamplers a unit runs in, innermost first.
std::vector<IOversamplerBoundary*> oversamplerChain(const ug_base* unit) {
    std::vector<IOversamplerBoundary*> chain;
    IKvAudioMaster* master = unit ? unit->audioMaster : nullptr;
    // The cast fails on a null master or on one that belongs to no oversampler, which ends the
    // walk at the outermost graph.
    while (auto* boundary = dynamic_cast<IOversamplerBoundary*>(master)) {
        chain.push_back(boundary);
        ug_base* outer = boundary->getOversamplerUnit();
        master = outer ? outer->audioMaster : nullptr;
        if (chain.size() > 64)
            break; // a broken chain must not loop
    }
    return chain;
}

UPlug* plugAt(ug_base* unit, int index) {
    if (!unit || index < 0 || index >= static_cast<int>(unit->plugs.size()))
        return nullptr;
    return unit->plugs[static_cast<size_t>(index)];
}
} // namespace

std::u16string pinTypeName(int dataType) {
    if (dataType < 0 || dataType >= kTypeCount)
        return {};
    return kTypeNames[dataType];
}

ConverterChoice chooseConverter(int source, int destination) {
    ConverterChoice choice;
    if (source < 0 || source >= kTypeCount || destination < 0 || destination >= kTypeCount)
        return choice;
    // These pairs return with allowed still false, just like unknown types.
    if ((source == DT_AUDIO || source == DT_INT) && destination == DT_ENUM)
        return choice;
    choice.allowed = true;
    // The two float/audio converters have their signal plugs at other positions than the default 0
    // and 1, so the plug numbers must travel with the id.
    if (source == DT_AUDIO && destination == DT_FLOAT) {
        choice.id = u"VoltsToFloat2";
        choice.outputPlug = 3;
    } else if (source == DT_FLOAT && destination == DT_AUDIO) {
        choice.id = u"FloatToVolts";
        choice.inputPlug = 1;
        choice.outputPlug = 2;
    } else {
        // Built in a growable string: some pairs make ids longer than 30 characters.
        choice.id = u"KV ";
        // Int to Float, for example, gives "KV IntToFloat".
        choice.id += kTypeNames[source];
        choice.id += u"To";
        choice.id += kTypeNames[destination];
    }
    return choice;
}

// ---- Crossing oversamplers ---------------------------------------------------------------

void ug_base::connectThroughOversamplers(UPlug* from, UPlug* to) {
    if (!from || !to)
        return;
    // The lists run from innermost to outermost, so shared oversamplers sit at the back and can be
    // popped in pairs. With the source in A inside B and the target in C inside B, the lists are
    // A, B and C, B; B drops out, and A and C are left to cross.
    std::vector<IOversamplerBoundary*> fromChain = oversamplerChain(from->owner);
    std::vector<IOversamplerBoundary*> toChain = oversamplerChain(to->owner);
    // Oversamplers around both ends are not crossed.
    while (!fromChain.empty() && !toChain.empty() && fromChain.back() == toChain.back()) {
        fromChain.pop_back();
        toChain.pop_back();
    }
    // Each step hands the plug made by the previous one to the next oversampler outwards, so the
    // innermost must come first.
    for (IOversamplerBoundary* boundary : fromChain) {
        UPlug* outer = boundary->addBoundaryPlug(from);
        if (!outer)
            return;
        from = outer;
    }
    // The destination is carried outwards in the same way, until both ends lie in the same graph
    // and can be connected directly.
    for (IOversamplerBoundary* boundary : toChain) {
        UPlug* outer = boundary->addBoundaryPlug(to);
        if (!outer)
            return;
        to = outer;
    }
    connect(from, to);
}

// ---- MIDI-to-CV redirect -----------------------------------------------------------------

void ug_base::insertMidiCvRedirect() {
    if (!container)
        return;
    int midiIndex = -1;
    for (size_t i = 0; i < plugs.size(); ++i) {
        if (plugs[i]->direction == DR_IN && plugs[i]->dataType == DT_MIDI) {
            midiIndex = static_cast<int>(i);
            break;
        }
    }
    if (midiIndex < 0)
        return;
    UPlug* midiIn = plugs[static_cast<size_t>(midiIndex)];
    auto isEnumInput = [](UPlug* p) { return p && p->direction == DR_IN && p->dataType == DT_ENUM; };
    // The channel input is recognised by position: an enumeration input right after the MIDI pin,
    // or failing that right before it. With neither, just the MIDI pin is redirected.
    UPlug* channel = plugAt(this, midiIndex + 1);
    if (!isEnumInput(channel))
        channel = isEnumInput(plugAt(this, midiIndex - 1)) ? plugAt(this, midiIndex - 1) : nullptr;

    ug_base* redirect = nullptr;
    {
        Module_Info* info = ModuleFactory::instance().getModuleInfo(u"KV MIDICVRedirect");
        redirect = info ? info->createUnitGenerator() : nullptr;
    }
    // Nothing has been changed so far, so without the redirect module the unit keeps its direct
    // MIDI input.
    if (!redirect)
        return;
    container->addUg(redirect);
    redirect->patchManagerContainer = patchManagerContainer;
    redirect->createPlugs();
    redirect->flags |= UGF_MIDI_CV_REDIRECT;
    redirect->parent = parent;
    UPlug* redirectIn = redirect->findPlugByName(u"MIDI In");
    UPlug* redirectChannel = redirect->findPlugByName(u"Channel");
    UPlug* redirectOut = redirect->findPlugByName(u"MIDI Out");
    // Modules that do not list their own pins are addressed by their documented pin order.
    if (!redirectIn)
        redirectIn = plugAt(redirect, 0);
    if (!redirectChannel)
        redirectChannel = plugAt(redirect, 1);
    if (!redirectOut)
        redirectOut = plugAt(redirect, 2);
    if (!redirectOut)
        return;
    // The container's parameter setter is fed from the redirect's output as well, so it gets the
    // same MIDI stream as the unit.
    if (ug_base* setter = container->getParameterSetter())
        if (UPlug* first = plugAt(setter, 0))
            connect(redirectOut, first);
    // This link must be made before the proxy is set. In the other order, connect would follow the
    // proxy and lead the redirect's output back to its own input.
    connect(redirectOut, midiIn);
    midiIn->proxy = redirectIn;
    if (channel)
        channel->proxy = redirectChannel;
}

// ---- Voice mutes -------------------------------------------------------------------------

void ug_base::insertVoiceMute() {
    // A unit that is itself a voice mute is skipped, otherwise mutes would be put behind mutes.
    if (!(flags & UGF_POLYPHONIC) || (flags & UGF_VOICE_MUTE) || !container)
        return;
    for (UPlug* output : std::vector<UPlug*>(plugs)) {
        if (output->direction != DR_OUT || output->dataType == DT_MIDI)
            continue;
        // A copy, because the disconnect and connect calls below change the output's live
        // connection list.
        const std::vector<UPlug*> links = output->connections;
        for (size_t k = links.size(); k-- > 0;) {
            UPlug* receiverPlug = links[k];
            ug_base* receiver = receiverPlug->owner;
            // Voices stay separate in a polyphonic receiver, so that link needs neither mute nor
            // adder.
            if (receiver->flags & UGF_POLYPHONIC)
                continue;
            output->disconnect(receiverPlug);
            // Stays the raw output when the receiver declines a mute or no usable mute can be
            // made; the voices are then still joined below.
            UPlug* passed = output;
            if (!(receiver->flags & UGF_NO_VOICE_MUTE)) {
                Module_Info* info = ModuleFactory::instance().getModuleInfo(u"KV Voice Mute");
                ug_base* mute = info ? info->createUnitGenerator() : nullptr;
                if (mute) {
                    mute->flags |=
                        UGF_VOICE_MUTE | UGF_POLYPHONIC | (receiver->flags & UGF_POLYPHONIC_PATH_ENDS);
                    container->addUg(mute);
                    mute->createPlugs();
                    if (container->legacyVoiceMute)
                        if (UPlug* legacy = plugAt(mute, 3))
                            legacy->setDefault(u"1");
                    UPlug* muteIn = plugAt(mute, 0);
                    UPlug* muteOut = plugAt(mute, 2);
                    if (muteIn && muteOut) {
                        connect(output, muteIn);
                        passed = muteOut;
                    }
                }
            }
            // An adder input can sum the voices itself, so its unit becomes the aggregation point
            // and no further adder is made.
            if (receiverPlug->isAdderInput()) {
                receiverPlug->proxy = nullptr;
                connect(passed, receiverPlug);
                receiver->flags |= UGF_POLYPHONIC_PATH_ENDS | UGF_AGGREGATION_POINT;
                continue;
            }
            ug_base* adder = container->createAudioAdder(output->dataType);
            if (!adder || adder->plugs.size() < 2) {
                // No way to join the voices for this type: the voice drives the input alone.
                connect(passed, receiverPlug);
                continue;
            }
            connect(passed, adder->plugs[1]);
            // The proxy is cleared so that the adder's output reaches the input itself.
            receiverPlug->proxy = nullptr;
            connect(adder->plugs[0], receiverPlug);
            adder->flags |=
                (receiver->flags & UGF_NO_VOICE_MUTE) | UGF_POLYPHONIC_PATH_ENDS | UGF_AGGREGATION_POINT;
            // Set last: from here on, another driver of this input lands on the adder and is
            // summed with the voices already there.
            receiverPlug->proxy = adder->plugs[1];
        }
    }
}
