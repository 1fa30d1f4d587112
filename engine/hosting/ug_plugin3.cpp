/*
 * Hosts SDK modules in the engine's audio graph by wrapping each module object in a unit that
 * speaks the interface the object answers to. createSdkModuleHost builds ug_plugin3_sdk for the
 * older interface, which it asks for first, or ug_gmpi for the newer one. In a process call the
 * unit takes the due events off its list, turns them into the module's record chain, points the
 * audio pins at the span and runs the module. The module calls back through host views, which
 * forward to methods of SdkModuleHost. Those read bufferOffset and sampleClock, so the offset is
 * set before the module runs and the clock advances after it returns.
 */
#include "engine/hosting/ug_plugin3.h"

#include "engine/master/IKvAudioMaster.h"
#include "engine/master/IKvShellDsp.h"
#include "engine/master/KvAudioMaster.h"
#include "engine/master/SharedLookupTables.h"
#include "engine/units/UPlug.h"
#include "sdk/InterThreadQue.h"
#include "sdk/MessageIds.h"
#include "sdk/ModuleInfo.h"
#include "sdk/PinDatatypes.h"
#include "sdk/QueStreams.h"
#include "sdk/StringUtils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

namespace {
// Both bits of the description's "cloned" flag.
constexpr int32_t kClonedFlags = SDK_FLAG_CLONED;

// Records of an event chain, kept in payload blocks of the graph's event pool ("carriers",
// linked through their list links), so that building a chain never touches the heap.
template <class Record> class PooledRecords {
public:
    explicit PooledRecords(DspEventPool* pool) : pool_(pool) {}
    ~PooledRecords() {
        // A carrier whose next is itself ends the list, so the successor has to be read before
        // release() hands the carrier back to the pool.
        while (first_) {
            DspEvent* next = static_cast<DspEvent*>(first_->next == first_ ? nullptr : first_->next);
            pool_->release(first_);
            first_ = next;
        }
    }
    // The destructor returns the carriers to the pool, so a copy would return them a second time.
    PooledRecords(const PooledRecords&) = delete;
    PooledRecords& operator=(const PooledRecords&) = delete;

    // A new record, or null when the pool is exhausted (the pool counts it).
    Record* add() {
        if (!pool_)
            return nullptr;
        // Starts a new carrier for the first record and whenever the current one is full. With a
        // 40-byte record, 256 / 40 gives 6 records per carrier and the last 16 bytes stay unused.
        if (!last_ || used_ == kPerCarrier) {
            DspEvent* carrier = pool_->allocate();
            if (!carrier)
                return nullptr;
            // Null data reserves the bytes without filling them. Records are placed in
            // heapPayload, so a carrier that ends up without one is of no use here and goes
            // straight back.
            if (!pool_->setPayload(carrier, nullptr, kCarrierBytes) || !carrier->heapPayload) {
                pool_->release(carrier);
                return nullptr;
            }
            // The new carrier is complete before it is linked in, so an early return above leaves
            // the list as it was.
            carrier->next = carrier; // end of the carrier list
            if (last_)
                last_->next = carrier;
            else
                first_ = carrier;
            last_ = carrier;
            used_ = 0;
        }
        // The cast below counts on payload blocks being aligned to 16 bytes; a record type with
        // stricter alignment stops the build here.
        static_assert(alignof(Record) <= 16);
        // The storage is raw and may hold old bytes, so the caller has to set the fields that the
        // module will read, next included.
        return reinterpret_cast<Record*>(last_->heapPayload) + used_++;
    }

private:
    static constexpr int kCarrierBytes = 256;
    static constexpr int kPerCarrier = kCarrierBytes / static_cast<int>(sizeof(Record));
    DspEventPool* pool_;
    DspEvent* first_ = nullptr;
    DspEvent* last_ = nullptr;
    int used_ = 0;
};

// Engine events taken off a unit's list for one process call, freed afterwards.
class TakenEvents {
public:
    // Runs when the process call ends. Until then the events must stay alive, because the records
    // handed to the module point into their heap payloads.
    ~TakenEvents() {
        while (head_.next != &head_) {
            auto* e = static_cast<DspEvent*>(head_.next);
            EventProcessor::unlink(e);
            EventProcessor::freeEvent(e);
        }
    }
    // Inserts before the sentinel, which is the tail of the ring, so events keep the order in
    // which they were taken.
    void append(DspEvent* e) {
        e->prev = head_.prev;
        e->next = &head_;
        head_.prev->next = e;
        head_.prev = e;
    }

private:
    // Sentinel of a circular list: the list is empty when head_.next points back at head_.
    DspEventLink head_;
};

// Takes the events due before end off the unit's list: engine-internal ones are handled at
// once, the module's are kept and handed to fill, which appends a record to the chain.
template <class Fill> void takeDueEvents(ug_base& unit, int64_t end, TakenEvents& taken, Fill fill) {
    // Stops at the first event that is not due, so the unit's list has to be in time order. With a
    // clock of 1000 and 64 frames, end is 1064: an event at 1063 is taken, one at 1064 waits for
    // the next call.
    while (DspEvent* e = unit.firstEvent()) {
        if (e->timeStamp >= end)
            break;
        // Unlinking comes first, since both branches give the event a new fate and the loop would
        // otherwise meet the same event again.
        EventProcessor::unlink(e);
        // Event types below kEventPinValue belong to the engine. They are handled while the chain
        // is still being built, thus before the module processes any part of the span.
        if (e->eventType < kEventPinValue) {
            unit.handleEvent(e);
            EventProcessor::freeEvent(e);
            continue;
        }
        taken.append(e);
        fill(e);
    }
}

// Turns a float rate into the integer used as a table key. The negated test also sends NaN to 0,
// and the upper bound keeps the cast within int32_t, where an out-of-range conversion would be
// undefined. Fractions are cut: 44100.7 gives 44100.
int32_t clampSampleRate(float rate) {
    if (!(rate > 0.0f))
        return 0;
    return rate >= 2.0e9f ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(rate);
}
} // namespace

