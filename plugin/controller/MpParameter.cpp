/*
 * Keeps each voice's parameter value as raw bytes and converts it to and from real numbers, the
 * normalised 0 to 1 scale and text. Reads and writes are chosen by field number in getFieldRaw and
 * setFieldRaw, and a value write that changes the bytes notifies the controller. Values from the
 * engine enter through updateFromDsp, which arms a countdown that onTimer runs down, so a burst of
 * updates can count as one gesture. Towards the host, moveHostParameter pushes values out, while
 * storeHostValue only parks an incoming value and raises a dirty flag.
 */
#include "plugin/controller/MpParameter.h"

#include "engine/patch/RawValues.h"
#include "plugin/controller/GuiClient.h"
#include "plugin/controller/MpController.h"
#include "sdk/EnumList.h"
#include "sdk/HostControls.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr char16_t midiLearnMenu[] = u"Learn=1, UnLearn, Edit...";

bool isIntegerType(int32_t datatype) {
    return datatype == DT_INT || datatype == DT_INT64;
}

// The view borrows the string's memory and counts bytes, not characters, so it lasts only until
// the string changes.
template <class T> RawView viewOf(const std::basic_string<T>& text) {
    return RawView{text.data(), static_cast<int64_t>(text.size() * sizeof(T))};
}

double clampUnit(double x) {
    if (!(x > 0.0)) // NaN too
        return 0.0;
    return x > 1.0 ? 1.0 : x;
}

} // namespace

// ---- Free functions -------------------------------------------------------------------------

int64_t nearestInteger(double y) {
    // Converting NaN to an integer is undefined in C++, as is a value out of range, so both are
    // dealt with before the cast.
    if (std::isnan(y))
        return 0;
    constexpr double limit = 9.2e18; // inside the int64 range
    if (y >= limit)
        return static_cast<int64_t>(limit);
    if (y <= -limit)
        return -static_cast<int64_t>(limit);
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int64_t>(std::round(y));
}

std::u16string formatFloat(float value, int32_t decimals) {
    // A negative count asks for automatic precision: three decimals, and one more for each factor
    // of ten the value lies below 0.01, up to eight. For 0.002, c starts at 0.2 and reaches 2
    // after one step, so four decimals give "0.0020".
    if (decimals < 0) {
        decimals = 3;
        const float magnitude = std::fabs(value);
        if (magnitude > 1e-8f) {
            float c = magnitude * 100.0f;
            while (decimals < 8 && c < 1.0f) {
                c *= 10.0f;
                ++decimals;
            }
        }
    }
    // The largest float has 39 digits before the point, so with 60 decimals, sign and point the
    // text still fits the buffer.
    decimals = std::min(decimals, 60);

    char buffer[160];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
    // If the conversion fails, both pointers are equal and the text is empty.
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);

    // "-0.000": a value that shows as zero carries no sign.
    if (!text.empty() && text.front() == '-' && value > -1.0f &&
        text.find_first_not_of("0.", 1) == std::string::npos)
        text.erase(0, 1);
    return std::u16string(text.begin(), text.end());
}

// ---- MpParameter --------------------------------------------------------------------------

const std::string& MpParameter::value0() const {
    // The function returns a reference, so the empty case needs a string that outlives the call.
    static const std::string empty;
    return voiceValues.empty() ? empty : voiceValues.front();
}

// ---- MpParameter_base ----------------------------------------------------------------------

bool MpParameter_base::isEnumerated() const {
    // The type is tested too, because enumList also serves as the file extension field and may
    // hold text that is no list.
    return isIntegerType(datatype) && !enumList.empty();
}

// A value missing from the list, or too wide for 32 bits, gives 0, which is also the first item's
// position.
int32_t MpParameter_base::enumIndexOfValue(int64_t value) const {
    if (value < INT32_MIN || value > INT32_MAX)
        return 0;
    EnumListWalker walker(enumList);
    return walker.findValue(static_cast<int32_t>(value)) ? walker.index() : 0;
}

// Callers pass locals, so the bytes are copied into the member buffer. Each use overwrites it, and
// an earlier scratch view must not be kept past the next getFieldRaw call.
RawView MpParameter_base::scratchView(const void* data, std::size_t size) {
    scratch.assign(static_cast<const char*>(data), size);
    return rawViewOf(scratch);
}

