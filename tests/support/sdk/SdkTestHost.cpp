/*
 * Plays the host for one module: it keeps a sample clock, a queue of events sorted by time and a
 * buffer for each audio pin, and calls the module's process span by span. A test attaches a
 * module, may describe pins, connect inputs and queue events, and then run opens the module if
 * needed and moves the clock. Each span fills the inputs, links the due events into a chain and
 * appends the outputs to recordings. What the module reports back during process is stored with
 * absolute times. SdkEventChain builds a chain by hand for processEvents, which bypasses the
 * queue.
 */
#include "tests/support/sdk/SdkTestHost.h"

#include "sdk/RefCounted.h"
#include "sdk/StringUtils.h"
#include "tests/support/AllocationCounter.h"

#include <algorithm>
#include <cstring>

namespace tavrix::test {

namespace {
// Copies the value's bytes as they lie in memory, in the machine's byte order, so T has to be
// trivially copyable. A float gives 4 bytes, a double 8.
template <class T> std::vector<uint8_t> bytesOf(const T& v) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &v, sizeof(T));
    return bytes;
}

bool isStreamEvent(int32_t type) {
    return type == gmpi::EVENT_PIN_STREAMING_START || type == gmpi::EVENT_PIN_STREAMING_STOP;
}
bool isPinStateEvent(int32_t type) {
    return type == gmpi::EVENT_PIN_SET || isStreamEvent(type);
}

// Fills an MpEvent's data: inline up to eight bytes, else pointing at storage.
void fillEventData(gmpi::MpEvent& e, std::vector<uint8_t>& data) {
    // The byte count is set in every case and also tells where the bytes are: up to 8 inside the
    // event, 9 or more behind extraData.
    e.parm2 = static_cast<int32_t>(data.size());
    e.parm3 = e.parm4 = 0;
    e.extraData = nullptr;
    if (data.empty()) {
        // no data
    } else if (data.size() <= 8) {
        // Copies to an offset within the whole event and not to parm3 itself, since up to eight
        // bytes may run on into the field behind it.
        std::memcpy(reinterpret_cast<char*>(&e) + offsetof(gmpi::MpEvent, parm3), data.data(), data.size());
    } else {
        // The event borrows this storage, so the vector must neither be resized nor destroyed
        // until the module has read the chain.
        e.extraData = reinterpret_cast<char*>(data.data());
    }
}

int32_t copyText(std::u16string_view text, int32_t maxChars, char16_t* out) {
    if (!out || maxChars <= 0)
        return gmpi::MP_FAIL;
    copyToWideBuffer(text, out, maxChars);
    return gmpi::MP_OK;
}

// Answers a value through an out-pointer, as the host's getters do.
template <class T> int32_t answerValue(T* out, T value) {
    if (!out)
        return gmpi::MP_FAIL;
    *out = value;
    return gmpi::MP_OK;
}

// The host's iterator over the description's pins.
class TestPinIterator final : public RefCounted<gmpi::IMpPinIterator> {
public:
    // Holds its own copy of the pins, so a later describePins does not disturb an iterator already
    // handed out.
    explicit TestPinIterator(std::vector<SdkPinDescription> pins) : pins_(std::move(pins)) {}
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override {
        return answerOwnInterface(iid, gmpi::MP_IID_PIN_ITERATOR, returnInterface);
    }
    int32_t getCount() override { return static_cast<int32_t>(pins_.size()); }
    int32_t first() override {
        current_ = 0;
        return pins_.empty() ? gmpi::MP_FAIL : gmpi::MP_OK;
    }
    // The position may move past the end, where the getters report failure. With three pins, first
    // gives position 0, next succeeds for 1 and 2 and fails at 3.
    int32_t next() override {
        ++current_;
        return current_ < pins_.size() ? gmpi::MP_OK : gmpi::MP_FAIL;
    }
    // A pin's id is its index in the description, so the position itself is the answer.
    int32_t getPinId(int32_t* v) override { return answer(v, static_cast<int32_t>(current_)); }
    int32_t getPinDirection(int32_t* v) override {
        // The check comes before the index, so a position past the end reads nothing: -1 is
        // written and answer returns MP_FAIL.
        return answer(v, current_ < pins_.size() ? pins_[current_].direction : -1);
    }
    int32_t getPinDatatype(int32_t* v) override {
        return answer(v, current_ < pins_.size() ? pins_[current_].datatype : -1);
    }

private:
    // Private, so other code cannot put an iterator on the stack or delete it directly; its life
    // goes by the reference count.
    ~TestPinIterator() = default;
    int32_t answer(int32_t* out, int32_t value) {
        if (!out)
            return gmpi::MP_FAIL;
        *out = value;
        return current_ < pins_.size() ? gmpi::MP_OK : gmpi::MP_FAIL;
    }
    std::vector<SdkPinDescription> pins_;
    size_t current_ = 0;
};
} // namespace