// ---- Creation ------------------------------------------------------------------------------

ug_base* createSdkModuleHost(Module_Info3_internal* description) {
    if (!description)
        return nullptr;
    // The object arrives with one reference. A successful query below adds the one that the host
    // keeps, and the factory's is dropped at the end, so an object that answers neither query is
    // let go and the result is null.
    gmpi::IMpUnknown* object = description->createInstance(moduleSubTypeAudio);
    if (!object)
        return nullptr;
    ug_base* unit = nullptr;
    void* found = nullptr;
    // The older interface wins when an object offers both.
    if (object->queryInterface(gmpi::MP_IID_PLUGIN2, &found) == gmpi::MP_OK && found) {
        auto* module = static_cast<gmpi::IMpPlugin2*>(found);
        auto* host = new ug_plugin3_sdk();
        host->flags = description->getSdkFlags();
        host->latency = description->getLatency();
        host->moduleType = description;
        host->setModule(module); // keeps the query's reference
        // The host's flags, latency, moduleType and module are in place before this call, because
        // the module may use its host right away.
        module->setHost(host->gmpiHost());
        unit = host;
    } else if (object->queryInterface(gmpi::api::IID_PROCESSOR, &found) == gmpi::MP_OK && found) {
        // This kind of module gets no host here; ug_gmpi::open() passes it one.
        auto* host = new ug_gmpi(description, static_cast<gmpi::api::IProcessor*>(found));
        host->flags = description->getSdkFlags();
        host->latency = description->getLatency();
        unit = host;
    }
    object->release(); // the factory's reference
    return unit;
}

void installSdkModuleHosting() {
    // Repeated calls, also from several threads, install the hook once; later callers return after
    // the installation is complete.
    static std::once_flag once;
    std::call_once(once, [] {
        UnitGeneratorSupport support;
        support.hostSdkModule = &createSdkModuleHost;
        setUnitGeneratorSupport(support);
    });
}

// ---- SdkModuleHost -------------------------------------------------------------------------

SdkModuleHost::~SdkModuleHost() {
    // These are the references openProtectedFile kept on behalf of the module, so file pointers
    // from that call end with the unit.
    for (ProtectedFile2* file : openedFiles_)
        file->release();
}

const std::u16string& SdkModuleHost::moduleName() const {
    // The method returns a reference, so the empty case needs a string that outlives the call.
    static const std::u16string none;
    if (!moduleType)
        return none;
    return moduleType->getName().empty() ? moduleType->getId() : moduleType->getName();
}

// Joins the three parts in a fixed stack buffer and passes the length along, as the text has no
// terminator. Without an audio master the message is dropped.
void SdkModuleHost::postUserMessage(std::u16string_view a, std::u16string_view b, std::u16string_view c) {
    KvAudioMaster* top = getKvAudioMaster();
    if (!top)
        return;
    char16_t text[512];
    size_t n = 0;
    for (std::u16string_view part : {a, b, c}) {
        // Takes no more than the room left, so long text is cut. For parts of 7, 500 and 49
        // characters the first two use 507, and the third keeps 5 of its 49.
        const size_t take = std::min(part.size(), sizeof text / sizeof text[0] - n);
        std::copy(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(take), text + n);
        n += take;
    }
    top->showMessage(text, static_cast<int32_t>(n), 0);
}

// Each kind of error has a bit in reportedErrors_. The bit is tested before it is set, so the
// result is true once per kind and unit, which keeps a module that errs in every block from
// flooding the user.
bool SdkModuleHost::firstReport(uint8_t error) {
    const bool first = (reportedErrors_ & error) == 0;
    reportedErrors_ |= error;
    return first;
}

// Gives the module the address of sample number first in each audio pin's buffer; a pin without a
// buffer gets null, not null plus an offset. Other pin types carry their values in events and are
// left out.
void SdkModuleHost::pointAudioPins(int32_t first) {
    for (UPlug* plug : plugs) {
        if (plug->dataType == DT_AUDIO)
            setModuleBuffer(plug->index, plug->storage.buffer ? plug->storage.buffer + first : nullptr);
    }
    // Remembered so that doProcess can skip this work when the offset is unchanged, and so that
    // setPlugBuffer and setPinFromModule use the same offset.
    bufferOffset = first;
}

void SdkModuleHost::setPlugBuffer(UPlug* source, UPlug* plug) {
    // The base goes first because the lines below read the plug's storage. While bufferOffset is
    // negative the module is not told; pointAudioPins(0) at the end of open() hands over the
    // buffers then in place.
    ug_base::setPlugBuffer(source, plug);
    if (plug->dataType == DT_AUDIO && bufferOffset >= 0)
        setModuleBuffer(plug->index, plug->storage.buffer ? plug->storage.buffer + bufferOffset : nullptr);
}

// Although it reads as a query, this can change flags, and it does so before the base class gives
// its answer.
bool SdkModuleHost::hasPolyphonicNonLinearInput() {
    // A patch point whose second plug leads nowhere needs no voice mute.
    if (moduleType && moduleType->getId() == u"KV Patch Point out" && (flags & UGF_VISITED) &&
        plugs.size() > 1 && plugs[1]->connections.empty())
        flags |= UGF_NO_VOICE_MUTE;
    return ug_base::hasPolyphonicNonLinearInput();
}

