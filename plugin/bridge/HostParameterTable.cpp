/*
 * Turns the controller's host-mirrored parameters into plain descriptions, one at a time in list
 * order. The datatype, and for integers whether an enumeration list is set, picks choice, bool or
 * float, and the other kinds' fields keep their initial values. Defaults are whatever the
 * parameter holds at the call, so its value must be in place before it is described.
 */
#include "plugin/bridge/HostParameterTable.h"

#include "engine/patch/RawValues.h"
#include "plugin/controller/GuiClient.h"
#include "plugin/controller/MpController.h"
#include "plugin/controller/MpParameter.h"
#include "sdk/EnumList.h"
#include "sdk/PinDatatypes.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

std::string decimalText(std::int32_t value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

// The stored integer of voice 0 (the item value an enumerated parameter holds).
std::int64_t storedInteger(MpParameter& parameter) {
    const RawView raw = parameter.getFieldRaw(gmpi::FieldValue, 0);
    // The read width follows the datatype, and a 32-bit value is widened so that the caller
    // handles one type.
    if (parameter.datatype == DT_INT64)
        return rawValueTo<std::int64_t>(raw.data, raw.size);
    return rawValueTo<std::int32_t>(raw.data, raw.size);
}

void describeChoice(MpParameter& parameter, const std::u16string& list, HostParameterInfo& info) {
    info.kind = HostParameterKind::Choice;
    const std::int64_t value = storedInteger(parameter);
    EnumListIterator it(list);
    for (it.first(); !it.isDone(); it.next()) {
        // The index is taken before the push, and the loop runs on after a match because every
        // item's text is needed. With item values 0, 5, 5 and a stored 5, defaultItem becomes 1,
        // then 2.
        if (it.value == value)
            info.defaultItem = static_cast<int>(info.items.size());
        info.items.push_back(wideToUtf8(it.text));
    }
}

} // namespace

HostParameterInfo describeHostParameter(MpParameter& parameter, std::int32_t hostIndex,
                                        ValueTextChooser chooser) {
    HostParameterInfo info;
    info.hostIndex = hostIndex;
    info.id = decimalText(hostIndex);
    info.name = wideToUtf8(parameter.name);
    info.handle = parameter.handle;

    const std::int32_t type = parameter.datatype;
    if (type == DT_INT || type == DT_INT64) {
        const RawView field = parameter.getFieldRaw(gmpi::FieldEnumList, 0);
        const std::u16string list = wideStringFromRaw(field.data, field.size);
        // An integer without a list goes on to the float description.
        if (!list.empty()) {
            describeChoice(parameter, list, info);
            return info;
        }
    }
    if (type == DT_BOOL) {
        info.kind = HostParameterKind::Bool;
        info.defaultOn = parameter.getValueReal() != 0.0;
        return info;
    }

    info.kind = HostParameterKind::Float;
    const double atZero = parameter.normalisedToReal(0.0f);
    const double atOne = parameter.normalisedToReal(1.0f);
    // The ends can arrive in reverse: 10 at zero and -30 at one become minimum -30 and maximum 10.
    info.minimum = static_cast<float>(std::min(atZero, atOne));
    info.maximum = static_cast<float>(std::max(atZero, atOne));
    info.defaultValue = static_cast<float>(parameter.getValueReal());
    info.valueText = chooser ? chooser(parameter.handle) : &formatDefaultParameterValue;
    return info;
}

std::vector<HostParameterInfo> describeHostParameters(MpController& controller, ValueTextChooser chooser) {
    std::vector<HostParameterInfo> infos;
    // The position in this list becomes the host index and the id, so an entry inserted or removed
    // shifts the ids of those after it.
    const auto& mirrored = controller.hostMirroredParameters();
    infos.reserve(mirrored.size());
    for (std::size_t i = 0; i < mirrored.size(); ++i)
        infos.push_back(describeHostParameter(*mirrored[i], static_cast<std::int32_t>(i), chooser));
    return infos;
}

// With inverted set, 0.25 becomes 0.75.
float hostNormalisedValue(const MpParameter& parameter, bool inverted) {
    const float v = parameter.getNormalised();
    return inverted ? 1.0f - v : v;
}
