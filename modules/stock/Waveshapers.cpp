#include "modules/stock/Waveshapers.h"

#include "sdk/StringUtils.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <system_error>

namespace waveshaper {

namespace {

// A curve value (volts) as a table entry: x 0.1 in float; whatever is not finite there is 0.
float tableEntry(double audioValue) {
    if (!(std::fabs(audioValue) <= static_cast<double>(FLT_MAX)))
        return 0.0f; // NaN, infinite, or beyond float
    return static_cast<float>(audioValue);
}

// Reads a decimal number at the start of text as the C library's wide conversion does:
// white space and one sign first, reading stops at the first character that does not fit,
// no number gives 0, a value beyond double gives an infinity (or 0 for a tiny one).
double leadingNumber(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] < 0x80 && isAsciiSpace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    char ascii[128];
    std::size_t n = 0;
    for (; i < text.size() && n < sizeof ascii && text[i] < 0x80; ++i)
        ascii[n++] = static_cast<char>(text[i]);
    if (n > 0 && (ascii[0] == '+' || ascii[0] == '-'))
        return 0.0; // a second sign
    double v = 0.0;
    const auto r = std::from_chars(ascii, ascii + n, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        const std::string_view read(ascii, n);
        const std::size_t e = read.find_first_of("eE");
        v = (e != std::string_view::npos && e + 1 < n && read[e + 1] == '-') ? 0.0 : HUGE_VAL;
    } else if (r.ec != std::errc()) {
        v = 0.0;
    }
    return negative ? -v : v;
}

// The end index of a segment that reaches table position p: trunc(p) up to 512, with NaN
// as 0 and everything at or below -1 as -1 (such a segment writes nothing).
int32_t segmentEnd(double p) {
    if (std::isnan(p))
        return 0;
    if (p >= 512.0)
        return 512;
    if (p <= -1.0)
        return -1;
    return static_cast<int32_t>(p);
}

} // namespace

void tableName(int32_t handle, char16_t (&name)[40]) {
    constexpr std::u16string_view prefix = u"KV waveshaper3 ";
    constexpr std::u16string_view suffix = u" curve";
    char hex[16];
    const auto r = std::to_chars(hex, hex + sizeof hex, static_cast<uint32_t>(handle), 16);
    std::size_t n = 0;
    for (char16_t c : prefix)
        name[n++] = c;
    for (const char* p = hex; p != r.ptr; ++p)
        name[n++] = static_cast<char16_t>(*p);
    for (char16_t c : suffix)
        name[n++] = c;
    name[n] = u'\0'; // at most 15 + 8 + 6 characters
}

float* acquireTable(gmpi::IMpHost* host) {
    if (!host)
        return nullptr;
    int32_t handle = 0;
    host->getHandle(&handle);
    char16_t name[40];
    tableName(handle, name);
    void* memory = nullptr;
    int32_t needInitialise = 0;
    if (host->allocateSharedMemory(name, &memory, -1.0f, tableBytes, &needInitialise) != gmpi::MP_OK || !memory)
        return nullptr;
    auto* table = static_cast<float*>(memory);
    // Nothing may read a fresh table before its first text arrives: it starts as silence.
    if (needInitialise)
        std::fill_n(table, tableFloats, 0.0f);
    return table;
}

void shape(const float* table, const float* in, float* out, int32_t count) {
    auto one = [table](float x) {
        const float a = x + 0.5f;
        if (!(a >= 0.0f)) // below the curve, and NaN
            return table[0];
        const float position = a * 512.0f;
        if (!(position < 512.0f))
            return table[512];
        const int32_t n = static_cast<int32_t>(position);
        return table[n] + (position - static_cast<float>(n)) * (table[n + 1] - table[n]);
    };
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        out[i] = one(in[i]);
        out[i + 1] = one(in[i + 1]);
        out[i + 2] = one(in[i + 2]);
        out[i + 3] = one(in[i + 3]);
    }
    for (; i < count; ++i)
        out[i] = one(in[i]);
}

void fillFromFormula(Evaluator& evaluator, std::u16string_view formula, float* table) {
    // One byte more than the evaluator reads: a longer formula stays longer and is refused.
    char utf8[Evaluator::maxFormulaLength + 1];
    const std::size_t length = wideToUtf8Buffer(formula, utf8, sizeof utf8);
    const std::string_view text = length == 0 ? std::string_view("0") : std::string_view(utf8, std::min(length, sizeof utf8));
    evaluator.parse(text);
    for (int32_t i = 0; i < curvePoints; ++i) {
        evaluator.setVariable("x", i * pointStep - 5.0);
        double y = 0.0;
        int32_t assigned = 0;
        if (evaluator.evaluateParsed(y, assigned) != Evaluator::errorNone)
            y = 0.0;
        table[i] = std::isfinite(y) ? tableEntry(y * 0.1) : 0.0f;
    }
}