ug_base* SdkModuleHost::createClone(CloneMap&) {
    // Each voice gets a module instance of its own.
    ug_base* copy = moduleType ? moduleType->createUnitGenerator() : nullptr;
    // Without a moduleType, or when no unit was created, the caller gets null and nothing is
    // copied.
    if (copy)
        copySetupToClone(copy);
    return copy;
}

void SdkModuleHost::onPlugsCreated() {
    ug_base::onPlugsCreated();
    // The kind is tested before the static_cast, which checks nothing itself. The flag constant
    // holds two bits, so the comparison asks for both; a plain non-zero test would accept either
    // one.
    if (moduleType && moduleType->getKind() == 2 &&
        (static_cast<Module_Info3_internal*>(moduleType)->getSdkFlags() & kClonedFlags) == kClonedFlags)
        insertMidiCvRedirect(); // each voice's module gets the MIDI of its own voice
}

// Sends a value from the module to an output pin. The timestamp counts from the start of the
// current span: with a block start of 48000, an offset of 32 and a timestamp of 10, the value is
// stamped 48042.
int32_t SdkModuleHost::setPinFromModule(int32_t timestamp, int32_t pinIndex, int32_t size, const void* data) {
    if (pinIndex < 0 || pinIndex >= static_cast<int32_t>(plugs.size()))
        return gmpi::MP_FAIL;
    UPlug* plug = plugs[static_cast<size_t>(pinIndex)];
    if (plug->direction != DR_OUT) {
        if (firstReport(kReportedInputPinValue))
            postUserMessage(u"Error: ", moduleName(), u" sending data out INPUT pin.");
        return gmpi::MP_FAIL;
    }
    if (timestamp < 0) {
        // A module that does this once does it every block: tell the user once and deliver
        // the value at the start of the span.
        if (firstReport(kReportedNegativeTime))
            postUserMessage(u"Error: ", moduleName(),
                            u" sending data with negative timestamp. Please inform module vendor.");
        timestamp = 0;
    }
    // Null data or a negative size becomes an empty value, which is still transmitted.
    if (!data || size < 0)
        size = 0;
    const int64_t blockStart = audioMaster ? audioMaster->getBlockStartClock() : 0;
    // bufferOffset is negative before the first pointAudioPins, and max() then counts it as 0, so
    // a value sent from within the module's open() is not stamped too early.
    plug->transmitRaw(blockStart + std::max(bufferOffset, 0) + timestamp, size, data);
    return gmpi::MP_OK;
}

int32_t SdkModuleHost::setStreamingFromModule(int32_t timestamp, int32_t pinIndex, int state) {
    if (pinIndex < 0 || pinIndex >= static_cast<int32_t>(plugs.size()))
        return gmpi::MP_FAIL;
    UPlug* plug = plugs[static_cast<size_t>(pinIndex)];
    if (plug->direction != DR_OUT) {
        if (firstReport(kReportedInputPinStreaming))
            postUserMessage(moduleName(), u" Error: DSP Module setting streaming on INPUT pin");
        return gmpi::MP_FAIL;
    }
    // sampleClock moves on only after the module's process returns, so during that call it is the
    // start of the span and the timestamp is an offset into it.
    plug->setStreaming(sampleClock + timestamp, state);
    return gmpi::MP_OK;
}

int32_t SdkModuleHost::sleepFromModule() {
    sleepIfIdle(0, 0);
    return gmpi::MP_OK;
}

int32_t SdkModuleHost::setLatencyFromModule(int32_t samples) {
    if (audioMaster)
        audioMaster->setLatency(handle, samples);
    return gmpi::MP_OK;
}

// Both open() methods call this before the module's own open, so the description's latency is
// entered before the module can report another. A handle of -1 gets no entry.
void SdkModuleHost::reserveLatencyEntry() {
    IKvShellDsp* shell = audioMaster ? audioMaster->getShell() : nullptr;
    if (shell && handle != -1)
        shell->getLatencyMap().try_emplace(handle, latency); // an entry already there stays
}

// The shell resolves the name with the help of its lower-case extension; with no shell the name
// comes back unchanged.
std::u16string SdkModuleHost::resolveModuleFile(const std::u16string& name) {
    IKvShellDsp* shell = audioMaster ? audioMaster->getShell() : nullptr;
    return shell ? shell->resolveFileName(name, getFileExtensionLower(name)) : name;
}

// ---- ug_plugin3 ----------------------------------------------------------------------------

ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent>::ug_plugin3() = default;

// Finds the unit behind a host pointer. The dynamic_cast yields null for a null pointer and for a
// host of another kind, so callers have to test the result.
ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent>* ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent>::fromHost(
    gmpi::IMpHost* host) {
    auto* view = dynamic_cast<MpHostView*>(host);
    return view ? view->owner : nullptr;
}

ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent>::~ug_plugin3() {
    // Gives back the reference that setModule took over in createSdkModuleHost.
    if (module_)
        module_->release();
    module_ = nullptr;
}

void ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent>::setModuleBuffer(int32_t pinIndex, float* buffer) {
    if (module_)
        module_->setBuffer(pinIndex, buffer);
}

// Opens the base, enters the latency, opens the module and then points its audio pins. The
// module's own result is returned, or MP_FAIL when there is no module.
int ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent>::open() {
    ug_base::open();
    reserveLatencyEntry();
    int32_t result = gmpi::MP_FAIL;
    if (module_) {
        // The module fills the shared tables it is told to fill before its open returns;
        // the scope ends (publishing them, then unlocking) on this thread right after.
        LookupFillScope fills;
        // allocateSharedMemory reaches the scope through this pointer, so tables can be claimed
        // for filling only while the module's open runs.
        fillScope_ = &fills;
        result = module_->open();
        // The scope is a local object, so the pointer must be cleared before the block ends.
        fillScope_ = nullptr;
    }
    pointAudioPins(0);
    return result;
}