// ---- Raw values ---------------------------------------------------------------------------

std::vector<uint8_t> rawForHost(float v) {
    return bytesOf(v);
}
std::vector<uint8_t> rawForHost(double v) {
    return bytesOf(v);
}
std::vector<uint8_t> rawForHost(int32_t v) {
    return bytesOf(v);
}
std::vector<uint8_t> rawForHost(int64_t v) {
    return bytesOf(v);
}
std::vector<uint8_t> rawForHost(bool v) {
    // A bool travels as a 4-byte int, so true becomes the bytes of int32_t 1 and not a single
    // byte.
    return bytesOf(static_cast<int32_t>(v ? 1 : 0));
}
std::vector<uint8_t> rawForHost(const std::u16string& v) {
    // Two bytes for each UTF-16 unit and no terminator: a text of 3 units gives 6 bytes, an empty
    // one gives none.
    std::vector<uint8_t> bytes(v.size() * 2);
    if (!v.empty())
        std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}
std::vector<uint8_t> rawForHost(const char16_t* v) {
    // A null pointer counts as an empty text and so gives no bytes.
    return rawForHost(std::u16string(v ? v : u""));
}
std::vector<uint8_t> rawForHost(const std::string& v) {
    return std::vector<uint8_t>(v.begin(), v.end());
}
std::vector<uint8_t> rawForHost(const char* v) {
    return rawForHost(std::string(v ? v : ""));
}
std::vector<uint8_t> rawForHost(const MpBlob& v) {
    return v.size() > 0 ? std::vector<uint8_t>(v.data(), v.data() + v.size()) : std::vector<uint8_t>();
}
std::vector<uint8_t> rawForHost(const std::vector<uint8_t>& v) {
    return v;
}

// ---- SdkEventChain ------------------------------------------------------------------------

SdkEventChain& SdkEventChain::pinValueRaw(int32_t time, int32_t pin, const void* data, int32_t size) {
    // The braces zero the whole item, so fields not set below hold zero. The data is copied, and
    // the caller's memory may go once the call returns.
    Item item{};
    item.event.timeDelta = time;
    item.event.eventType = gmpi::EVENT_PIN_SET;
    item.event.parm1 = pin;
    if (size > 0 && data)
        item.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    items_.push_back(std::move(item));
    return *this;
}

SdkEventChain& SdkEventChain::streaming(int32_t time, int32_t pin, bool isStreaming) {
    return event(time, isStreaming ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP, pin);
}

SdkEventChain& SdkEventChain::midi(int32_t time, int32_t pin, std::vector<uint8_t> bytes) {
    Item item{};
    item.event.timeDelta = time;
    item.event.eventType = gmpi::EVENT_MIDI;
    item.event.parm1 = pin;
    item.data = std::move(bytes);
    items_.push_back(std::move(item));
    return *this;
}

SdkEventChain& SdkEventChain::graphStart(int32_t time) {
    return event(time, gmpi::EVENT_GRAPH_START, 0);
}

SdkEventChain& SdkEventChain::event(int32_t time, int32_t type, int32_t pin) {
    Item item{};
    item.event.timeDelta = time;
    item.event.eventType = type;
    item.event.parm1 = pin;
    items_.push_back(std::move(item));
    return *this;
}

