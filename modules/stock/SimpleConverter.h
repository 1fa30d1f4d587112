// The plain value converters: one control input (pin 0) and one control output (pin 1) of two
// value types, joined by the conversion of sdk/ValueConversions.h.
#pragma once

#include "sdk/MpBase.h"
#include "sdk/MpPin.h"
#include "sdk/ValueConversions.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

// Converts each new input value and sends the result only when it differs from the value the
// output holds (texts compare unit by unit, numbers numerically; a NaN is never sent). It
// renders nothing and sleeps between changes. FromDatatype lets an enumeration input carry
// its value as int.
template <class From, class To, int FromDatatype = MpValueRaw<From>::datatype>
requires HasValueConversion<From, To>
class SimpleConverter : public MpBase {
public:
    SimpleConverter() {
        addPinWithId(0, in_);
        addPinWithId(1, out_);
    }

    // Audio thread: at each time stamp at which the input changed. Fixed-width values
    // allocate nothing; a text result is a new value copy.
    void onSetPins() override {
        const To result = ValueConversion<From, To>::convert(in_.getValue());
        if constexpr (std::is_floating_point_v<To>) {
            if (std::isnan(result))
                return;
        }
        out_.setValue(result);
    }

private:
    MpControlPin<From, MP_IN, FromDatatype> in_;
    MpControlPin<To, MP_OUT> out_;
};

// The instances, named for their module type ids ("KV BoolToFloat" and so on).
using BoolToFloat = SimpleConverter<bool, float>;
using BoolToInt = SimpleConverter<bool, std::int32_t>;
using BoolToText = SimpleConverter<bool, std::u16string>;
using BoolToText8 = SimpleConverter<bool, std::string>;
using Float64ToFloat = SimpleConverter<double, float>;
using FloatToBool = SimpleConverter<float, bool>;
using FloatToFloat64 = SimpleConverter<float, double>;
using FloatToInt = SimpleConverter<float, std::int32_t>;
using FloatToText = SimpleConverter<float, std::u16string>;
using FloatToText8 = SimpleConverter<float, std::string>;
using Int64ToInt = SimpleConverter<std::int64_t, std::int32_t>;
using IntToBool = SimpleConverter<std::int32_t, bool>;
using IntToFloat = SimpleConverter<std::int32_t, float>;
using IntToInt64 = SimpleConverter<std::int32_t, std::int64_t>;
using IntToText = SimpleConverter<std::int32_t, std::u16string>;
using IntToText8 = SimpleConverter<std::int32_t, std::string>;
using ListToInt = SimpleConverter<std::int32_t, std::int32_t, DT_ENUM>;
using TextToText8 = SimpleConverter<std::u16string, std::string>;
using Text8ToBool = SimpleConverter<std::string, bool>;
using Text8ToText = SimpleConverter<std::string, std::u16string>;
using TextToBool = SimpleConverter<std::u16string, bool>;
using TextToFloat = SimpleConverter<std::u16string, float>;
using TextToInt = SimpleConverter<std::u16string, std::int32_t>;
