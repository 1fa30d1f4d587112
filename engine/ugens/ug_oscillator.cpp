/*
 * Generates audio for two oscillators from 32-bit phase accumulators whose overflow ends a cycle.
 * Under one mutex, open() gets shared tables in which each step up in pitch range carries fewer
 * harmonics. Pitch becomes a phase increment, and the increment selects the table band. In
 * ug_oscillator2, processMain cuts a block at sync edges, renderRun fades out the cycle a sync cut
 * off, renderBanded fades between bands and renderSamples reads the table. ug_oscillator_pd reads
 * one cosine table at a bent phase, can alternate two shapes from cycle to cycle and subtracts the
 * running mean.
 */
#include "engine/ugens/ug_oscillator.h"

#include "engine/master/SharedLookupTables.h"
#include "engine/ugens/UnitMechanics.h"
#include "sdk/InterfaceObject.h"
#include "sdk/ModuleFactory.h"
#include "sdk/PinDatatypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

using ugens::isStreaming;

void registerOscillatorUnitGenerators() {
    registerLegacyModule(u"Oscillator", 32819, 144, nullptr, &ugens::createUnit<ug_oscillator2>, 256);
    registerLegacyModule(u"Phase Dist Osc", 32822, 32820, nullptr, &ugens::createUnit<ug_oscillator_pd>, 256);
}