// Runs the module over sampleFrames samples that begin at index first of the block buffers and at
// sampleClock in time. A block split in two, say 0 to 31 and 32 to 63, gives two calls, the second
// with first = 32.
void ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent>::doProcess(int first, int sampleFrames) {
    const int64_t end = sampleClock + sampleFrames;
    // Declared before records, so it is destroyed after them. Both outlive the process call below,
    // during which the module reads the chain and the payloads it points to.
    TakenEvents taken;
    PooledRecords<gmpi::MpEvent> records(eventPool());
    gmpi::MpEvent* head = nullptr;
    gmpi::MpEvent* tail = nullptr;
    takeDueEvents(*this, end, taken, [&](DspEvent* e) {
        gmpi::MpEvent* r = records.add();
        if (!r)
            return; // the pool ran dry: this event is lost (and counted)
        // Event times are absolute, while the module wants an offset into the span: 1040 with a
        // clock of 1000 gives 40.
        r->timeDelta = static_cast<int32_t>(e->timeStamp - sampleClock);
        r->eventType = e->eventType;
        r->parm1 = e->pinIndex;
        r->parm2 = e->payloadSize;
        std::memcpy(&r->parm3, e->inlinePayload.bytes, 8);
        // Not a copy: the pointer leads into the event and stops being valid when taken is
        // destroyed at the end of this call.
        r->extraData = e->heapPayload ? reinterpret_cast<char*>(e->heapPayload) : nullptr;
        r->next = nullptr;
        (tail ? tail->next : head) = r;
        tail = r;
    });
    // The buffers need new addresses only when the span begins at another offset than the last one
    // did.
    if (first != bufferOffset)
        pointAudioPins(first);
    if (module_)
        module_->process(sampleFrames, head);
    // Comes last because setStreamingFromModule adds the module's timestamps to the old clock
    // value.
    sampleClock = end;
}

// Passes a message from the GUI to this unit's module and to those of the clones after it. The
// body is a 4-byte id, a 4-byte size and then that many bytes, the same layout that
// sendMessageToGui writes.
void ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent>::handleGuiMessage(int32_t id,
                                                                   gmpi::hosting::my_input_stream& stream,
                                                                   int32_t length) {
    ug_base::handleGuiMessage(id, stream, length);
    if (id != moduleMessageId)
        return;
    int32_t messageId = 0, size = 0;
    if (stream.remaining() < 8)
        return;
    stream.readValue(messageId);
    stream.readValue(size);
    if (size < 0 || size > stream.remaining())
        return; // a size that the message does not hold: dropped whole
    // The stream can be read through once, yet several modules may need the bytes, so they are
    // copied into one pool event that serves the whole chain. If the pool has none left the
    // message is dropped.
    DspEventPool* pool = eventPool();
    DspEvent* copy = pool ? pool->allocate() : nullptr;
    if (!copy)
        return;
    // Reserves the room; the bytes follow from the stream. On failure the event has to go back to
    // the pool before the return.
    if (!pool->setPayload(copy, nullptr, size)) {
        pool->release(copy);
        return;
    }
    if (size > 0)
        stream.read(copy->data(), static_cast<uint32_t>(size));
    for (ug_base* unit = this; unit; unit = unit->nextClone) {
        auto* host = dynamic_cast<ug_plugin3*>(unit);
        if (!host || !host->module_)
            continue;
        // A sleeping unit is woken so that it can act on the message. A suspended one stays as it
        // is, but its module still receives the message.
        if (unit->sleeping && !(unit->flags & UGF_SUSPENDED))
            unit->wake();
        host->module_->receiveGuiMessage(messageId, size, copy->data());
    }
    // Released after the last clone, so the data pointer a module receives holds just for the
    // duration of its receiveGuiMessage call.
    pool->release(copy);
}

int32_t ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent>::sendMessageToGui(int32_t id, int32_t size,
                                                                      const void* data) {
    IKvShellDsp* shell = audioMaster ? audioMaster->getShell() : nullptr;
    gmpi::hosting::IWriteableQue* queue = shell ? shell->getOutputQueue() : nullptr;
    if (!queue || size < 0 || (size > 0 && !data))
        return gmpi::MP_FAIL;
    // The 20 bytes cover the header and the two values before the data. A 100-byte message thus
    // needs more than 120 bytes free. The sum is made in 64 bits so that a huge size cannot wrap,
    // and nothing has been written yet when the message is refused.
    if (static_cast<int64_t>(size) + 20 >= queue->freeSpace())
        return gmpi::MP_FAIL;
    gmpi::hosting::my_msg_que_output_stream out(queue, static_cast<int64_t>(size) + 20);
    // The announced length includes the id and the size value, 8 bytes in all: 100 bytes of data
    // are announced as 108.
    gmpi::hosting::writeMessageHeader(out, handle, moduleMessageId, size + 8);
    out.writeValue(id);
    out.writeValue(size);
    if (size > 0)
        out.write(data, static_cast<uint32_t>(size));
    // Follows the last write, so the message is handed over whole.
    queue->commit();
    return gmpi::MP_OK;
}