RawView MpParameter_base::getFieldRaw(int32_t field, int32_t voice) {
    switch (field) {
    case gmpi::FieldValue: {
        const std::size_t fixed = static_cast<std::size_t>(fixedRawSize(datatype));
        if (voice >= 0 && static_cast<std::size_t>(voice) < voiceValues.size()) {
            const std::string& value = voiceValues[static_cast<std::size_t>(voice)];
            // A fixed size of 0 means the type varies in length and any stored size is accepted.
            // Otherwise the stored bytes must match the type's width exactly.
            if (fixed == 0 || value.size() == fixed)
                return rawViewOf(value);
        }
        // A voice with no usable value reads as zero bytes of the type's width, or as an empty
        // view for variable-length types.
        scratch.assign(fixed, '\0');
        return rawViewOf(scratch);
    }
    case gmpi::FieldShortName:
    case gmpi::FieldLongName:
        return viewOf(name);
    case gmpi::FieldMenuItems:
        if (datatype == DT_TEXT || datatype == DT_BLOB)
            return {};
        // The terminating null is left out of the size.
        return RawView{midiLearnMenu,
                       static_cast<int64_t>((std::size(midiLearnMenu) - 1) * sizeof(char16_t))};
    case gmpi::FieldMenuSelection: {
        const int32_t zero = 0;
        return scratchView(&zero, sizeof zero);
    }
    case gmpi::FieldRangeMinimum:
    case gmpi::FieldRangeMaximum: {
        const bool maximum = field == gmpi::FieldRangeMaximum;
        const double bound = maximum ? rangeMaximum : rangeMinimum;
        // The width of the answer follows the datatype: eight bytes for a double, one for a bool
        // and a four-byte float otherwise.
        switch (datatype) {
        case DT_DOUBLE:
            return scratchView(&bound, sizeof bound);
        case DT_FLOAT: {
            const float f = static_cast<float>(bound);
            return scratchView(&f, sizeof f);
        }
        case DT_BOOL: {
            const char b = maximum ? 1 : 0;
            return scratchView(&b, 1);
        }
        default: {
            const float f = maximum ? 1.0f : 0.0f;
            return scratchView(&f, sizeof f);
        }
        }
    }
    case gmpi::FieldEnumList:
    case gmpi::FieldFileExtension:
        return viewOf(enumList);
    case gmpi::FieldAutomation:
        return scratchView(&midiController, sizeof midiController);
    case gmpi::FieldAutomationSysex:
        return viewOf(sysex);
    case gmpi::FieldDefault:
        return rawViewOf(defaultValue);
    case gmpi::FieldGrab: {
        const char g = grabbed ? 1 : 0;
        return scratchView(&g, 1);
    }
    case gmpi::FieldNormalized: {
        // Computed at each read; no separate normalised copy is stored here.
        const float n = getNormalised();
        return scratchView(&n, sizeof n);
    }
    case gmpi::FieldHint:
        return rawViewOf(hint);
    default:
        return {};
    }
}

bool MpParameter_base::rawFromNormalised(float normalised, std::string& raw) const {
    if (std::isnan(normalised))
        normalised = 0.0f;
    // With a list, the position picks an item's value; without one it is interpolated, so 0.25
    // over a range of 0 to 10 gives 2.5, which DT_INT then rounds to 3.
    double real;
    if (!enumList.empty())
        real = normalisedToEnumValue(enumList, normalised);
    else
        real = rangeMinimum + (rangeMaximum - rangeMinimum) * static_cast<double>(normalised);

    switch (datatype) {
    case DT_DOUBLE:
        raw = rawFromValue(real);
        return true;
    case DT_BOOL:
        // Exactly 0.5 counts as false here.
        raw = rawFromValue(normalised > 0.5f);
        return true;
    case DT_FLOAT:
        raw = rawFromValue(static_cast<float>(real));
        return true;
    case DT_INT: {
        // Clamped before narrowing, so a result beyond 32 bits stops at the nearest limit.
        const int64_t n = std::clamp<int64_t>(nearestInteger(real), INT32_MIN, INT32_MAX);
        raw = rawFromValue(static_cast<int32_t>(n));
        return true;
    }
    case DT_INT64:
        raw = rawFromValue(nearestInteger(real));
        return true;
    default:
        // Text, blobs and the like have no numeric form: a normalised write leaves them alone.
        return false;
    }
}

