// Damaged host states through the built deliverables: thousands of deterministic mutations of
// a valid VST3 component state and of a valid VST2 chunk are handed to the plug-in as a host
// restoring a damaged session would. None may crash (the sanitizer build makes every stray
// read fatal), each leaves every parameter at a finite normalised value in range, and the
// valid state still round-trips exactly afterwards.
#include "tests/support/TestEnv.h"
#include "tools/HeadlessHost.h"
#include "tests/deliverables/support/HostedTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The trailer JUCE's VST3 wrapper appends: int64 0, the private block, its int64 size, then
// this identifier.
constexpr const char* privateDataIdentifier = "JUCEPrivateData";
constexpr std::size_t identifierSize = 15;

// Deterministic mutations of one valid state. The generator's raw output is specified by the
// standard, so every run and every machine sees the same states.
class Mutator {
public:
    Mutator(std::string valid, std::uint32_t seed) : valid_(std::move(valid)), random_(seed) {}

    std::string next() {
        std::string s = valid_;
        switch (below(8)) {
        case 0: // one flipped bit anywhere
        case 1:
            flipBit(s, below(s.size()));
            break;
        case 2: // one flipped bit in the last 64 bytes (for VST3 the wrapper's trailer)
            flipBit(s, s.size() - 1 - below(std::min<std::size_t>(64, s.size())));
            break;
        case 3: // up to four random bytes
            for (std::size_t n = 1 + below(4); n > 0; --n)
                s[below(s.size())] = static_cast<char>(below(256));
            break;
        case 4: // cut short
            s.resize(below(s.size()));
            break;
        case 5: // one byte more or less somewhere
            if (below(2) == 0)
                s.insert(s.begin() + static_cast<std::ptrdiff_t>(below(s.size() + 1)), static_cast<char>(below(256)));
            else
                s.erase(s.begin() + static_cast<std::ptrdiff_t>(below(s.size())));
            break;
        case 6: // the trailer's size field, when there is one, replaced by an extreme value
            setTrailerSize(s);
            break;
        default: // several flipped bits
            for (std::size_t n = 2 + below(15); n > 0; --n)
                flipBit(s, below(s.size()));
            break;
        }
        return s;
    }

private:
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random_() % n); }
    void flipBit(std::string& s, std::size_t at) {
        if (at < s.size())
            s[at] = static_cast<char>(s[at] ^ (1 << below(8)));
    }
    void setTrailerSize(std::string& s) {
        if (s.size() < identifierSize + 8 || s.compare(s.size() - identifierSize, identifierSize, privateDataIdentifier) != 0) {
            flipBit(s, below(s.size()));
            return;
        }
        const std::uint64_t sizes[] = {0,
                                       1,
                                       s.size(),
                                       s.size() - identifierSize - 8,
                                       s.size() - identifierSize - 15,
                                       s.size() * 2,
                                       0x7fffffffu,
                                       0xffffffffu,
                                       std::uint64_t{1} << 63,
                                       ~std::uint64_t{0}};
        const std::uint64_t size = sizes[below(std::size(sizes))];
        std::memcpy(s.data() + s.size() - identifierSize - 8, &size, 8);
    }

    std::string valid_;
    std::mt19937 random_;
};

struct Deliverable {
    const char* name;
    const char* path;
    std::uint32_t seed;
};

void PrintTo(const Deliverable& deliverable, std::ostream* out) {
    *out << deliverable.name;
}

const Deliverable deliverables[] = {{"VST3", TAVRIX_VST3_BUNDLE, 0x5633u}, {"VST2", TAVRIX_VST2_LIBRARY, 0x5632u}};

class HostedStateFuzz : public ::testing::TestWithParam<Deliverable> {};

INSTANTIATE_TEST_SUITE_P(Deliverables, HostedStateFuzz, ::testing::ValuesIn(deliverables),
                         [](const auto& info) { return std::string(info.param.name); });

// Every parameter at a finite normalised value in range; false (with a failure) otherwise.
bool parametersInRange(HeadlessHost& host, int mutation) {
    for (const HostedParameter& p : host.parameters()) {
        if (!(std::isfinite(p.value) && p.value >= 0.0f && p.value <= 1.0f)) {
            ADD_FAILURE() << "mutation " << mutation << ": parameter " << p.name << " at " << p.value;
            return false;
        }
    }
    return true;
}

TEST_P(HostedStateFuzz, DamagedStatesNeverCrashAndLeaveParametersInRange) {
    constexpr int kMutations = 2500;
    std::string error;
    auto host = HeadlessHost::load(GetParam().path, error);
    ASSERT_NE(host, nullptr) << error;
    host->prepare(48000.0, 512);

    // A state away from the defaults, so that a restore that loses it shows.
    for (const char* name : {"CEILING", "LOUDNESS", "TPL"}) {
        const int index = host->findParameter(name);
        ASSERT_GE(index, 0) << name;
        host->setParameter(index, 0.75f);
    }
    HostSession::runMessageLoop(50);
    const std::vector<std::uint8_t> validState = host->getState();
    const std::string validChunk = host->getPluginChunk();
    ASSERT_FALSE(validChunk.empty());
    if (host->format() == HeadlessHost::Format::VST3) {
        ASSERT_GT(validChunk.size(), identifierSize + 16);
        ASSERT_EQ(validChunk.compare(validChunk.size() - identifierSize, identifierSize, privateDataIdentifier), 0)
            << "the mutations aim at the wrapper's trailer";
    }

    Mutator mutator(validChunk, GetParam().seed);
    std::vector<float> block(512 * 2);
    for (int i = 0; i < kMutations; ++i) {
        host->setPluginStateText(mutator.next());
        if (!parametersInRange(*host, i))
            break;
        if (i % 100 == 0) {
            // Now and then the damaged state is saved again and played, as a host would.
            (void)host->getState();
            float* channels[2] = {block.data(), block.data() + 512};
            host->processBlock(channels, 2, 512);
            HostSession::runMessageLoop(1);
        }
    }

    host->setState(validState);
    HostSession::runMessageLoop(50);
    EXPECT_EQ(host->getState(), validState) << "the valid state round-trips exactly after the damaged ones";
    EXPECT_EQ(host->getPluginChunk(), validChunk);
}

} // namespace