int32_t ug_plugin3<gmpi::IMpPlugin2, gmpi::MpEvent>::allocateSharedMemory(const char16_t* name, void** out,
                                                                          float sampleRate, int32_t sizeBytes,
                                                                          int32_t* needInitialise) {
    // Cleared ahead of the other checks, so a caller that gets MP_FAIL is not left with a stale
    // request to fill the table.
    if (needInitialise)
        *needInitialise = 0;
    if (!out)
        return gmpi::MP_FAIL;
    *out = nullptr;
    if (!name)
        return gmpi::MP_FAIL;
    // Rounds up to whole floats: 8 bytes need 2, 10 bytes need 3. A size of 0 gives 0, which means
    // the table is looked up but not created and its length is not checked.
    const int32_t floats = (sizeBytes + 3) / 4;
    // The float table of that name and rate, owned by the engine's shell; created when a
    // size is given, else only found.
    LookupTable* table = createSharedLookup(name, clampSampleRate(sampleRate), floats, sizeBytes > 0);
    // A table smaller than asked for is refused rather than handed out to be overrun.
    if (!table || !table->data() || table->isInteger() || (floats > 0 && table->getSize() < floats))
        return gmpi::MP_FAIL;
    // Exactly the first caller is told to fill it; the table counts as filled only after
    // that module's open has returned.
    const bool fill = fillScope_ && fillScope_->claim(table);
    // A table passes if this call claimed it, if it is already filled, or if the same open claimed
    // it earlier and asks again. Outside open() fillScope_ is null, so just the filled ones pass.
    if (!fill && !table->isFilled() && !(fillScope_ && fillScope_->holds(table)))
        return gmpi::MP_FAIL; // nobody may fill it from here, and it is not complete
    // Stays 0 when the same module asks again for a table it has already claimed.
    if (needInitialise && fill)
        *needInitialise = 1;
    *out = table->data();
    return gmpi::MP_OK;
}

// ---- ug_plugin3's host views ---------------------------------------------------------------

int32_t ug_plugin3_sdk::MpHostView::queryInterface(const gmpi::MpGuid& iid, void** out) {
    if (!out)
        return gmpi::MP_NOSUPPORT;
    *out = nullptr;
    // The caller reads the void pointer back as the interface it asked for, so each branch casts
    // to exactly that type; an uncast pointer could have the wrong address. The views belong to
    // the unit and are valid as long as it is.
    if (gmpi::sameGuid(iid, gmpi::MP_IID_HOST) || gmpi::sameGuid(iid, gmpi::MP_IID_UNKNOWN))
        *out = static_cast<gmpi::IMpHost*>(this);
    else if (gmpi::sameGuid(iid, gmpi::MP_IID_GMPI_HOST))
        *out = static_cast<gmpi::IGmpiHost*>(&owner->gmpiHost_);
    else if (gmpi::sameGuid(iid, gmpi::MP_IID_EMBEDDED_FILE_SUPPORT))
        *out = static_cast<gmpi::IEmbeddedFileSupport*>(&owner->fileSupport_);
    else
        return gmpi::MP_NOSUPPORT;
    return gmpi::MP_OK;
}

int32_t ug_plugin3_sdk::MpHostView::setPin(int32_t t, int32_t pin, int32_t size, const void* data) {
    return owner->setPinFromModule(t, pin, size, data);
}

int32_t ug_plugin3_sdk::MpHostView::setPinStreaming(int32_t t, int32_t pin, int32_t isStreaming) {
    // The module's flag is turned into the engine's two states: ST_RUN while the signal changes,
    // ST_ONE_OFF when it does not.
    return owner->setStreamingFromModule(t, pin, isStreaming ? ST_RUN : ST_ONE_OFF);
}

int32_t ug_plugin3_sdk::GmpiHostView::setPinStreaming(int32_t t, int32_t pin, bool isStreaming) {
    return owner->setStreamingFromModule(t, pin, isStreaming ? ST_RUN : ST_ONE_OFF);
}

int32_t ug_plugin3_sdk::MpHostView::sleep() {
    return owner->sleepFromModule();
}

int32_t ug_plugin3_sdk::MpHostView::sendMessageToGui(int32_t id, int32_t size, const void* data) {
    return owner->sendMessageToGui(id, size, data);
}

int32_t ug_plugin3_sdk::MpHostView::getBlockSize(int32_t* out) {
    if (!out)
        return gmpi::MP_FAIL;
    *out = owner->ug_base::getBlockSize();
    return gmpi::MP_OK;
}

int32_t ug_plugin3_sdk::MpHostView::getSampleRate(float* out) {
    if (!out)
        return gmpi::MP_FAIL;
    *out = owner->ug_base::getSampleRate();
    return gmpi::MP_OK;
}

int32_t ug_plugin3_sdk::MpHostView::getHandle(int32_t* out) {
    if (!out)
        return gmpi::MP_FAIL;
    *out = owner->handle;
    return gmpi::MP_OK;
}

int32_t ug_plugin3_sdk::MpHostView::getHostId(int32_t maxChars, char16_t* out) {
    copyToWideBuffer(sdkHostName, out, maxChars);
    return gmpi::MP_OK;
}

int32_t ug_plugin3_sdk::MpHostView::getHostVersion(int32_t* out) {
    if (!out)
        return gmpi::MP_FAIL;
    *out = sdkHostVersion;
    return gmpi::MP_OK;
}

int32_t ug_plugin3_sdk::MpHostView::getRegisteredName(int32_t maxChars, char16_t* out) {
    std::u16string vendor, second;
    // Without a shell the vendor stays empty, and the module gets an empty text together with
    // MP_OK.
    if (IKvShellDsp* shell = owner->audioMaster ? owner->audioMaster->getShell() : nullptr)
        shell->getVendorName(vendor, second);
    copyToWideBuffer(vendor, out, maxChars);
    return gmpi::MP_OK;
}