bool MpParameter_base::setFieldRaw(int32_t field, int64_t size, const void* data, int32_t voice) {
    // Null data is accepted only together with a size of zero.
    if (size < 0 || (size > 0 && !data))
        return false;
    switch (field) {
    case gmpi::FieldValue: {
        if (voice < 0 || voice >= maxVoices)
            return false;
        // Growing to reach this voice leaves any skipped voices as empty strings, which
        // getFieldRaw reads as zeros for fixed-size types.
        if (voiceValues.size() <= static_cast<std::size_t>(voice))
            voiceValues.resize(static_cast<std::size_t>(voice) + 1);
        std::string& stored = voiceValues[static_cast<std::size_t>(voice)];
        // The comparison is bytewise, so rewriting the same bytes returns false and notifies
        // nobody.
        const bool changed =
            stored.size() != static_cast<std::size_t>(size) ||
            (size > 0 && std::memcmp(stored.data(), data, static_cast<std::size_t>(size)) != 0);
        if (changed) {
            stored.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
            if (controller)
                controller->notifyValueChanged(this, voice);
        }
        return changed;
    }
    case gmpi::FieldDefault:
        defaultValue.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
        // False here means that the current value did not change, not that the write was refused.
        return false;
    case gmpi::FieldGrab: {
        if (size < 1)
            return false;
        const bool now = *static_cast<const unsigned char*>(data) != 0;
        // The exchange sets the flag and yields the old one in a single step, so only a call that
        // flips it sends a notification.
        const bool differs = grabbed.exchange(now) != now;
        if (differs && controller)
            controller->notifyGuiClients(this, gmpi::FieldGrab, voice);
        updateGestureState();
        return differs;
    }
    case gmpi::FieldNormalized: {
        if (size < static_cast<int64_t>(sizeof(float)))
            return false;
        float normalised;
        // Copied rather than cast, because the incoming bytes need not be aligned for a float.
        std::memcpy(&normalised, data, sizeof normalised);
        std::string raw;
        if (!rawFromNormalised(normalised, raw))
            return false;
        // The value write of this class, not an override's: an override reacts once, to the
        // field it was given.
        return MpParameter_base::setFieldRaw(gmpi::FieldValue, static_cast<int64_t>(raw.size()), raw.data(),
                                             voice);
    }
    default:
        return false;
    }
}

void MpParameter_base::updateFromDsp(int32_t messageId, gmpi::hosting::my_input_stream& stream) {
    if (messageId == learnedControllerMessageId) {
        int32_t code = -1;
        if (!stream.readValue(code))
            return;
        midiController = code;
        if (controller)
            controller->notifyGuiClients(this, gmpi::FieldAutomation, 0);
        return;
    }
    if (messageId != parameterMessageId)
        return;

    // The message is one skipped byte, then a record for each voice, ended by voice -1. A record
    // holds the voice number, a 32-bit length if the type varies in size, and the value bytes.
    uint8_t unused = 0;
    int32_t voice = -1;
    if (!stream.readValue(unused) || !stream.readValue(voice))
        return;
    const int32_t fixed = fixedRawSize(datatype);
    while (voice != -1) {
        if (voice < 0)
            return; // malformed: nothing further can be trusted
        int32_t size = fixed;
        if (fixed == 0 && !stream.readValue(size))
            return;
        // Checked before the buffer is allocated, so a bad length cannot ask for more memory than
        // the stream holds.
        if (size < 0 || size > stream.remaining())
            return;
        std::string bytes(static_cast<std::size_t>(size), '\0');
        if (size > 0 && !stream.read(bytes.data(), static_cast<uint32_t>(size)))
            return;

        // The bytes of a voice past the limit have already been read, so the stream stays aligned
        // with the next record.
        if (voice < maxVoices) {
            if (voiceValues.size() <= static_cast<std::size_t>(voice))
                voiceValues.resize(static_cast<std::size_t>(voice) + 1);
            voiceValues[static_cast<std::size_t>(voice)] = std::move(bytes);
            if (controller)
                controller->notifyValueChanged(this, voice);
            // Each stored value rearms the countdown. A previous count below 1 means it had run
            // out, so only then are the timer started and the gesture state refreshed.
            const int32_t previous = dspActivityTicks.exchange(activityTicks);
            if (previous < 1) {
                startTimer(activityTimerPeriodMs);
                updateGestureState();
            }
        }
        if (!stream.readValue(voice))
            return;
    }
}

bool MpParameter_base::onTimer() {
    // fetch_sub returns the count before the decrement. From 2, successive calls see 2, 1 and 0;
    // the third refreshes the gesture state and returns false, leaving -1, which updateFromDsp
    // also treats as run out.
    const int32_t ticks = dspActivityTicks.fetch_sub(1);
    if (ticks > 0)
        return true;
    updateGestureState();
    return false;
}