// Builds the linked form afresh from items_, in the order the events were added, without sorting
// by time. The result points into events_ and the items' data, so it holds until the chain is
// changed, destroyed or asked for its head again.
const gmpi::MpEvent* SdkEventChain::head() {
    events_.clear();
    for (auto& item : items_) {
        gmpi::MpEvent e = item.event;
        fillEventData(e, item.data);
        events_.push_back(e);
    }
    // Linked in a second pass, because push_back may move the events while the vector grows and
    // would leave earlier next pointers dangling.
    for (size_t i = 0; i < events_.size(); ++i)
        events_[i].next = i + 1 < events_.size() ? &events_[i + 1] : nullptr;
    return events_.empty() ? nullptr : events_.data();
}

// ---- SdkTestHost --------------------------------------------------------------------------

// Leaves the host's own work out of the allocation count of a process call.
class SdkTestHost::PauseCounting {
public:
    // Stops first, then banks the count so far and resets it, so callProcess does not add the same
    // allocations twice. If a module allocates 2 times, calls setPin and allocates once more,
    // allocations_ grows by 2 here and by 1 at the end of the call.
    explicit PauseCounting(SdkTestHost& host) : host_(host), was_(host.counting_) {
        if (was_) {
            stopCountingAllocations();
            host_.allocations_ += countedAllocations();
            resetCountedAllocations();
            // With the mark off, a second pause inside this one does nothing and cannot restart
            // counting too early.
            host_.counting_ = false;
        }
    }
    ~PauseCounting() {
        if (was_) {
            host_.counting_ = true;
            // Resets before starting, so whatever the counter held during the pause is dropped.
            resetCountedAllocations();
            startCountingAllocations();
        }
    }

private:
    SdkTestHost& host_;
    bool was_;
};

// A block size below 1 becomes 1. Buffer lengths are rounded up to a multiple of four floats: a
// block of 5 gives (5 + 3) & ~3 = 8, a block of 4 stays 4.
SdkTestHost::SdkTestHost(float sampleRate, int32_t blockSize)
    : sampleRate_(sampleRate), blockSize_(std::max(blockSize, 1)),
      bufferFloats_((std::max(blockSize, 1) + 3) & ~3) {}

SdkTestHost::~SdkTestHost() {
    if (plugin_)
        plugin_->release();
}

// Takes over the caller's reference to the module. The query has to come before the release at the
// end, which could otherwise destroy the object. A null module leaves the current one in place.
void SdkTestHost::attach(gmpi::IMpUnknown* module) {
    if (!module)
        return;
    void* plugin = nullptr;
    module->queryInterface(gmpi::MP_IID_PLUGIN2, &plugin);
    if (plugin_)
        plugin_->release();
    plugin_ = static_cast<gmpi::IMpPlugin2*>(plugin);
    if (plugin_)
        plugin_->setHost(static_cast<gmpi::IGmpiHost*>(this));
    module->release(); // the creator's reference; the host keeps the query's
}

void SdkTestHost::describePins(std::vector<SdkPinDescription> pins) {
    pins_ = std::move(pins);
    // From now on open keeps this list, even an empty one, and does not ask the module for its
    // registered pins.
    described_ = true;
}

// Gives the start of the pin's buffer, not the place of the current span. Pins that are not audio
// have no storage and give null.
float* SdkTestHost::buffer(int32_t pin) {
    if (!isValidPin(pin) || buffers_[static_cast<size_t>(pin)].empty())
        return nullptr;
    return buffers_[static_cast<size_t>(pin)].data();
}