int32_t ug_plugin3_sdk::MpHostView::createPinIterator(gmpi::IMpPinIterator** out) {
    if (!out)
        return gmpi::MP_FAIL;
    // The message is a warning: the iterator is created even so, over whatever plugs the unit has
    // at that time.
    if (!(owner->flags & UGF_OPEN))
        owner->postUserMessage(owner->moduleName(),
                               u": Can't iterate pins in constructor. use open() method instead.");
    *out = new MpPinIterator(owner);
    return gmpi::MP_OK;
}

// Reports the unit's polyphonic flag, not whether clones exist at the moment.
int32_t ug_plugin3_sdk::MpHostView::isCloned(int32_t* out) {
    if (!out)
        return gmpi::MP_FAIL;
    *out = (owner->flags & UGF_POLYPHONIC) ? 1 : 0;
    return gmpi::MP_OK;
}

// Starts from the origin of the clone chain, so the module gets the same list whichever clone
// asks; a unit without an origin is itself the start.
int32_t ug_plugin3_sdk::MpHostView::createCloneIterator(gmpi::IMpCloneIterator** out) {
    if (!out)
        return gmpi::MP_FAIL;
    *out = new Sdk3CloneIterator(owner->cloneOrigin ? owner->cloneOrigin : owner);
    return gmpi::MP_OK;
}

int32_t ug_plugin3_sdk::MpHostView::allocateSharedMemory(const char16_t* name, void** out, float sampleRate,
                                                         int32_t sizeBytes, int32_t* needInitialise) {
    return owner->allocateSharedMemory(name, out, sampleRate, sizeBytes, needInitialise);
}

int32_t ug_plugin3_sdk::MpHostView::resolveFilename(const char16_t* name, int32_t maxChars, char16_t* out) {
    // A null name is treated as an empty one, since a string cannot be built from a null pointer.
    const std::u16string full = owner->resolveModuleFile(name ? std::u16string(name) : std::u16string());
    copyToWideBuffer(full, out, maxChars);
    return gmpi::MP_OK;
}

int32_t ug_plugin3_sdk::MpHostView::openProtectedFile(const char16_t* name, gmpi::IProtectedFile** out) {
    if (!out)
        return gmpi::MP_FAIL;
    *out = nullptr;
    const std::u16string full = owner->resolveModuleFile(name ? std::u16string(name) : std::u16string());
    ProtectedFile2* file = ProtectedFile2::open(wideToUtf8(full));
    if (!file)
        return gmpi::MP_FAIL;
    // The older view has no release: the host keeps the reference until it goes.
    owner->openedFiles_.push_back(file);
    *out = static_cast<gmpi::IProtectedFile*>(file);
    return gmpi::MP_OK;
}

namespace {
// Serves the file views of both host kinds. The shell works with wide strings and the module with
// UTF-8, so the name is converted on the way in and the path on the way out. The receiver gets the
// length in bytes.
int32_t resolveToReceiver(SdkModuleHost& host, const char* fileName, gmpi::IMpTextReceiver* receiver) {
    if (!fileName || !receiver)
        return gmpi::MP_FAIL;
    const std::string path = wideToUtf8(host.resolveModuleFile(utf8ToWide(fileName)));
    return receiver->setData(path.data(), static_cast<int32_t>(path.size()));
}

// Opens the path as given, without asking the shell, so a short name has to go through
// resolveFilename first. Unlike openProtectedFile, the reference passes to the caller.
int32_t openExactly(const char* fullUri, gmpi::IProtectedFile2** out) {
    if (!out)
        return gmpi::MP_FAIL;
    *out = nullptr;
    ProtectedFile2* file = fullUri ? ProtectedFile2::open(fullUri) : nullptr;
    if (!file)
        return gmpi::MP_FAIL;
    *out = file;
    return gmpi::MP_OK;
}
} // namespace

int32_t ug_plugin3_sdk::FileSupportView::resolveFilename(const char* fileName,
                                                         gmpi::IMpTextReceiver* receiver) {
    return resolveToReceiver(*owner, fileName, receiver);
}

int32_t ug_plugin3_sdk::FileSupportView::openUri(const char* fullUri, gmpi::IProtectedFile2** out) {
    return openExactly(fullUri, out);
}

// ---- ug_gmpi -------------------------------------------------------------------------------

ug_gmpi::ug_gmpi(Module_Info3_internal* description, gmpi::api::IProcessor* processor)
    : processor_(processor) {
    // An inherited member, which a constructor's initialiser list cannot set.
    moduleType = description;
}

ug_gmpi::~ug_gmpi() {
    // The reference came from the query in createSdkModuleHost.
    if (processor_)
        processor_->release();
    processor_ = nullptr;
}

void ug_gmpi::setModuleBuffer(int32_t pinIndex, float* buffer) {
    if (processor_)
        processor_->setBuffer(pinIndex, buffer);
}

int ug_gmpi::open() {
    ug_base::open();
    reserveLatencyEntry();
    // The processor meets its host here for the first time, after the base is open and the latency
    // entry exists.
    const int32_t result = processor_ ? processor_->open(&processorHost_) : gmpi::MP_FAIL;
    pointAudioPins(0);
    return result;
}