bool fillFromPoints(std::u16string_view text, float* table) {
    // Points in percent of the table: X from 0 (-5 V) to 100 (+5 V), Y from 100 (-5 V) to 0.
    double xs[maxPoints];
    double ys[maxPoints];
    int32_t count = 0;
    while (!text.empty() && count < maxPoints) {
        const std::size_t close = text.find(u')');
        if (close == std::u16string_view::npos || close == 0)
            return false;
        const std::size_t open = text.find(u'(');
        const std::size_t comma = text.find(u',');
        const std::size_t xStart = open < close ? open + 1 : 0;
        const std::size_t xEnd = comma > xStart && comma < close ? comma : close;
        const double x = leadingNumber(text.substr(xStart, xEnd - xStart));
        const double y = comma < close ? leadingNumber(text.substr(comma + 1, close - comma - 1)) : 0.0;
        xs[count] = x * 10.0 + 50.0;
        ys[count] = 50.0 - y * 10.0;
        ++count;
        text.remove_prefix(close + 1);
    }
    // The points the text does not give sit at the right end, at the last given level.
    const double lastY = count > 0 ? ys[count - 1] : 50.0;
    for (int32_t k = count; k < maxPoints; ++k) {
        xs[k] = 100.0;
        ys[k] = lastY;
    }

    int32_t previousEnd = 0;
    double a = 0.0; // the table position where the segment starts
    for (int32_t j = 1; j < maxPoints; ++j) {
        const double p = xs[j] * 512.0 * 0.01;
        const int32_t end = j == maxPoints - 1 ? curvePoints : segmentEnd(p);
        // A segment of no width, or running backwards, is flat.
        const double slope = p - a > 0.0 ? (ys[j] - ys[j - 1]) * 0.01 / (a - p) : 0.0;
        const double level = 0.5 - ys[j - 1] * 0.01;
        for (int32_t i = std::max(previousEnd, 0); i < end; ++i)
            table[i] = tableEntry(level + slope * (i - a));
        previousEnd = end;
        a = p;
    }
    return true;
}

} // namespace waveshaper

// ---- Waveshaper2B -------------------------------------------------------------------------

Waveshaper::Waveshaper() {
    addPin(text_);
    addPin(in_);
    addPin(out_);
}

int32_t Waveshaper::open() {
    const int32_t result = MpBase::open();
    text_.reserve(Evaluator::maxFormulaLength + 1);
    table_ = waveshaper::acquireTable(getHost());
    if (table_)
        setSubProcess(&Waveshaper::subProcess);
    else
        setSubProcess(&Waveshaper::subProcessSilence);
    return result;
}

void Waveshaper::onSetPins() {
    if (!table_) {
        out_.setStreaming(false);
        return;
    }
    if (text_.isUpdated()) {
        fillTable();
        if (!in_.isStreaming())
            out_.setStreaming(false); // the new curve's value from this time stamp
    }
    if (in_.isUpdated())
        out_.setStreaming(in_.isStreaming());
}

void Waveshaper::subProcess(int bufferOffset, int sampleFrames) {
    waveshaper::shape(table_, in_.getBuffer() + bufferOffset, out_.getBuffer() + bufferOffset, sampleFrames);
}

void Waveshaper::subProcessSilence(int bufferOffset, int sampleFrames) {
    std::fill_n(out_.getBuffer() + bufferOffset, sampleFrames, 0.0f);
}

void Waveshaper2b::fillTable() {
    waveshaper::fillFromFormula(evaluator_, text_.getValue(), table_);
}

// ---- The XP waveshapers -------------------------------------------------------------------

int32_t KvWaveshaperBase::open() {
    text_.reserve(Evaluator::maxFormulaLength + 1);
    table_ = waveshaper::acquireTable(getHost());
    return MpBase2::open();
}

void KvWaveshaperBase::onSetPins() {
    if (!table_) {
        out_.setStreaming(false);
        setSubProcess(&KvWaveshaperBase::subProcessSilence);
        return;
    }
    if (text_.isUpdated())
        fillTable();
    out_.setStreaming(in_.isStreaming());
    setSubProcess(&KvWaveshaperBase::subProcess);
}

void KvWaveshaperBase::subProcess(int sampleFrames) {
    const int32_t position = getBlockPosition();
    waveshaper::shape(table_, in_.getBuffer() + position, out_.getBuffer() + position, sampleFrames);
}

void KvWaveshaperBase::subProcessSilence(int sampleFrames) {
    std::fill_n(out_.getBuffer() + getBlockPosition(), sampleFrames, 0.0f);
}

KvWaveshaper2Xp::KvWaveshaper2Xp() {
    addPin(text_);
    addPin(in_);
    addPin(out_);
}

void KvWaveshaper2Xp::fillTable() {
    waveshaper::fillFromFormula(evaluator_, text_.getValue(), table_);
}

KvWaveshaper3Xp::KvWaveshaper3Xp() {
    addPin(in_);
    addPin(out_);
    addPin(text_);
}

void KvWaveshaper3Xp::fillTable() {
    waveshaper::fillFromPoints(text_.getValue(), table_);
}