// Fails without a module and on a second call. The result of the module's own open is returned at
// the end and does not cut the set-up short.
int32_t SdkTestHost::open() {
    if (!plugin_ || opened_)
        return gmpi::MP_FAIL;
    if (!described_) {
        // The module's own registered pins stand in for its description.
        void* object = nullptr;
        if (plugin_->queryInterface(gmpi::MP_IID_PLUGIN, &object) == gmpi::MP_OK) {
            // The cast requires a module built on MpPluginBase; one that answers this interface
            // from another base needs describePins before open.
            auto* module = static_cast<MpPluginBase*>(static_cast<gmpi::IMpPlugin*>(object));
            pins_.clear();
            for (const auto& [id, pin] : module->getPins()) {
                // The list is indexed by id, so the bound limits how far one large id can stretch
                // it; ids outside are left out. Gaps become float inputs: ids 0 and 3 give four
                // entries, with 1 and 2 filled in.
                if (id >= 0 && id < 1024) {
                    if (static_cast<size_t>(id) >= pins_.size())
                        pins_.resize(static_cast<size_t>(id) + 1, SdkPinDescription{MP_IN, DT_FLOAT});
                    pins_[static_cast<size_t>(id)] = {pin->getDirection(), pin->getDatatype()};
                }
            }
            module->release();
        }
    }
    // Sized in full before any address is handed out, since the module keeps raw pointers into
    // these vectors.
    buffers_.assign(pins_.size(), {});
    for (size_t i = 0; i < pins_.size(); ++i) {
        if (pins_[i].datatype == DT_AUDIO)
            buffers_[i].assign(static_cast<size_t>(bufferFloats_), 0.0f);
    }
    // Set before the module opens, so it has buffers during open, and once more afterwards in case
    // open changed its pins.
    pointBuffers(0);
    unitOpen_ = true; // as in the engine, the module opens after its host unit
    const int32_t result = plugin_->open();
    pointBuffers(0);
    opened_ = true;

    // Graph start, then every input's first state, then what the test queued before open.
    insertEvent({0, gmpi::EVENT_GRAPH_START, 0, {}});
    if (sendInitialValues_) {
        for (size_t i = 0; i < pins_.size(); ++i) {
            const auto& d = pins_[i];
            const auto pin = static_cast<int32_t>(i);
            if (d.direction != MP_IN || d.datatype == DT_MIDI)
                continue;
            if (d.datatype == DT_AUDIO) {
                auto it = audioInputs_.find(pin);
                // An input that is not connected, or is connected as silent, starts with a
                // streaming stop, so the module hears a state for it either way.
                const bool streaming =
                    it != audioInputs_.end() && it->second.connected && it->second.streaming;
                insertEvent({0,
                             streaming ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP,
                             pin,
                             {}});
            } else {
                // A zero of the input's type; bool travels as a 4-byte int.
                const int size = d.datatype == DT_BOOL ? 4 : fixedRawSize(d.datatype);
                insertEvent({0, gmpi::EVENT_PIN_SET, pin, std::vector<uint8_t>(static_cast<size_t>(size))});
            }
        }
    }
    // These go in last, so a value a test queued for time 0 replaces the initial zero of the same
    // pin.
    for (auto& e : beforeOpen_)
        insertEvent(std::move(e));
    beforeOpen_.clear();
    for (size_t i = 0; i < pins_.size(); ++i) {
        // Naming the entry creates an empty recording; recordAudioOutputs appends only to entries
        // that exist.
        if (pins_[i].direction == MP_OUT && pins_[i].datatype == DT_AUDIO)
            audioOut_[static_cast<int32_t>(i)];
    }
    return result;
}

// Before open the events wait in the order given, because the graph start and the initial values
// have to enter the queue first.
void SdkTestHost::schedule(Scheduled event) {
    if (opened_)
        insertEvent(std::move(event));
    else
        beforeOpen_.push_back(std::move(event));
}