// Same course as the other doProcess, with records in the newer interface's form: they hold a
// small payload themselves and point to a large one.
void ug_gmpi::doProcess(int first, int sampleFrames) {
    const int64_t end = sampleClock + sampleFrames;
    TakenEvents taken;
    PooledRecords<gmpi::api::Event> records(eventPool());
    gmpi::api::Event* head = nullptr;
    gmpi::api::Event* tail = nullptr;
    if (first != bufferOffset)
        pointAudioPins(first);
    takeDueEvents(*this, end, taken, [&](DspEvent* e) {
        gmpi::api::Event* r = records.add();
        // The pool is exhausted, so the module misses this event; the rest of the chain stays
        // intact because r has not been linked.
        if (!r)
            return;
        r->next = nullptr;
        r->timeDelta = static_cast<int32_t>(e->timeStamp - sampleClock);
        // The newer interface numbers its events from 0, so kEventPinValue becomes 0 and the types
        // after it follow in order.
        r->eventType = e->eventType - kEventPinValue;
        r->pinIdx = e->pinIndex;
        r->size_ = e->payloadSize;
        // A large payload is lent from the event, which taken keeps alive until the process call
        // is over; a small one is copied into the record.
        if (e->heapPayload)
            r->oversizeData_ = e->heapPayload;
        else
            std::memcpy(r->data_, e->inlinePayload.bytes, 8);
        // The engine carries bools as 4 bytes; the newer interface takes one byte.
        const bool boolPlug = e->pinIndex >= 0 && e->pinIndex < static_cast<int32_t>(plugs.size()) &&
                              plugs[static_cast<size_t>(e->pinIndex)]->dataType == DT_BOOL;
        // The size test keeps values that are not 4 bytes long as they were copied above.
        if (e->eventType == kEventPinValue && e->payloadSize == 4 && boolPlug) {
            int32_t v = 0;
            // The whole integer is tested, since the first byte alone can mislead: 256 has a zero
            // low byte but still has to arrive as 1.
            std::memcpy(&v, e->inlinePayload.bytes, 4);
            r->size_ = 1;
            r->data_[0] = v != 0 ? 1 : 0;
        }
        (tail ? tail->next : head) = r;
        tail = r;
    });
    if (processor_)
        processor_->process(sampleFrames, head);
    sampleClock = end;
}

// Each supported interface is answered by a separate view held in the unit; for an unknown one the
// out pointer is null.
int32_t ug_gmpi::queryHostInterface(const gmpi::MpGuid& iid, void** out) {
    if (!out)
        return gmpi::MP_NOSUPPORT;
    *out = nullptr;
    if (gmpi::sameGuid(iid, gmpi::api::IID_PROCESSOR_HOST) || gmpi::sameGuid(iid, gmpi::MP_IID_UNKNOWN))
        *out = static_cast<gmpi::api::IProcessorHost*>(&processorHost_);
    else if (gmpi::sameGuid(iid, korvane::IID_EMBEDDED_FILE_SUPPORT))
        *out = static_cast<korvane::IEmbeddedFileSupport*>(&fileSupport_);
    else if (gmpi::sameGuid(iid, korvane::IID_PIN_COUNT))
        *out = static_cast<korvane::IPinCount*>(&pinCount_);
    else if (gmpi::sameGuid(iid, korvane::IID_ELAPSED_TIME))
        *out = static_cast<korvane::IElapsedTime*>(&elapsedTime_);
    else
        return gmpi::MP_NOSUPPORT;
    return gmpi::MP_OK;
}

int32_t ug_gmpi::ProcessorHostView::setPinStreaming(int32_t t, int32_t pin, int32_t state) {
    return owner->setStreamingFromModule(t, pin, state != 0 ? ST_RUN : ST_ONE_OFF);
}

int32_t ug_gmpi::FileSupportView::resolveFilename(const char* fileName, gmpi::IMpTextReceiver* receiver) {
    return resolveToReceiver(*owner, fileName, receiver);
}

int32_t ug_gmpi::FileSupportView::openUri(const char* fullUri, gmpi::IProtectedFile2** out) {
    return openExactly(fullUri, out);
}

// Counts how many plugs exist for the description's last DSP pin, if that pin may be duplicated.
// With last pin id 2 and plugs of ids 0, 1, 2, 2, 2 the answer is 3.
int32_t ug_gmpi::PinCountView::getAutoduplicatePinCount() {
    Module_Info* d = owner->moduleType;
    if (!d || d->getDspPins().empty())
        return 0;
    const InterfaceObject* last = d->getDspPins().rbegin()->second.get();
    if (!last || !(last->getFlags() & PF_AUTO_DUPLICATE))
        return 0;
    int32_t count = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (UPlug* plug : owner->plugs)
        count += plug->pinId == last->getPinId();
    return count;
}

// Reports the direction and type of each plug to the receiver, in the order of the unit's plugs,
// so duplicated pins appear once per copy.
int32_t ug_gmpi::PinCountView::listPins(gmpi::IMpUnknown* receiver) {
    if (!receiver)
        return gmpi::MP_FAIL;
    void* found = nullptr;
    // The result code is not consulted; success shows in found, which therefore has to start as
    // null.
    receiver->queryInterface(korvane::IID_PIN_RECEIVER, &found);
    if (!found)
        return gmpi::MP_NOSUPPORT;
    auto* pins = static_cast<korvane::IPinReceiver*>(found);
    for (UPlug* plug : owner->plugs)
        pins->onPin(plug->direction == DR_OUT, plug->dataType);
    // Gives back the reference obtained by the query above.
    pins->release();
    return gmpi::MP_OK;
}

// ---- Iterators -----------------------------------------------------------------------------

int32_t MpPinIterator::queryInterface(const gmpi::MpGuid& iid, void** out) {
    return answerOwnInterface(iid, gmpi::MP_IID_PIN_ITERATOR, out);
}

int32_t MpPinIterator::getCount() {
    return unit_ ? static_cast<int32_t>(unit_->plugs.size()) : 0;
}

// Goes back to the start; MP_FAIL means there is no pin to read.
int32_t MpPinIterator::first() {
    current_ = 0;
    return getCount() > 0 ? gmpi::MP_OK : gmpi::MP_FAIL;
}

// Stops one past the last pin. With 3 plugs the first two calls after first() succeed, the third
// fails with current_ at 3, and further calls leave it there.
int32_t MpPinIterator::next() {
    if (current_ < getCount())
        ++current_;
    return current_ < getCount() ? gmpi::MP_OK : gmpi::MP_FAIL;
}

