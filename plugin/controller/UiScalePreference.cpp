/*
 * Keeps a UI scale factor as text in the preferences, filed under the plug-in's name. Reading
 * falls back to 1 when the text yields no finite number. Writing takes the raw bytes of a
 * parameter field and leaves the stored text alone when they don't fit.
 */
#include "plugin/controller/UiScalePreference.h"

#include "modules/stock/PreferencesFile.h"
#include "sdk/BundleInfo.h"
#include "sdk/StringUtils.h"
#include "sdk/ValueConversions.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

constexpr std::u16string_view uiScaleKey = u"PluginUIScale";

std::u16string pluginFolder() {
    return utf8ToWide(BundleInfo::instance()->pluginName);
}

} // namespace

float readUiScalePreference() {
    const std::string text = wideToUtf8(getPreference(pluginFolder(), uiScaleKey, u""));
    std::string_view t(text);
    // from_chars accepts neither leading spaces nor a plus sign, so both are dropped first.
    while (!t.empty() && isAsciiSpace(static_cast<unsigned char>(t.front())))
        t.remove_prefix(1);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    float value = 0.0f;
    const auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    // from_chars also parses inf and nan, hence the finite test. Text after the number is ignored:
    // 1.5x reads as 1.5.
    if (t.empty() || result.ec != std::errc() || !std::isfinite(value))
        return 1.0f;
    return value;
}

float readUsableUiScalePreference() {
    const float scale = readUiScalePreference();
    return isUsableUiScale(scale) ? scale : 1.0f;
}

std::string uiScaleText(float scale) {
    return floatToText8(scale);
}

void writeUiScalePreference(int32_t, int32_t field, int32_t, RawView value) {
    if (field != 0 || !value.data || value.size != static_cast<int64_t>(sizeof(float)))
        return;
    float scale;
    std::memcpy(&scale, value.data, sizeof scale);
    if (!std::isfinite(scale))
        return;
    setPreference(pluginFolder(), uiScaleKey, utf8ToWide(uiScaleText(scale)));
}