void SdkTestHost::insertEvent(Scheduled e) {
    // The engine's ordering: by time; at one time stamp pin events sort by pin id behind the
    // latest graph start, and a later pin event for the same pin replaces the earlier one.
    auto pos = static_cast<std::ptrdiff_t>(events_.size());
    // Stops behind the last event that is not later than e, so events with equal times keep the
    // order they came in.
    while (pos > 0 && events_[static_cast<size_t>(pos - 1)].time > e.time)
        --pos;
    // MIDI, graph starts and the first event at a time stamp need no sorting by pin and go in
    // right here.
    if (pos == 0 || !isPinStateEvent(e.type) || events_[static_cast<size_t>(pos - 1)].time < e.time) {
        events_.insert(events_.begin() + pos, std::move(e));
        return;
    }
    // Walks back through the events of the same time. With a graph start and pins 1 and 4 queued,
    // an event for pin 3 passes 4 and lands behind 1. MIDI is passed over too, so a pin event may
    // end up in front of it.
    for (auto at = pos; at > 0; --at) {
        auto& other = events_[static_cast<size_t>(at - 1)];
        if (other.time < e.time || other.type == gmpi::EVENT_GRAPH_START) {
            events_.insert(events_.begin() + at, std::move(e));
            return;
        }
        if (isPinStateEvent(other.type) && other.pin <= e.pin) {
            // Worked out before the insert, which may move the elements and leave other dangling,
            // and which also moves from e.
            const bool replaces = other.pin == e.pin;
            events_.insert(events_.begin() + at, std::move(e));
            if (replaces)
                events_.erase(events_.begin() + (at - 1));
            return;
        }
    }
    // Reached when all queued events share this time and none is a graph start or a state of the
    // same or a lower pin.
    events_.insert(events_.begin(), std::move(e));
}

// Sample 0 belongs to clock time 0, not to the moment of connecting; times outside the samples
// give silence. The shared pointer lets copies of the source use one set of samples.
void SdkTestHost::connectAudioIn(int32_t pin, std::vector<float> samples, bool streaming) {
    auto shared = std::make_shared<std::vector<float>>(std::move(samples));
    connectAudioIn(
        pin,
        [shared](int64_t time, float* out, int32_t n) {
            for (int32_t i = 0; i < n; ++i) {
                const auto t = time + i;
                out[i] = t >= 0 && t < static_cast<int64_t>(shared->size())
                             ? (*shared)[static_cast<size_t>(t)]
                             : 0.0f;
            }
        },
        streaming);
}

void SdkTestHost::connectAudioIn(int32_t pin, AudioSource source, bool streaming) {
    auto& input = audioInputs_[pin];
    input.source = std::move(source);
    input.connected = true;
    input.streaming = streaming;
    // Before open the flag is just stored, and open derives the first streaming event from it.
    // Afterwards the module has to be told by an event at the current time.
    if (opened_)
        setStreaming(clock_, pin, streaming);
}

void SdkTestHost::setStreaming(int64_t time, int32_t pin, bool streaming) {
    schedule({time, streaming ? gmpi::EVENT_PIN_STREAMING_START : gmpi::EVENT_PIN_STREAMING_STOP, pin, {}});
}

void SdkTestHost::setPinRaw(int64_t time, int32_t pin, std::vector<uint8_t> bytes) {
    schedule({time, gmpi::EVENT_PIN_SET, pin, std::move(bytes)});
}

void SdkTestHost::sendMidi(int64_t time, int32_t pin, std::vector<uint8_t> bytes) {
    schedule({time, gmpi::EVENT_MIDI, pin, std::move(bytes)});
}

// Cuts the time into spans that do not cross a block boundary. With a block of 64 and a span of 48
// the counts run 48, 16, 48, 16. A span size of 0 or less, or above the block size, means the
// whole block, and negative frames process nothing.
void SdkTestHost::run(int64_t frames, int32_t spanSize) {
    if (!opened_)
        open();
    if (!plugin_)
        return;
    if (spanSize <= 0 || spanSize > blockSize_)
        spanSize = blockSize_;
    const int64_t end = clock_ + std::max<int64_t>(frames, 0);
    while (clock_ < end) {
        const auto first = static_cast<int32_t>(clock_ % blockSize_);
        const auto count =
            static_cast<int32_t>(std::min<int64_t>({spanSize, blockSize_ - first, end - clock_}));
        processSpan(first, count);
    }
}