// The size is checked at each access, so a position past the end gives null, which the getters
// turn into MP_FAIL.
UPlug* MpPinIterator::current() const {
    if (!unit_ || current_ < 0 || current_ >= static_cast<int32_t>(unit_->plugs.size()))
        return nullptr;
    return unit_->plugs[static_cast<size_t>(current_)];
}

// Returns the plug's index, the number also used to set the module's buffers, and not the pinId
// that duplicated pins share.
int32_t MpPinIterator::getPinId(int32_t* out) {
    UPlug* plug = current();
    if (!plug || !out)
        return gmpi::MP_FAIL;
    *out = plug->index;
    return gmpi::MP_OK;
}

int32_t MpPinIterator::getPinDirection(int32_t* out) {
    UPlug* plug = current();
    if (!plug || !out)
        return gmpi::MP_FAIL;
    *out = plug->direction;
    return gmpi::MP_OK;
}

int32_t MpPinIterator::getPinDatatype(int32_t* out) {
    UPlug* plug = current();
    if (!plug || !out)
        return gmpi::MP_FAIL;
    *out = plug->dataType;
    return gmpi::MP_OK;
}

int32_t Sdk3CloneIterator::queryInterface(const gmpi::MpGuid& iid, void** out) {
    return answerOwnInterface(iid, gmpi::MP_IID_CLONE_ITERATOR, out);
}

// Succeeds even for an empty chain; it is next() that reports the end.
int32_t Sdk3CloneIterator::first() {
    current_ = head_;
    return gmpi::MP_OK;
}

// Hands out the current clone's module and then steps on, so a chain of three gives three
// successes followed by MP_FAIL.
int32_t Sdk3CloneIterator::next(gmpi::IMpUnknown** out) {
    if (!out)
        return gmpi::MP_FAIL;
    *out = nullptr;
    if (!current_)
        return gmpi::MP_FAIL;
    // A unit of another type leaves the result null but still returns MP_OK, so callers should
    // test the pointer as well as the code.
    if (auto* host = dynamic_cast<ug_plugin3Base*>(current_))
        *out = host->getModule();
    current_ = current_->nextClone;
    return gmpi::MP_OK;
}

// ---- ProtectedFile2 ------------------------------------------------------------------------

ProtectedFile2* ProtectedFile2::open(const std::string& utf8Path) {
    if (utf8Path.empty())
        return nullptr;
    std::FILE* file = std::fopen(utf8Path.c_str(), "rb");
    if (!file)
        return nullptr;
    struct stat info {};
    // Checks the opened handle and not the path, so the answer concerns the very file that will be
    // read. Devices and pipes are refused along with folders.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file); // a folder opens on this platform but reads nothing
        return nullptr;
    }
    return new ProtectedFile2(file, utf8Path);
}

ProtectedFile2::~ProtectedFile2() {
    // close() leaves file_ null, so a file the module closed itself is not closed twice.
    if (file_)
        std::fclose(file_);
}

int32_t ProtectedFile2::queryInterface(const gmpi::MpGuid& iid, void** out) {
    return answerOwnInterface(iid, gmpi::MP_IID_PROTECTED_FILE2, out);
}

int32_t ProtectedFile2::read(void* buffer, int64_t maxBytes, int64_t* bytesRead) {
    int64_t n = 0;
    // The test for a positive count matters because a negative one would become a huge size_t. A
    // closed file reads 0 bytes.
    if (file_ && buffer && maxBytes > 0)
        n = static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(maxBytes), file_));
    if (bytesRead)
        *bytesRead = n;
    // The end of the data is no error: it shows as bytesRead being less than was asked for.
    return gmpi::MP_OK;
}

int32_t ProtectedFile2::seek(int64_t offset, int32_t origin) {
    int whence;
    // Maps the interface's three origins to the C library's constants by name, as the standard
    // does not fix their values. Any other origin is refused before the file is touched.
    switch (origin) {
    case 0:
        whence = SEEK_SET;
        break;
    case 1:
        whence = SEEK_CUR;
        break;
    case 2:
        whence = SEEK_END;
        break;
    default:
        return gmpi::MP_FAIL;
    }
    if (!file_ || fseeko(file_, static_cast<off_t>(offset), whence) != 0)
        return gmpi::MP_FAIL;
    return gmpi::MP_OK;
}

int32_t ProtectedFile2::getSize(int64_t* out) {
    if (!out || !file_)
        return gmpi::MP_FAIL;
    // The size is found by seeking to the end, so the position is saved and then restored;
    // otherwise the next read would start at the end.
    const off_t position = ftello(file_);
    fseeko(file_, 0, SEEK_END);
    *out = static_cast<int64_t>(ftello(file_));
    fseeko(file_, position, SEEK_SET);
    return gmpi::MP_OK;
}

// The object outlives its file: after this, reads give 0 bytes, seek and getSize fail, and a
// second close does nothing.
int32_t ProtectedFile2::close() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    return gmpi::MP_OK;
}

// The 64-bit size is capped instead of cut to its low bits: a file of 3,000,000,000 bytes reports
// 2,147,483,647.
int32_t ProtectedFile2::getSize(int32_t* out) {
    int64_t size = 0;
    if (!out || getSize(&size) != gmpi::MP_OK)
        return gmpi::MP_FAIL;
    *out = static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max()));
    return gmpi::MP_OK;
}

int32_t ProtectedFile2::read(char* buffer, int32_t size) {
    // A negative size stays negative when widened, so the 64-bit read does nothing with it.
    return read(buffer, static_cast<int64_t>(size), nullptr);
}
