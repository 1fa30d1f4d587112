/*
 * Passes timed MIDI records from a ring buffer to a MIDI output pin, each at its sample position
 * in the block. pushRecord appends and moves write_, subProcessReader consumes and moves read_,
 * and equal indexes mean an empty ring. A record lies in one piece, so the writer skips the end of
 * the ring when the record does not fit there, and nextRecord follows the same rule. Each record
 * passes trackMpe, which watches for zone settings, before deliver picks the converter.
 */
#include "modules/stock/MidiIn.h"

#include "engine/hosting/ug_plugin3.h"
#include "engine/master/IKvAudioMaster.h"
#include "engine/oversampler/ug_oversampler.h"

#include <algorithm>
#include <cstring>

const char* const MidiIn::moduleXml = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<PluginList>
  <Plugin id="MIDI In" name="MIDI In" category="MIDI">
    <Parameters>
      <Parameter id="0" datatype="int" persistant="false" />
    </Parameters>
    <GUI graphicsApi="GmpiGui">
      <Pin name="Activity" datatype="int" parameterId="0" />
    </GUI>
    <Audio>
      <Pin name="MIDI Data" datatype="midi" direction="out" />
      <Pin name="Activity" datatype="int" direction="out" parameterId="0" />
      <Pin name="MPE Mode" datatype="bool" default="0" />
    </Audio>
  </Plugin>
</PluginList>
)xml";

MidiIn::MidiIn()
    : converter_([this](gmpi::midi::message_view m, int t) {
          midiOut_.send(m.data(), static_cast<int32_t>(m.size()), t);
      }),
      mpe_([this](gmpi::midi::message_view m, int t) { midiOut_.send(m.data(), static_cast<int32_t>(m.size()), t); }) {
    addPin(midiOut_);
    addPin(activity_);
    addPin(mpeMode_);
}

int32_t MidiIn::open() {
    hostUnit_ = ug_plugin3_sdk::fromHost(getHost());
    if (hostUnit_ && dynamic_cast<OversamplerInnerMaster*>(hostUnit_->audioMaster)) {
        hostUnit_->showMessage(u"This module can't be oversampled. Please move it out of oversampler Container.");
        return -1;
    }
    if (hostUnit_ && hostUnit_->audioMaster)
        hostUnit_->audioMaster->registerSpecialIoModule(this);
    setSubProcess(&MidiIn::subProcessReader);
    // Records reach the ring without a pin event, so a sleeping module would leave them lying
    // there.
    allowSleep(false);
    const float fs = getSampleRate() > 0.0f ? getSampleRate() : 44100.0f;
    spacing_ = static_cast<int32_t>(fs * 0.0001f);
    lookAhead_ = static_cast<int32_t>(fs * 0.1f);
    return MpBase2::open();
}

bool MidiIn::pushRecord(int64_t time, const uint8_t* bytes, int32_t size) {
    // A record stamped fillerTime is refused because nextRecord would take it for a filler.
    if (size < 0 || size > 4 * ringWords || (size > 0 && !bytes) || time == fillerTime)
        return false;
    const int32_t words = recordWords(size);
    const int32_t r = read_.load(std::memory_order_acquire);
    const int32_t w = write_.load(std::memory_order_relaxed);
    // The write index never lands on the read index: that would read as empty.
    int32_t at = w;
    if (w >= r) {
        // A record may end exactly at the ring's end if read_ is not 0, because write_ then wraps
        // to 0. With write_ at 1020, a 4-word record fits when read_ is 8, but with read_ at 0 the
        // full ring would look empty.
        if (!(w + words < ringWords || (w + words == ringWords && r != 0))) {
            // Placed at 0, the record has to stop short of read_: 8 words need read_ at 9 or more.
            if (words >= r)
                return false;
            // No room before the end: a filler there (when a time fits), the record at 0.
            if (ringWords - w >= 2) {
                const auto filler = static_cast<uint64_t>(fillerTime);
                ring_[static_cast<size_t>(w)] = static_cast<uint32_t>(filler);
                ring_[static_cast<size_t>(w + 1)] = static_cast<uint32_t>(filler >> 32);
            }
            at = 0;
        }
    } else if (w + words >= r) {
        return false;
    }
    const auto t = static_cast<uint64_t>(time);
    ring_[static_cast<size_t>(at)] = static_cast<uint32_t>(t);
    ring_[static_cast<size_t>(at + 1)] = static_cast<uint32_t>(t >> 32);
    ring_[static_cast<size_t>(at + 2)] = static_cast<uint32_t>(size);
    auto* payload = reinterpret_cast<uint8_t*>(&ring_[static_cast<size_t>(at + 3)]);
    std::memset(payload, 0, static_cast<size_t>(words - 3) * 4);
    if (size > 0)
        std::memcpy(payload, bytes, static_cast<size_t>(size));
    // The release store comes last, so a reader that sees the new index also sees the whole
    // record.
    write_.store((at + words) % ringWords, std::memory_order_release);
    return true;
}