void SdkTestHost::processSpan(int32_t first, int32_t count) {
    const int64_t spanEnd = clock_ + count;
    // Filled before the sleep check, so a source is asked for each stretch of time in order even
    // while the module sleeps.
    for (auto& [pin, input] : audioInputs_) {
        float* b = buffer(pin);
        if (!b)
            continue;
        if (input.source)
            input.source(clock_, b + first, count);
        else
            std::fill_n(b + first, count, 0.0f);
    }

    size_t due = 0;
    // The queue is sorted, so the due events are a run at its front. One that falls exactly on
    // spanEnd belongs to the next span.
    while (due < events_.size() && events_[due].time < spanEnd)
        ++due;
    // A sleeping module is not called until an event is due. Its buffers keep what was last
    // written there, and that is what gets recorded for the span.
    if (asleep_ && due == 0) {
        spans_.push_back({clock_, count, false});
        recordAudioOutputs(first, count);
        clock_ = spanEnd;
        return;
    }
    asleep_ = false;

    // Takes its full size before linking, so the addresses stored in next stay valid.
    chain_.resize(due);
    for (size_t i = 0; i < due; ++i) {
        auto& s = events_[i];
        auto& e = chain_[i];
        e = gmpi::MpEvent{};
        // Events due before the span (queued for a sleeping module) land on its start.
        e.timeDelta = static_cast<int32_t>(std::max<int64_t>(s.time - clock_, 0));
        e.eventType = s.type;
        e.parm1 = s.pin;
        fillEventData(e, s.data);
        e.next = i + 1 < due ? &chain_[i + 1] : nullptr;
    }
    // The module writes from the start of the pointers it was given, so they have to move to where
    // this span begins in the block.
    if (first != bufferOffset_)
        pointBuffers(first);

    callProcess(count, due ? chain_.data() : nullptr);
    // Dropped only after the call, since extraData in the chain points into the bytes of these
    // events.
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(due));
    recordAudioOutputs(first, count);
    clock_ = spanEnd;
}

// Hands a ready-made chain straight to the module, leaving the queue and the input sources alone,
// so the inputs hold whatever the test wrote through buffer. The count is held between 0 and the
// block size, and the clock moves on by it, so a later run continues from there.
int32_t SdkTestHost::processEvents(int32_t count, const gmpi::MpEvent* events) {
    if (!plugin_)
        return gmpi::MP_FAIL;
    if (bufferOffset_ != 0)
        pointBuffers(0);
    count = std::clamp(count, 0, blockSize_);
    const int32_t result = callProcess(count, events);
    recordAudioOutputs(0, count);
    clock_ += count;
    return result;
}

void SdkTestHost::pointBuffers(int32_t offset) {
    for (size_t i = 0; i < buffers_.size(); ++i) {
        if (!buffers_[i].empty())
            plugin_->setBuffer(static_cast<int32_t>(i), buffers_[i].data() + offset);
    }
    bufferOffset_ = offset;
}

int32_t SdkTestHost::callProcess(int32_t count, const gmpi::MpEvent* events) {
    // The callbacks add their block position to this: position 5 in a span that starts at 128 is
    // recorded as 133.
    spanStart_ = clock_;
    // Cleared so that an earlier request does not put the module to sleep again after this call.
    sleepAsked_ = false;
    if (countAllocations_) {
        resetCountedAllocations();
        counting_ = true;
        // Started last and stopped first after the call, so the host's own bookkeeping around
        // process stays out of the count.
        startCountingAllocations();
    }
    const int32_t result = plugin_->process(count, events);
    if (counting_) {
        stopCountingAllocations();
        counting_ = false;
        allocations_ += countedAllocations();
    }
    spans_.push_back({clock_, count, true});
    // Sleep takes effect after this span, and the time recorded is the span's end.
    if (sleepAsked_) {
        asleep_ = true;
        sleepRequests_.push_back(clock_ + count);
    }
    return result;
}

void SdkTestHost::recordAudioOutputs(int32_t first, int32_t count) {
    if (!recordAudio_)
        return;
    // Spans slept through are recorded too, so while recording is on the recordings grow in step
    // with the clock.
    for (auto& [pin, samples] : audioOut_) {
        const float* b = buffer(pin);
        if (b)
            samples.insert(samples.end(), b + first, b + first + count);
    }
}

std::vector<SdkTestHost::StreamingChange> SdkTestHost::streamingChanges(int32_t pin) const {
    std::vector<StreamingChange> result;
    for (const auto& c : streamingChanges_) {
        if (c.pin == pin)
            result.push_back(c);
    }
    return result;
}