// Reads the first voice only, and gives 0 if the stored size does not fit the type. An enumerated
// integer yields its position: with items valued 10, 20 and 30, a stored 20 gives 1.
double MpParameter_base::getValueReal() const {
    if (voiceValues.empty())
        return 0.0;
    const std::string& v = voiceValues.front();
    const auto size = static_cast<int64_t>(v.size());
    switch (datatype) {
    case DT_DOUBLE:
        return size == 8 ? rawValueTo<double>(v.data(), size) : 0.0;
    case DT_BOOL:
        return size == 1 && v[0] != 0 ? 1.0 : 0.0;
    case DT_FLOAT:
        return size == 4 ? static_cast<double>(rawValueTo<float>(v.data(), size)) : 0.0;
    case DT_INT: {
        if (size != 4)
            return 0.0;
        const int32_t value = rawValueTo<int32_t>(v.data(), size);
        return isEnumerated() ? enumIndexOfValue(value) : static_cast<double>(value);
    }
    case DT_INT64: {
        if (size != 8)
            return 0.0;
        const int64_t value = rawValueTo<int64_t>(v.data(), size);
        return isEnumerated() ? enumIndexOfValue(value) : static_cast<double>(value);
    }
    default:
        return 0.0;
    }
}

float MpParameter_base::realToNormalised(double real) const {
    if (std::isnan(real))
        return 0.0f;
    switch (datatype) {
    case DT_BOOL:
        return real >= 0.5 ? 1.0f : 0.0f;
    case DT_INT:
    case DT_INT64:
        if (isEnumerated()) {
            const int32_t n = EnumListWalker(enumList).size();
            // A list of one item would otherwise divide by zero below.
            if (n < 2)
                return 0.0f;
            // Here real is an item position: position 2 of 5 items gives 2 / 4 = 0.5.
            return static_cast<float>(clampUnit(static_cast<double>(nearestInteger(real)) / (n - 1)));
        }
        [[fallthrough]];
    case DT_DOUBLE:
    case DT_FLOAT: {
        const double span = rangeMaximum - rangeMinimum;
        if (span == 0.0 || !std::isfinite(span))
            return 0.0f; // an empty range has one position only
        // A reversed range works too, as both differences change sign: 7.5 in a range from 10 down
        // to 0 gives -2.5 / -10 = 0.25.
        return static_cast<float>(clampUnit((real - rangeMinimum) / span));
    }
    default:
        return 0.0f;
    }
}

double MpParameter_base::normalisedToReal(float normalised) const {
    const double v = normalised;
    switch (datatype) {
    case DT_DOUBLE:
    case DT_FLOAT:
        return rangeMinimum + (rangeMaximum - rangeMinimum) * v;
    case DT_BOOL:
        return std::floor(v + 0.5);
    case DT_INT:
    case DT_INT64:
        if (isEnumerated()) {
            const int32_t n = EnumListWalker(enumList).size();
            // Gives an item position: 0.3 with 5 items is 4 * 0.3 + 0.5 = 1.7, cut to 1. The
            // minimum keeps inputs above 1 on the last item.
            return std::min<double>(n - 1, std::trunc((n - 1) * v + 0.5));
        }
        return std::floor(rangeMinimum + (rangeMaximum - rangeMinimum) * v + 0.5);
    default:
        return 0.0;
    }
}

std::u16string MpParameter_base::normalisedToText(float normalised) const {
    if (isEnumerated()) {
        EnumListWalker walker(enumList);
        const int32_t n = walker.size();
        // With 4 items, 0.5 gives 1.5, which rounds to position 2. An empty list or a negative
        // position falls through to the plain number.
        const int64_t i = std::min<int64_t>(n - 1, nearestInteger(static_cast<double>(n - 1) * normalised));
        if (i >= 0 && walker.findIndex(static_cast<int32_t>(i)))
            return std::u16string(walker.itemText());
    }
    return formatFloat(static_cast<float>(normalisedToReal(normalised)), formatFloatAutomatic);
}

float MpParameter_base::textToNormalised(std::u16string_view text) const {
    // For an enumerated parameter the number is taken as an item position, so 2 in a list of 5
    // gives 0.5.
    return realToNormalised(wcstodText(text));
}

// ---- MpParameter_private ---------------------------------------------------------------------

MpParameter_private::MpParameter_private(MpController* owner, bool isPolyphonicParameter)
    : MpParameter_base(owner) {
    polyphonic = isPolyphonicParameter;
}

void MpParameter_private::updateProcessor(int32_t, int32_t voice) {
    if (controller)
        controller->sendParameterToProcessor(this, voice);
}