int32_t MidiIn::nextRecord(int32_t read) const {
    const int32_t w = write_.load(std::memory_order_acquire);
    for (int guard = 0; guard < 2; ++guard) {
        if (read == w)
            return -1;
        if (ringWords - read < 3) { // too short for a record: the writer went on at 0
            read = 0;
            continue;
        }
        const uint64_t t = ring_[static_cast<size_t>(read)] | static_cast<uint64_t>(ring_[static_cast<size_t>(read + 1)]) << 32;
        if (static_cast<int64_t>(t) == fillerTime) {
            read = 0;
            continue;
        }
        return read;
    }
    return read == w ? -1 : read;
}

void MidiIn::trackMpe(const uint8_t* bytes, int32_t size) {
    if (size < 3 || (bytes[0] != 0xB0 && bytes[0] != 0xBF))
        return;
    const int m = bytes[0] == 0xB0 ? 0 : 1;
    const int controller = bytes[1] & 0x7F;
    const int value = bytes[2] & 0x7F;
    int32_t& rpn = rpn_[m];
    switch (controller) {
    case 101:
        // Controllers 101 and 100 carry the high and low 7 bits of the parameter number: values 0
        // and 6 select 6, the MPE configuration, whose zone size then comes with controller 6. The
        // max turns an unselected -1 into 0 before the bits are merged.
        rpn = (std::max(rpn, 0) & 0x7F) | value << 7;
        break;
    case 100:
        rpn = (std::max(rpn, 0) & 0x3F80) | value;
        break;
    case 98:
    case 99:
        // A non-registered parameter is being selected, so a following controller 6 must not be
        // read as a zone size.
        rpn = -1;
        break;
    case 6:
        if (rpn == 6) {
            const int32_t zone = std::min(value, 15);
            if (m == 0) {
                lowerZone_ = zone;
                upperZone_ = std::min(15 - zone, upperZone_);
            } else {
                upperZone_ = zone;
                lowerZone_ = std::min(15 - zone, lowerZone_);
            }
            mpeActive_ = lowerZone_ != 0 || upperZone_ != 0;
        }
        break;
    default:
        break;
    }
}

void MidiIn::deliver(const uint8_t* bytes, int32_t size, int32_t position) {
    const gmpi::midi::message_view message(bytes, static_cast<size_t>(size));
    if (mpeMode_.getValue() || mpeActive_)
        mpe_.convertMessage(message, position);
    else
        converter_.processMidi1(message, position);
}

void MidiIn::subProcessReader(int sampleFrames) {
    const int32_t position = getBlockPosition();
    const int64_t clock = hostUnit_ ? hostUnit_->sampleClock + position : ownClock_;
    ownClock_ += sampleFrames;
    bool delivered = false;
    int32_t c = 0;
    int32_t read = read_.load(std::memory_order_relaxed);
    while (c < sampleFrames) {
        const int32_t at = nextRecord(read);
        if (at < 0)
            break;
        const uint64_t t = ring_[static_cast<size_t>(at)] | static_cast<uint64_t>(ring_[static_cast<size_t>(at + 1)]) << 32;
        const auto size = static_cast<int32_t>(ring_[static_cast<size_t>(at + 2)]);
        if (size < 0 || at + recordWords(size) > ringWords) { // not a record the writer made
            read = write_.load(std::memory_order_acquire);
            break;
        }
        const int64_t due = static_cast<int64_t>(t) - clock;
        // Late records move up to c, which also keeps order and spacing: with a spacing of 4, two
        // records due at 10 go out at 10 and 14.
        int64_t h = std::max<int64_t>(due, c);
        if (h >= sampleFrames) {
            // With 64 frames and a look-ahead of 4410, a record due at 100 stays in the ring,
            // while one due at 5000 goes out at c.
            if (h < lookAhead_)
                break; // due in a later span
            h = c;     // too far ahead: now
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(&ring_[static_cast<size_t>(at + 3)]);
        // Tracking comes first, so the message that sets up a zone already goes through the MPE
        // converter itself.
        trackMpe(bytes, size);
        deliver(bytes, size, position + static_cast<int32_t>(h));
        read = (at + recordWords(size)) % ringWords;
        c = static_cast<int32_t>(h) + spacing_;
        delivered = true;
    }
    // Stored after the loop, since deliver is handed the bytes in place and the writer may reuse
    // the words once read_ has moved.
    read_.store(read, std::memory_order_release);
    if (delivered)
        activity_.setValue(activity_.getValue() + 1, position);
}