namespace osc {

namespace {
constexpr double kPi = 3.141592653589793;

std::mutex& oscillatorTableMutex() {
    static std::mutex m; // the oscillators' own, held from the lookup until the tables are filled
    return m;
}

struct Partial {
    int32_t n;
    double amplitude;
};

// The partials of a type up to its top harmonic, with the scale and the 0.5 applied.
std::vector<Partial> partialsOf(int32_t type, int32_t top) {
    std::vector<Partial> p;
    switch (type) {
    case 0:
    case 1:
        p.push_back({1, 0.5});
        break;
    case 2:
        // With the factor 0.64 x 0.5 the full series nears a straight line of about -0.5 to 0.5
        // (0.32 x pi / 2 = 0.503); the minus sign makes it rise over the cycle.
        for (int32_t n = 1; n <= std::min(top, 256); ++n)
            p.push_back({n, -1.0 / n * 0.64 * 0.5});
        break;
    case 5: {
        double sign = 1.0;
        // Odd harmonics at 1/n² with alternating signs form a triangle. The levels sum towards pi²
        // / 8 = 1.234, which 0.81 x 0.5 brings to a peak of about 0.5.
        for (int32_t n = 1; n <= std::min(top, 255); n += 2, sign = -sign)
            p.push_back({n, sign / (static_cast<double>(n) * n) * 0.81 * 0.5});
        break;
    }
    default:
        break;
    }
    return p;
}

// Has to name the same harmonics that partialsOf produces: bandTops takes its limits from this
// list, and a mismatch would leave a band whose limit doesn't fit its samples.
std::vector<int32_t> harmonicList(int32_t type) {
    std::vector<int32_t> list;
    if (type == 2)
        for (int32_t n = 1; n <= 256; ++n)
            list.push_back(n);
    else if (type == 5)
        for (int32_t n = 1; n <= 255; n += 2)
            list.push_back(n);
    else
        list.push_back(1);
    return list;
}

// The highest increment a table may be played at falls in proportion to its top harmonic, so a
// table with 8 harmonics ends at an eighth of the limit of a pure sine.
uint32_t upperBound(int32_t top) {
    return static_cast<uint32_t>(kTopBound / top);
}

// A filled band table of the unit's shared tables; its samples (after the header).
const float* sharedBand(ug_base& unit, int32_t type, int32_t band, bool window, int32_t key, uint32_t header[3]) {
    // The name tells type, band and window apart. The key adds the rest: ug_oscillator2 passes its
    // whole-number sample rate, ug_oscillator_pd passes -1.
    const std::u16string name = tableName(type, band, window);
    LookupTable* table = unit.createSharedLookup(name.c_str(), key, kTableEntries, true, true);
    if (!table || table->getSize() < kTableEntries || !table->data())
        throw std::bad_alloc(); // the build fails rather than reading nothing
    fillLookupOnce(table, [&](LookupTable& t) {
        uint32_t h[3];
        bandHeader(type, band, h);
        if (type == 1)
            h[0] = h[2] = 0;
        for (int32_t j = 0; j < 3; ++j)
            t.setValueInt(j, static_cast<int32_t>(h[j]));
        const int32_t top = bandTops(type)[static_cast<size_t>(band)];
        // A cycle is 512 steps. The entries past it repeat the start, so readTable can interpolate
        // from entry 511 to 512 without wrapping its index.
        for (int32_t k = 0; k < 514; ++k)
            t.setValue(kHeader + k, static_cast<float>(waveSample(type, top, window, k)));
    });
    // The header is three raw 32-bit integers inside a float table, hence dataInt and setValueInt.
    // Reading them back returns the values stored with the samples, whoever filled the table.
    const int32_t* words = table->dataInt();
    for (int32_t j = 0; j < 3; ++j)
        header[j] = static_cast<uint32_t>(words[j]);
    return table->data() + kHeader;
}
} // namespace

// Climbs from the lowest harmonic, each time to the first listed one at least sqrt(2) times
// higher, then reverses the chain. Band 0 is therefore the richest and the last band holds
// harmonic 1 alone. For type 2 the climb is 1, 2, 3, 5, 8, 12 and so on to 210; 210 x 1.414 = 297
// is past the list, so 256 is added as the final top.
std::vector<int32_t> bandTops(int32_t type) {
    const std::vector<int32_t> list = harmonicList(type);
    std::vector<int32_t> chain{list.front()};
    for (;;) {
        const double need = chain.back() * 1.414213562373095;
        auto it = std::find_if(list.begin(), list.end(), [need](int32_t n) { return n >= need; });
        if (it == list.end()) {
            if (chain.back() != list.back())
                chain.push_back(list.back());
            break;
        }
        chain.push_back(*it);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

double waveSample(int32_t type, int32_t top, bool window, int32_t k) {
    const std::vector<Partial> partials = partialsOf(type, top);
    const double count = static_cast<double>(partials.size());
    double sum = 0.0;
    for (const Partial& p : partials) {
        // In a saw table the weight falls from 1.0 at the fundamental to nearly 0.08 at the top,
        // which softens the ripple beside the jump. A lone fundamental has n - 1 = 0 and keeps its
        // full level.
        const double w = window ? 0.54 + 0.46 * std::cos((p.n - 1) * kPi / count) : 1.0;
        const double x = k * 2.0 * kPi / 512.0 * p.n;
        sum += p.amplitude * w * (type == 1 ? std::cos(x) : std::sin(x));
    }
    return sum;
}

// Word 1 is the band's upper limit. Word 2 is the upper limit of the next richer band, from which
// this band is chosen, and word 0 is that value times kHysteresis, the lower edge for keeping a
// band already in use. Band 0 has no richer neighbour, so both are 0.
void bandHeader(int32_t type, int32_t band, uint32_t header[3]) {
    const std::vector<int32_t> tops = bandTops(type);
    const auto b = static_cast<size_t>(std::clamp<int32_t>(band, 0, static_cast<int32_t>(tops.size()) - 1));
    header[1] = upperBound(tops[b]);
    if (b == 0) {
        header[0] = header[2] = 0;
        return;
    }
    header[2] = upperBound(tops[b - 1]);
    header[0] = static_cast<uint32_t>(header[2] * kHysteresis);
}

std::u16string tableName(int32_t type, int32_t band, bool window) {
    const std::string s = "KvOsc2Wave" + std::to_string(type) + "H" + std::to_string(band) + "G" + (window ? "1" : "0");
    return std::u16string(s.begin(), s.end());
}

// Entries are 1/48 octave apart: entry 720 is 440 x 2^(720 / 48 - 15) = 440 Hz. At a 44100 Hz
// sample rate the cap holds the top entries at 24255 Hz.
float vToHzEntry(int32_t i, float sampleRate) {
    const double hz = 440.0 * std::exp2(i * 0.020833333333333336 - 15.0);
    return static_cast<float>(std::min(hz, 0.55 * sampleRate));
}

// Interpolates the frequency table, where a pitch step of 0.1 is one octave or 48 entries. Pitch
// 0.5 gives p = 0.5 x 480 + 480 = 720, the 440 Hz entry.
uint32_t incrementPerOctave(const float* vToHz, float x, float twoTo32OverFs) {
    if (!(x > -1.0f)) // -10 V and below, NaN
        return 0;
    const float p = std::min(x, 2.0f) * 480.0f + 480.0f;
    const float whole = std::trunc(p);
    const int32_t i = std::min(static_cast<int32_t>(whole), 1056);
    const float hz = vToHz[i] + (p - whole) * (vToHz[i + 1] - vToHz[i]);
    const float inc = hz * twoTo32OverFs + 0.5f;
    // 4294967040 is the largest float below 2^32. Converting a float of 2^32 or more to uint32_t
    // is undefined, so the result is held there.
    return inc < 4294967040.0f ? static_cast<uint32_t>(inc) : 4294967040u;
}

uint32_t incrementPerKhz(float x, float sampleRate) {
    const float hz = ugens::clampFinite(x * 10000.0f, 0.0f, sampleRate * 0.5f, 0.0f);
    const double inc = static_cast<double>(hz) * 4294967297.0 / sampleRate + 0.5;
    return inc < 4294967295.0 ? static_cast<uint32_t>(inc) : 4294967295u;
}

// Converts cycles into a 32-bit phase and drops whole cycles: 0.25 gives 0.25 x 2^31 x 2 =
// 1073741824, and -0.25 has the fraction 0.75, giving 3221225472. NaN and infinity give no offset.
uint32_t phaseModOffset(float product) {
    if (!std::isfinite(product))
        return 0;
    const double p = product;
    const double frac = p - std::floor(p);
    // For a tiny negative product the subtraction can round to exactly 1.0; the cap then keeps the
    // doubled value at 4294967294, within 32 bits.
    const auto half = static_cast<int64_t>(std::min(frac * 2147483648.0, 2147483647.0));
    return static_cast<uint32_t>(half * 2);
}

// The top 9 bits select the step, so the index can't pass 511 whatever the phase. The low 23 bits
// become the mantissa of a float in [1, 2), which minus 1 is the fraction. Phase 0x40000000, a
// quarter cycle, is entry 128 with fraction 0.
float readTable(const float* samples, uint32_t phase) {
    const uint32_t index = phase >> 23;
    const uint32_t bits = 0x3F800000u | (phase & 0x7FFFFFu);
    float fraction;
    std::memcpy(&fraction, &bits, 4);
    fraction -= 1.0f;
    return samples[index] + (samples[index + 1] - samples[index]) * fraction;
}

// Advances a linear congruential generator in the caller's state. Its low 23 bits make a float in
// [1, 2), so the result lies in [-0.5, 0.5).
float whiteNoise(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    const uint32_t bits = 0x3F800000u | (state & 0x7FFFFFu);
    float f;
    std::memcpy(&f, &bits, 4);
    return f - 1.5f;
}

} // namespace osc

// ---- Oscillator ---------------------------------------------------------------------------

void ug_oscillator2::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Pitch", DR_IN, DT_AUDIO, u"5", u"100, 0, 10, 0", 0, u"1 Volt per Octave, 5V = Middle A",
            &pitch_);
    listPin(pins, nullptr, u"Pulse Width", DR_IN, DT_AUDIO, u"5", u"", 0,
            u"Width of rectangular pulse. -10 to 10 Volts = 0 to 100%", &width_);
    listPin(pins, &waveform, u"Waveform", DR_IN, DT_ENUM, u"1", u"Sine, Saw, Ramp, Triangle, Pulse,White Noise,Pink Noise",
            PF_NONLINEAR_AUDIO_INPUT, u"Selects different wave shapes", nullptr);
    listPin(pins, nullptr, u"Audio Out", DR_OUT, DT_AUDIO, u"0", u"", 0, u"", &out_);
    listPin(pins, nullptr, u"Sync", DR_IN, DT_AUDIO, u"0", u"100, 0, 5, -5", 0,
            u"Syncs this Oscillator to an external signal, usually another oscillator to produce a gnarly sound.", &sync_);
    listPin(pins, nullptr, u"Phase Mod", DR_IN, DT_AUDIO, u"0", u"100, 0, 10, 0", 0,
            u"Varies the phase (-5 to +5 Volts), used for yamaha style frequency modulation.  Don't work on Pulse waveform.",
            &pm_);
    listPin(pins, &freqScale, u"Freq Scale", DR_IN, DT_ENUM, u"0", u"1 Volt/Octave, 1 Volt/kHz ", PF_MINIMISED,
            u"Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
    listPin(pins, nullptr, u"PM Depth", DR_IN, DT_AUDIO, u"5", u"100, 0, 10, 0", 0,
            u"Varies the phase modulation depth (0 to 10 Volts)", &depth_);
    listPin(pins, &smooth, u"Smooth Peaks (Gibbs Effect)", DR_IN, DT_BOOL, u"1", u"", PF_MINIMISED,
            u"Improves the Wave Appearance by rolling off upper harmonics, reduces wave 'brightness' though.", nullptr);
    listPin(pins, &syncCrossfade, u"Sync X-Fade (Anti Alias)", DR_IN, DT_BOOL, u"1", u"", PF_MINIMISED,
            u"Reduces Alias noise when Syncing at Audio rates. Can be disabled to provide precise note-on phase sync "
            u"(usefull for phase modulation patches)",
            nullptr);
}

// The order matters: the tables must exist before selectSet and chooseBand point into them, and
// the starting phase is left to startCall. A table that can't be had throws std::bad_alloc.
int ug_oscillator2::open() {
    sampleRate_ = getSampleRate() > 0.0f ? getSampleRate() : 44100.0f;
    const auto key = static_cast<int32_t>(sampleRate_);
    {
        std::lock_guard<std::mutex> lock(osc::oscillatorTableMutex());
        LookupTable* vToHz = createSharedLookup(u"osc VtoHz", key, osc::kVtoHzEntries, true, true);
        if (!vToHz || vToHz->getSize() < osc::kVtoHzEntries || !vToHz->data())
            throw std::bad_alloc();
        const float fs = sampleRate_;
        fillLookupOnce(vToHz, [fs](LookupTable& t) {
            for (int32_t i = 0; i < osc::kVtoHzEntries; ++i)
                t.setValue(i, osc::vToHzEntry(i, fs));
        });
        vToHz_ = vToHz->data();

        auto fillSet = [&](TableSetData& set, int32_t type, bool window) {
            const auto tops = osc::bandTops(type);
            set.count = static_cast<int32_t>(tops.size());
            for (int32_t b = 0; b < set.count; ++b) {
                uint32_t h[3];
                set.bands[b].samples = osc::sharedBand(*this, type, b, window, key, h);
                set.bands[b].keepLow = h[0];
                set.bands[b].keepHigh = h[1];
                set.bands[b].choose = h[2];
            }
        };
        fillSet(sets_[kSetSine], 0, true);
        fillSet(sets_[kSetSawSmooth], 2, true);
        fillSet(sets_[kSetSaw], 2, false);
        fillSet(sets_[kSetTriangle], 5, false);

        LookupTable* silence = createSharedLookupInt(u"Osc-Silence", -1, osc::kTableEntries, true, true);
        if (!silence || silence->getSize() < osc::kTableEntries || !silence->data())
            throw std::bad_alloc();
        // Each set ends in a band of harmonic 1 alone, so all share this upper limit. Silence
        // covers the range from there to the largest increment, and a pitch falling below it
        // leaves silence at once.
        const uint32_t sineUpper = sets_[kSetSine].bands[0].keepHigh;
        fillLookupOnce(silence, [sineUpper](LookupTable& t) {
            t.setValueInt(0, static_cast<int32_t>(sineUpper));
            t.setValueInt(1, -1); // 0xFFFFFFFF
            t.setValueInt(2, static_cast<int32_t>(sineUpper));
        });
        const int32_t* words = silence->dataInt();
        silence_.keepLow = static_cast<uint32_t>(words[0]);
        silence_.keepHigh = static_cast<uint32_t>(words[1]);
        silence_.choose = static_cast<uint32_t>(words[2]);
        silence_.samples = silence->data() + osc::kHeader;
    }
    twoTo32OverFs = static_cast<float>(4294967296.0 / sampleRate_);
    // Units with different handles start at different points of the noise sequence.
    noise = static_cast<uint32_t>(handle);
    ug_base::open();
    // Both buffers are indexed by block position, as the output is, so they must span a whole
    // block.
    const size_t block = static_cast<size_t>(std::max(getBlockSize(), 1)) + 8;
    scratchA_.assign(block, 0.0f);
    scratchB_.assign(block, 0.0f);
    selectSet();
    increment = incrementFor(pitch_ ? pitch_[getBlockPosition()] : 0.5f);
    chooseBand(increment);
    chooseRoutine();
    postDeferredCall(sampleClock, &ug_oscillator2::startCall);
    return 0;
}

void ug_oscillator2::startCall(EventProcessor* target, const DspEvent*) {
    auto* o = static_cast<ug_oscillator2*>(target);
    const int i = o->getBlockPosition();
    o->plugs[kAudioOut]->setStreaming(o->sampleClock, ST_RUN);
    o->pmOffset = osc::phaseModOffset(o->pm_[i] * o->depth_[i]);
    // The phase is kept with the modulation offset already subtracted, so minus the offset is the
    // start of the unmodulated cycle. Unsigned wrap-around is the intended arithmetic on a cycle.
    o->phase = 0u - o->pmOffset;
    // Taking the present level as the previous one keeps a sync input that is already high from
    // counting as a rising edge.
    o->lastSync = o->sync_[i];
    o->syncHigh = o->lastSync > 0.0f;
}

int16_t ug_oscillator2::clampedWave() const {
    return waveform < kSine ? static_cast<int16_t>(kSine) : (waveform > kPink ? static_cast<int16_t>(kPink) : waveform);
}

uint32_t ug_oscillator2::incrementFor(float pitch) const {
    return freqScale == 1 ? osc::incrementPerKhz(pitch, sampleRate_)
                          : osc::incrementPerOctave(vToHz_, pitch, twoTo32OverFs);
}

// Ramp and Pulse use the saw tables too, since renderSamples derives them by sign and by
// difference.
void ug_oscillator2::selectSet() {
    switch (clampedWave()) {
    case kSine:
        set_ = &sets_[kSetSine];
        break;
    case kTriangle:
        set_ = &sets_[kSetTriangle];
        break;
    default:
        set_ = &sets_[smooth ? kSetSawSmooth : kSetSaw];
        break;
    }
    const BandTable* old = current;
    // With current and any running fade cleared, chooseBand picks from the new set outright;
    // otherwise its keep range could hold on to a band of the old set. The old band is then faded
    // out, unless the choice lands on it again.
    current = nullptr;
    bandFadeRemaining = 0;
    pending = nullptr;
    chooseBand(increment);
    if (old && old != current) {
        pending = old;
        bandFadeRemaining = osc::kBandFade;
    }
}

// Keeps the present band while the increment is inside its keep range, so a pitch wavering around
// a limit doesn't switch back and forth. Otherwise it starts at the poorest band and moves to
// richer ones while the increment is below their choosing point; beyond the poorest band's limit
// it takes silence. During a fade it does nothing, and renderBanded asks again once the fade ends.
void ug_oscillator2::chooseBand(uint32_t inc) {
    if (bandFadeRemaining > 0 || !set_)
        return;
    if (current && inc >= current->keepLow && inc <= current->keepHigh)
        return;
    const BandTable* next = &silence_;
    int32_t band = -1;
    if (set_->count > 0 && inc <= set_->bands[set_->count - 1].keepHigh) {
        band = set_->count - 1;
        while (band > 0 && inc < set_->bands[band].choose)
            --band;
        next = &set_->bands[band];
    }
    if (next == current)
        return;
    if (current) {
        pending = current;
        bandFadeRemaining = osc::kBandFade;
    }
    current = next;
    currentBand = band;
}

void ug_oscillator2::chooseRoutine() {
    if (clampedWave() >= kWhite)
        setSubProcess(&ug_oscillator2::processNoise);
    else
        setSubProcess(&ug_oscillator2::processMain);
}

void ug_oscillator2::onPlugStateChange(int64_t, UPlug* plug, int state) {
    const int i = getBlockPosition();
    switch (plug->index) {
    case kPhaseMod:
    case kPmDepth:
        // Adding the difference of the two offsets moves the modulation without shifting the
        // underlying cycle. While either input streams, renderSamples does the same for each
        // sample.
        if (state != ST_RUN && !isStreaming(plugs[kPhaseMod]) && !isStreaming(plugs[kPmDepth])) {
            const uint32_t next = osc::phaseModOffset(pm_[i] * depth_[i]);
            phase += pmOffset - next;
            pmOffset = next;
        }
        break;
    case kSync:
        if (state != ST_RUN) {
            const bool high = sync_[i] > 0.0f;
            // A steady sync input works as a gate: a change from low to high restarts the cycle,
            // here without a crossfade. lastSync follows along so that the edge scan in
            // processMain continues from this level.
            if (high && !syncHigh)
                phase = 0u - pmOffset;
            syncHigh = high;
            lastSync = sync_[i];
        }
        break;
    case kPitch:
    case kFreqScale:
        // A new scale changes the reading of an unchanged pitch, so it is applied even while the
        // pitch streams.
        if (state != ST_RUN || plug->index == kFreqScale) {
            increment = incrementFor(pitch_[i]);
            chooseBand(increment);
        }
        break;
    case kWaveform:
    case kSmooth:
        selectSet();
        break;
    default:
        break;
    }
    chooseRoutine();
}

// Kind 0 plays the table, 1 inverts it and 2 makes a pulse. The flags compile the per-sample
// updates out for inputs that hold still. Phase, increment and offset live in the caller's state,
// so the same samples can be rendered twice from different phases.
template <int Kind, bool PitchStreams, bool PmStreams>
void ug_oscillator2::renderSamples(const float* table, int start, int n, float* out, RenderState& s) {
    for (int i = start; i < start + n; ++i) {
        if constexpr (PitchStreams)
            s.increment = incrementFor(pitch_[i]);
        if constexpr (PmStreams) {
            const uint32_t next = osc::phaseModOffset(pm_[i] * depth_[i]);
            s.phase += s.pmOffset - next;
            s.pmOffset = next;
        }
        if constexpr (Kind == 0) {
            out[i] = osc::readTable(table, s.phase);
        } else if constexpr (Kind == 1) {
            out[i] = -osc::readTable(table, s.phase);
        } else {
            // Subtracting two saws d apart leaves a rectangle of zero mean, high for the first d
            // of the cycle. Width 0.5 gives d = 0.5 x 2^31, a quarter cycle, with levels 0.75 and
            // -0.25. The limits of 0.99 keep d above 0 and below 2^32, so the conversion stays in
            // range.
            const float w = ugens::clampFinite(width_[i], -0.99f, 0.99f, 0.0f);
            const auto d = static_cast<uint32_t>((1.0f - w) * 2147483648.0f);
            out[i] = osc::readTable(table, s.phase - d) - osc::readTable(table, s.phase);
        }
        s.phase += s.increment;
    }
}

void ug_oscillator2::renderBanded(int start, int n, float* out, RenderState& s, bool primary) {
    auto render = [this](const float* table, int from, int count, float* to, RenderState& st) {
        const bool p = isStreaming(plugs[kPitch]);
        const bool m = isStreaming(plugs[kPhaseMod]) || isStreaming(plugs[kPmDepth]);
        const int16_t w = clampedWave();
        const int kind = w == kRamp ? 1 : (w == kPulse ? 2 : 0);
        using R = void (ug_oscillator2::*)(const float*, int, int, float*, RenderState&);
        // The indices are kind, streaming pitch and streaming modulation, in the order of the
        // template arguments.
        static constexpr R routines[3][2][2] = {
            {{&ug_oscillator2::renderSamples<0, false, false>, &ug_oscillator2::renderSamples<0, false, true>},
             {&ug_oscillator2::renderSamples<0, true, false>, &ug_oscillator2::renderSamples<0, true, true>}},
            {{&ug_oscillator2::renderSamples<1, false, false>, &ug_oscillator2::renderSamples<1, false, true>},
             {&ug_oscillator2::renderSamples<1, true, false>, &ug_oscillator2::renderSamples<1, true, true>}},
            {{&ug_oscillator2::renderSamples<2, false, false>, &ug_oscillator2::renderSamples<2, false, true>},
             {&ug_oscillator2::renderSamples<2, true, false>, &ug_oscillator2::renderSamples<2, true, true>}},
        };
        (this->*routines[kind][p][m])(table, from, count, to, st);
    };
    if (bandFadeRemaining > 0 && pending) {
        const int k = std::min(n, bandFadeRemaining);
        // The outgoing band runs on a copy of the state, so both bands stay in phase and the state
        // advances once.
        RenderState old = s;
        render(pending->samples, start, k, scratchB_.data(), old);
        render(current->samples, start, k, out, s);
        // The outgoing weight is worked out from the samples already done, so a fade split over
        // several calls goes on where it stopped: after 7 samples it is 1 - 7 / 21 = 0.667.
        float b = 1.0f - static_cast<float>(osc::kBandFade - bandFadeRemaining) / 21.0f;
        for (int i = start; i < start + k; ++i) {
            b -= 0.04761905f;
            out[i] = out[i] * (1.0f - b) + scratchB_[static_cast<size_t>(i)] * b;
        }
        // Just the primary render moves the fade on. The other render of the same samples, made
        // for a cycle cut off by sync, needs the same fade position.
        if (primary) {
            bandFadeRemaining -= k;
            if (bandFadeRemaining == 0) {
                pending = nullptr;
                chooseBand(s.increment); // the latest increment decides again
            }
        }
        if (n > k)
            render(current->samples, start + k, n - k, out, s);
        return;
    }
    render(current->samples, start, n, out, s);
}

void ug_oscillator2::renderRun(int start, int n) {
    while (n > 0) {
        RenderState s{phase, increment, pmOffset};
        if (syncFadeRemaining > 0) {
            const int k = std::min(n, syncFadeRemaining);
            // The cycle that a sync edge cut off plays on from its own phase under the new one. It
            // has to be rendered before the primary pass, which advances the band fade they share.
            RenderState old{syncOldPhase, increment, pmOffset};
            renderBanded(start, k, scratchA_.data(), old, false);
            renderBanded(start, k, out_, s, true);
            syncOldPhase = old.phase;
            float c = 0.25f * static_cast<float>(syncFadeRemaining);
            for (int i = start; i < start + k; ++i) {
                c -= 0.2f;
                out_[i] = out_[i] * (1.0f - c) + scratchA_[static_cast<size_t>(i)] * c;
            }
            syncFadeRemaining -= k;
            phase = s.phase;
            increment = s.increment;
            pmOffset = s.pmOffset;
            start += k;
            n -= k;
            continue;
        }
        renderBanded(start, n, out_, s, true);
        phase = s.phase;
        increment = s.increment;
        pmOffset = s.pmOffset;
        return;
    }
}

void ug_oscillator2::processMain(int start, int count) {
    const bool pitchStreams = isStreaming(plugs[kPitch]);
    // A streaming pitch has its band decided once per call, from the first sample, while
    // renderSamples still follows the pitch sample by sample.
    if (pitchStreams && bandFadeRemaining == 0) {
        increment = incrementFor(pitch_[start]);
        chooseBand(increment);
    }
    if (!isStreaming(plugs[kSync])) {
        renderRun(start, count);
        return;
    }
    const int end = start + count;
    int run = start;
    for (int i = start; i < end; ++i) {
        const float x = sync_[i];
        if (lastSync <= 0.0f && x > 0.0f) {
            // The samples before the edge belong to the old cycle and must be rendered before the
            // phase is reset. An edge on the first sample gives a length of 0, which renderRun
            // ignores.
            renderRun(run, i - run);
            run = i;
            // Sub-sample position of the crossing: the new cycle began e samples ago.
            const float e = ugens::clampFinite(x / (x - lastSync), 0.0f, 1.0f, 0.0f);
            const uint32_t g = pitchStreams ? incrementFor(pitch_[i]) : increment;
            const uint32_t m = osc::phaseModOffset(pm_[i] * depth_[i]);
            // The new cycle starts as far in as it would have run since the crossing. From -0.1 to
            // 0.3, e = 0.3 / 0.4 = 0.75, so it begins three quarters of an increment along.
            const auto advanced = static_cast<uint32_t>(static_cast<double>(g) * e);
            syncOldPhase = phase;
            phase = advanced - m;
            pmOffset = m;
            syncFadeRemaining = syncCrossfade ? osc::kSyncFade : 0;
        }
        // Kept between calls, so an edge that falls between two blocks is found as well.
        lastSync = x;
    }
    renderRun(run, end - run);
}

void ug_oscillator2::processNoise(int start, int count) {
    if (clampedWave() == kWhite) {
        for (int i = start; i < start + count; ++i)
            out_[i] = osc::whiteNoise(noise);
        return;
    }
    static constexpr float a[6] = {0.997f, 0.985f, 0.95f, 0.85f, 0.62f, 0.25f};
    static constexpr float c[6] = {0.029591f, 0.032534f, 0.048056f, 0.090579f, 0.10899f, 0.255784f};
    for (int i = start; i < start + count; ++i) {
        const float w = osc::whiteNoise(noise);
        float sum = 0.0f;
        // Six one-pole low-passes, from very slow (0.997) to fast (0.25), run on the same white
        // sample; their sum falls off gradually with frequency, close to pink noise.
        for (int k = 0; k < 6; ++k) {
            pink[k] = a[k] * pink[k] + c[k] * w;
            sum += pink[k];
        }
        out_[i] = sum;
    }
}

// ---- Phase Dist Osc -----------------------------------------------------------------------

void ug_oscillator_pd::listPins(ug_pin_list& pins) {
    listPin(pins, nullptr, u"Pitch", DR_IN, DT_AUDIO, u"5", u"100, 0, 10, 0", 0, u"1 Volt per Octave, 5V = Middle A",
            &pitch_);
    listPin(pins, nullptr, u"Modulation Depth", DR_IN, DT_AUDIO, u"5", u"", 0,
            u"Controls Waveshape distortion. 0 to 10 Volts = 0 to 100%", &depth_);
    listPin(pins, nullptr, u"Audio Out", DR_OUT, DT_AUDIO, u"0", u"", 0, u"", &out_);
    listPin(pins, &wave1, u"Wave1", DR_IN, DT_ENUM, u"0", u"Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3",
            PF_NONLINEAR_AUDIO_INPUT, u"Selects different wave shapes", nullptr);
    listPin(pins, &wave2, u"Wave2", DR_IN, DT_ENUM, u"0",
            u"None=-1,Saw,Square,Pulse,Dbl Sine,Saw-Pulse,Reso1,Reso2,Reso3", PF_NONLINEAR_AUDIO_INPUT,
            u"Selects different wave shapes", nullptr);
    listPin(pins, &freqScale, u"Freq Scale", DR_IN, DT_ENUM, u"0", u"1 Volt/Octave, 1 Volt/kHz ", PF_MINIMISED,
            u"Switches between 1 Volt per Octave or 1 Volt per kHz response.", nullptr);
}

int ug_oscillator_pd::open() {
    sampleRate_ = getSampleRate() > 0.0f ? getSampleRate() : 44100.0f;
    {
        std::lock_guard<std::mutex> lock(osc::oscillatorTableMutex());
        uint32_t h[3];
        // The cosine depends on neither pitch nor sample rate, so one table under key -1 does for
        // all rates. Of its header just the upper limit is used.
        table_ = osc::sharedBand(*this, 1, 0, true, -1, h);
        upper_ = h[1];
    }
    ug_base::open();
    increment = 0;
    currentWave = 0;
    // One-pole coefficient for a corner near 7 Hz: at 44100 Hz it is about 0.000997, so dc follows
    // the mean over roughly 1000 samples.
    k = static_cast<float>(2.0 * std::sin(7.0 * 3.141592653589793 / sampleRate_));
    increment = incrementFor(pitch_[getBlockPosition()]);
    plugs[kAudioOut]->setStreaming(sampleClock, ST_RUN);
    chooseRoutine();
    return 0;
}

uint32_t ug_oscillator_pd::incrementFor(float x) const {
    if (freqScale == 1)
        return osc::incrementPerKhz(x, sampleRate_);
    // NaN fails this test as well, and gives 0 like the values outside the range.
    if (!(x > -11.0f && x < 12.0f))
        return 0;
    const double inc = std::exp2(10.0 * x - 5.0) * 440.0 * 4294967297.0 / sampleRate_ + 0.5;
    return inc < 4294967295.0 ? static_cast<uint32_t>(inc) : 4294967295u; // held before the conversion
}

// Writes up to six points, so the caller needs room for that many. In shapes 0 to 4, d is how far
// a point's x moves per unit of depth; in shapes 5 to 7 the points stay put and d is the level of
// the resonant wave there.
int ug_oscillator_pd::breakpointsOf(int shape, Breakpoint* out) {
    struct Row {
        int count;
        Breakpoint points[6];
    };
    static const Row rows[8] = {
        {3, {{0, 0, 0}, {0.5f, 0.5f, -0.5f}, {1, 1, 0}}},
        {6, {{0, 0, 0}, {0, 0, 0.25f}, {0.5f, 0.5f, -0.25f}, {0.5f, 0.5f, 0.25f}, {1, 1, -0.25f}, {1, 1, 0}}},
        {4, {{0, 0, 0}, {0, 0, 0.5f}, {1, 1, -0.5f}, {1, 1, 0}}},
        {3, {{0, 0, 0}, {0.5f, 1, -0.5f}, {1, 2, 0}}},
        {4, {{0, 0, 0}, {0.5f, 0.5f, 0}, {1, 1, -0.5f}, {1, 1, 0}}},
        {2, {{0, 0, 1}, {1, 1, 0}}},
        {3, {{0, 0, 0}, {0.5f, 0.5f, 1}, {1, 1, 0}}},
        {3, {{0, 0, 1}, {0.5f, 0.5f, 1}, {1, 1, 0}}},
    };
    const Row& r = rows[std::clamp(shape, 0, 7)];
    std::copy(r.points, r.points + r.count, out);
    return r.count;
}

namespace {
// A phase of any size as a table phase: its fraction of a cycle x 2^32.
uint32_t cyclePhase(float g) {
    const double frac = static_cast<double>(g) - std::floor(static_cast<double>(g));
    const double p = frac * 4294967296.0;
    // A fraction that rounds to 1.0 would give 2^32, which doesn't fit the type.
    return p < 4294967295.0 ? static_cast<uint32_t>(p) : 4294967295u;
}
} // namespace

// Finds the two breakpoints around f and interpolates between them. For shape 0 at m = 0.5 the
// middle point moves from 0.5 to 0.25; f = 0.125 is then halfway to it, so t = 0.5 and the cosine
// is read at 0.25 instead of 0.125.
float ug_oscillator_pd::shapeValue(int shape, float f, float m) const {
    Breakpoint bp[6] = {};
    const int n = breakpointsOf(shape, bp);
    const bool resonant = shape >= 5;
    float pos[6] = {};
    for (int j = 0; j < n; ++j)
        pos[j] = resonant ? bp[j].x : bp[j].x + m * bp[j].d;
    // The pair that brackets f; a pair of coinciding breakpoints (no width) is skipped.
    int i = 0;
    // Stopping at n - 2 guarantees that a point i + 1 exists, even for the two-point shape.
    while (i < n - 2 && !(f < pos[i + 1]))
        ++i;
    const float width = pos[i + 1] - pos[i];
    const float t = width > 0.0f ? (f - pos[i]) / width : 1.0f;
    if (!resonant) {
        const float g = bp[i].y + (bp[i + 1].y - bp[i].y) * t;
        return osc::readTable(table_, cyclePhase(g));
    }
    const float c = bp[i].d + (bp[i + 1].d - bp[i].d) * t;
    const float g = (10.0f * m + 1.0f) * f;
    // 0.5 is the cosine's peak. At f = 0 the result is 0.5 for whatever c, and c reaches 0 at the
    // cycle's end, which gives 0.5 again. The wave therefore joins up at the wrap even when 10m +
    // 1 isn't a whole number of cycles.
    return 0.5f - 0.5f * c + c * osc::readTable(table_, cyclePhase(g));
}

void ug_oscillator_pd::onPlugStateChange(int64_t, UPlug* plug, int state) {
    if ((plug->index == kPitch && state != ST_RUN) || plug->index == kFreqScale)
        increment = incrementFor(pitch_[getBlockPosition()]);
    if (plug->index == kWave1 || plug->index == kWave2)
        currentWave = 0;
    chooseRoutine();
}

void ug_oscillator_pd::chooseRoutine() {
    // With a steady pitch above the limit the whole block is silent; a streaming pitch is tested
    // for each sample in process instead.
    if (!isStreaming(plugs[kPitch]) && increment > upper_)
        setSubProcess(&ug_oscillator_pd::processSilence);
    else
        setSubProcess(&ug_oscillator_pd::process);
}

void ug_oscillator_pd::process(int start, int count) {
    const bool pitchStreams = isStreaming(plugs[kPitch]);
    const int shape1 = std::clamp<int>(wave1, 0, 7);
    // -1 stands for no second wave, so wave 1 repeats in each cycle.
    const int shape2 = wave2 < 0 ? -1 : std::clamp<int>(wave2, 0, 7);
    for (int i = start; i < start + count; ++i) {
        if (pitchStreams)
            increment = incrementFor(pitch_[i]);
        float value = 0.0f;
        if (increment <= upper_) {
            // Depth stops at 0.97 so that moving breakpoints don't meet: in shape 0 the middle one
            // gets no lower than 0.5 - 0.485 = 0.015.
            const float m = ugens::clampFinite(depth_[i], 0.0f, 0.97f, 0.0f);
            const int shape = currentWave == 1 && shape2 >= 0 ? shape2 : shape1;
            const float f = static_cast<float>(phase * (1.0 / 4294967296.0));
            // The largest phases round to 1.0 as a float; 0.99999994 is the nearest float below it
            // and keeps f inside the cycle.
            value = shapeValue(shape, f < 1.0f ? f : 0.99999994f, m);
        }
        // The shapes can have a mean other than zero. The output is the value minus the slow
        // average, which is updated afterwards.
        out_[i] = value - dc;
        dc -= (dc - value) * k;
        const uint32_t before = phase;
        phase += increment;
        if (phase < before) // a new cycle: the next wave of the list
            currentWave = shape2 >= 0 ? 1 - currentWave : 0;
    }
}

// Leaves phase and dc alone, so the wave goes on from the same point when process returns.
void ug_oscillator_pd::processSilence(int start, int count) {
    std::fill(out_ + start, out_ + start + count, 0.0f);
}