const std::vector<float>& SdkTestHost::audioOut(int32_t pin) const {
    // Lets a pin without a recording be answered by reference; the empty vector outlives the call.
    static const std::vector<float> none;
    auto it = audioOut_.find(pin);
    return it == audioOut_.end() ? none : it->second;
}

void SdkTestHost::clearRecords() {
    pinValues_.clear();
    streamingChanges_.clear();
    // Empties the recordings but keeps their entries, without which later output would not be
    // recorded. The clock, the queued events and the allocation total stay as they are.
    for (auto& [pin, samples] : audioOut_)
        samples.clear();
    sleepRequests_.clear();
    spans_.clear();
    guiMessages_.clear();
    latencies_.clear();
    errors_.clear();
}

void SdkTestHost::error(std::string text) {
    errors_.push_back(std::move(text));
}

// ---- Host interface -----------------------------------------------------------------------

int32_t SdkTestHost::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    if (!returnInterface)
        return gmpi::MP_NOSUPPORT;
    *returnInterface = nullptr;
    // The host has several interface bases, and each cast picks the address of the right one
    // before it becomes a void pointer. No reference is added.
    if (iid == gmpi::MP_IID_HOST || iid == gmpi::MP_IID_UNKNOWN)
        *returnInterface = static_cast<gmpi::IMpHost*>(this);
    else if (iid == gmpi::MP_IID_GMPI_HOST)
        *returnInterface = static_cast<gmpi::IGmpiHost*>(this);
    else
        return gmpi::MP_NOSUPPORT;
    return gmpi::MP_OK;
}

int32_t SdkTestHost::setPin(int32_t blockPosition, int32_t pinId, int32_t size, const void* data) {
    // Comes first, so the storing and the error texts below are not counted against the module.
    PauseCounting pause(*this);
    if (!isValidPin(pinId))
        return gmpi::MP_FAIL;
    if (pins_[static_cast<size_t>(pinId)].direction != MP_OUT) {
        error("Error: " + moduleName_ + " sending data out INPUT pin.");
        return gmpi::MP_FAIL;
    }
    if (blockPosition < 0) {
        error("Error: " + moduleName_ +
              " sending data with negative timestamp. Please inform module vendor.");
        return gmpi::MP_FAIL;
    }
    // Stored with an absolute time and a copy of the bytes, because the module's data may be gone
    // once the call returns.
    PinValue v{spanStart_ + blockPosition, pinId, {}};
    if (size > 0 && data)
        v.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    pinValues_.push_back(std::move(v));
    return gmpi::MP_OK;
}

int32_t SdkTestHost::setPinStreaming(int32_t blockPosition, int32_t pinId, int32_t isStreaming) {
    // The comparison yields a bool and so selects the other overload, which does the pausing and
    // the checks.
    return setPinStreaming(blockPosition, pinId, isStreaming != 0);
}

int32_t SdkTestHost::setPinStreaming(int32_t blockPosition, int32_t pinId, bool isStreaming) {
    PauseCounting pause(*this);
    if (!isValidPin(pinId))
        return gmpi::MP_FAIL;
    if (pins_[static_cast<size_t>(pinId)].direction != MP_OUT) {
        error(moduleName_ + " Error: DSP Module setting streaming on INPUT pin");
        return gmpi::MP_FAIL;
    }
    streamingChanges_.push_back({spanStart_ + blockPosition, pinId, isStreaming});
    return gmpi::MP_OK;
}

int32_t SdkTestHost::sleep() {
    // Just a flag that callProcess reads after process returns; nothing here allocates, so no
    // pause is needed.
    sleepAsked_ = true;
    return gmpi::MP_OK;
}

int32_t SdkTestHost::sendMessageToGui(int32_t id, int32_t size, const void* data) {
    PauseCounting pause(*this);
    GuiMessage m{id, {}};
    if (size > 0 && data)
        m.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    guiMessages_.push_back(std::move(m));
    return gmpi::MP_OK;
}

int32_t SdkTestHost::getBlockSize(int32_t* returnValue) {
    return answerValue(returnValue, blockSize_);
}