// ---- KvParameter_vst3_hostControl -----------------------------------------------------------

KvParameter_vst3_hostControl::KvParameter_vst3_hostControl(MpController* owner, int32_t hostControlId)
    : MpParameter_private(owner, false) {
    hostControl = hostControlId;
    name = std::u16string(getHostControlName(hostControlId));
    datatype = getHostControlDatatype(hostControlId);
    // Needs datatype set first. One zeroed voice means the value has its proper size before
    // anything is written.
    voiceValues.assign(1, std::string(static_cast<std::size_t>(fixedRawSize(datatype)), '\0'));
}

bool KvParameter_vst3_hostControl::setFieldRaw(int32_t field, int64_t size, const void* data, int32_t voice) {
    const bool changed = MpParameter_private::setFieldRaw(field, size, data, voice);
    // Runs after the store and passes on the caller's own field and bytes, so a FieldNormalized
    // write delivers the normalised float, not the converted value.
    if (changed && controller)
        controller->handleHostControl(hostControl, field, size, data, voice);
    return changed;
}

// ---- MpParameterJuce --------------------------------------------------------------------------

MpParameterJuce::MpParameterJuce(MpController* owner, bool isInverted, int32_t hostIndex)
    : MpParameter_base(owner), inverted(isInverted), hostParameterIndex(hostIndex) {}

void MpParameterJuce::updateGestureState() {
    // Either source alone holds the gesture open, so releasing a grab while engine updates are
    // still counting down does not close it. Only a change of state is reported.
    const bool active = grabbed || dspActivityTicks > 0;
    if (active == gestureOpen)
        return;
    gestureOpen = active;
    if (controller)
        controller->onGestureChanged(this);
}

void MpParameterJuce::moveHostParameter(float normalised) {
    if (!hostParameter)
        return;
    // A grab or an engine update already holds a gesture open; otherwise this change is one.
    const bool ownGesture = !(grabbed || dspActivityTicks > 0);
    // The decision is kept in ownGesture, so begin and end stay paired even if the grab or the
    // countdown changes during the host call.
    if (ownGesture)
        hostParameter->beginChangeGesture();
    // Inversion is applied only on the way out: 0.2 reaches the host as 0.8, while the stored
    // value is untouched.
    const float hostSide = inverted ? 1.0f - normalised : normalised;
    // Stored before the host call because JUCE can call listeners from inside it, and they must
    // already find this value.
    lastMovedHostValue.store(hostSide, std::memory_order_release);
    hostParameter->setValueNotifyingHost(hostSide);
    if (ownGesture)
        hostParameter->endChangeGesture();
}

void MpParameterJuce::updateProcessor(int32_t field, int32_t) {
    if (field != gmpi::FieldValue && field != gmpi::FieldNormalized)
        return;
    if (controller)
        controller->sendParameterToProcessor(this, 0);
    moveHostParameter(getNormalised());
}

// Works from the bytes passed in rather than from voiceValues, which it neither reads nor changes.
// Types with no numeric form leave the host alone.
void MpParameterJuce::setHostValueFromRaw(const std::string& raw) {
    const auto size = static_cast<int64_t>(raw.size());
    double real;
    switch (datatype) {
    case DT_DOUBLE:
        real = rawValueTo<double>(raw.data(), size);
        break;
    case DT_BOOL:
        real = size > 0 && raw[0] != 0 ? 1.0 : 0.0;
        break;
    case DT_FLOAT:
        real = rawValueTo<float>(raw.data(), size);
        break;
    case DT_INT: {
        const int32_t value = rawValueTo<int32_t>(raw.data(), size);
        // An enumerated value travels as its item's position, as everywhere else.
        real = isEnumerated() ? enumIndexOfValue(value) : static_cast<double>(value);
        break;
    }
    case DT_INT64: {
        const int64_t value = rawValueTo<int64_t>(raw.data(), size);
        real = isEnumerated() ? enumIndexOfValue(value) : static_cast<double>(value);
        break;
    }
    default:
        return;
    }
    moveHostParameter(realToNormalised(real));
}

void MpParameterJuce::storeHostValue(float normalised) {
    if (!std::isfinite(normalised))
        return; // a host's NaN or infinity changes nothing
    // Kept exactly as the host sent it, with no inversion or clamping applied here.
    hostValue.exchange(normalised);
    // The flag follows the value with release order, so a thread that sees it through an acquire
    // read also sees the new value.
    hostValueDirty.store(true, std::memory_order_release);
    if (controller)
        controller->setHostValuesDirty();
}