int32_t SdkTestHost::getSampleRate(float* returnValue) {
    return answerValue(returnValue, sampleRate_);
}

int32_t SdkTestHost::getHandle(int32_t* returnValue) {
    return answerValue(returnValue, handle_);
}

int32_t SdkTestHost::getHostId(int32_t maxChars, char16_t* returnString) {
    return copyText(u"Korvane", maxChars, returnString);
}

int32_t SdkTestHost::getHostVersion(int32_t* returnValue) {
    return answerValue(returnValue, int32_t{160000});
}

int32_t SdkTestHost::getRegisteredName(int32_t maxChars, char16_t* returnString) {
    return copyText(u"", maxChars, returnString);
}

// The caller gets a new iterator with its own reference and has to release it. Asking too early
// records an error but still gives the iterator.
int32_t SdkTestHost::createPinIterator(gmpi::IMpPinIterator** returnIterator) {
    PauseCounting pause(*this);
    if (!returnIterator)
        return gmpi::MP_FAIL;
    if (!unitOpen_)
        error(moduleName_ + ": Can't iterate pins in constructor. use open() method instead.");
    *returnIterator = new TestPinIterator(pins_);
    return gmpi::MP_OK;
}

int32_t SdkTestHost::isCloned(int32_t* returnValue) {
    return answerValue(returnValue, int32_t{0});
}

int32_t SdkTestHost::createCloneIterator(gmpi::IMpCloneIterator** returnIterator) {
    if (returnIterator)
        *returnIterator = nullptr;
    return gmpi::MP_FAIL;
}

// Modules that ask for the same name and rate share one table. The request that creates it gets
// needInitialise 1 and is to fill it; later ones get 0.
int32_t SdkTestHost::allocateSharedMemory(const char16_t* name, void** returnPointer, float sampleRate,
                                          int32_t sizeBytes, int32_t* needInitialise) {
    PauseCounting pause(*this);
    if (needInitialise)
        *needInitialise = 0;
    if (!returnPointer)
        return gmpi::MP_FAIL;
    *returnPointer = nullptr;
    // The rate is cut to a whole number, so rates that differ only in the fraction share a table.
    const auto key = std::make_pair(std::u16string(name ? name : u""), static_cast<int32_t>(sampleRate));
    auto it = sharedMemory_.find(key);
    // As the engine does: a table of that name and rate but of another size is refused.
    if (it != sharedMemory_.end() && sizeBytes > 0 &&
        it->second.size() != static_cast<size_t>((sizeBytes + 3) / 4)) {
        error("shared memory of another size: " + std::string(key.first.begin(), key.first.end()));
        return gmpi::MP_FAIL;
    }
    if (it == sharedMemory_.end()) {
        // A size of 0 or less only looks up an existing table, so it fails when there is none.
        if (sizeBytes <= 0)
            return gmpi::MP_FAIL;
        // Rounded up to whole floats, which start at zero: 10 bytes give (10 + 3) / 4 = 3 floats.
        it = sharedMemory_.emplace(key, std::vector<float>(static_cast<size_t>((sizeBytes + 3) / 4))).first;
        if (needInitialise)
            *needInitialise = 1;
    }
    *returnPointer = it->second.data();
    return gmpi::MP_OK;
}

int32_t SdkTestHost::resolveFilename(const char16_t* shortFilename, int32_t maxChars,
                                     char16_t* returnFullFilename) {
    // The name comes back without a folder added, cut to the room the caller gave.
    return copyText(shortFilename ? shortFilename : u"", maxChars, returnFullFilename);
}

int32_t SdkTestHost::openProtectedFile(const char16_t* shortFilename, gmpi::IProtectedFile** returnFile) {
    if (returnFile)
        *returnFile = nullptr;
    return gmpi::MP_FAIL;
}

int32_t SdkTestHost::setLatency(int32_t latencySamples) {
    PauseCounting pause(*this);
    // Every report is kept in order, repeats included, so a test can see how often the module sent
    // one.
    latencies_.push_back(latencySamples);
    return gmpi::MP_OK;
}

} // namespace tavrix::test
