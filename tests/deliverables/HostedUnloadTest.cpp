// Loading and unloading the VST2 deliverable again and again, as a host that scans or opens
// and closes sessions does: every cycle really unloads the library, and what the library made
// for the process (timer list, framework timer backend, registries) is freed at unload. In
// the sanitizer build the leak checker must find nothing after the cycles; elsewhere only a
// coarse bound on the heap's growth is checked.
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestEnv.h"
#include "tools/HeadlessHost.h"
#include "tests/deliverables/support/HostedTestEnvironment.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <fstream>
#include <memory>
#include <string>

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

bool isMapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

// One host session with the plug-in: loaded, prepared, a few blocks played, state saved,
// then closed and the library unloaded.
void loadPlayAndUnload(const std::string& path) {
    std::string error;
    auto host = HeadlessHost::load(path, error);
    ASSERT_NE(host, nullptr) << error;
    host->prepare(48000.0, 256);
    std::vector<float> samples(2 * 256, 0.25f);
    float* channels[2] = {samples.data(), samples.data() + 256};
    for (int i = 0; i < 4; ++i)
        host->processBlock(channels, 2, 256);
    EXPECT_FALSE(host->getState().empty());
    host.reset();
    HostSession::runMessageLoop(1);
}

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

TEST(HostedUnload, HundredLoadUnloadCyclesOfTheVst2LibraryLeakNothing) {
    const std::string path = TAVRIX_VST2_LIBRARY;
    const std::string libraryName = path.substr(path.rfind('/') + 1);
    // Warm-up: what the host itself keeps after its first plug-in stays out of the count.
    for (int i = 0; i < 3; ++i)
        loadPlayAndUnload(path);
#ifdef __SANITIZE_THREAD__
    // The thread sanitizer keeps a library mapped once it has matched one of its frames against
    // a suppression (tests/tsan.supp names a race inside JUCE's VST2 wrapper), so unloading is
    // checked in the other builds; here the cycles are watched for races.
    const bool checkUnmapped = false;
#else
    const bool checkUnmapped = true;
#endif
    if (checkUnmapped) {
        ASSERT_FALSE(isMapped(path)) << libraryName << " stays loaded: the cycles would test nothing";
    }

#ifdef __SANITIZE_THREAD__
    // Under the thread sanitizer a load takes over a second; the leak verdict comes from the
    // other sanitizer build, here only a few cycles run to be watched for races.
    constexpr int kCycles = 10;
#else
    constexpr int kCycles = 100;
#endif
    const std::size_t before = heapInUse();
    for (int i = 0; i < kCycles && !HasFatalFailure(); ++i) {
        loadPlayAndUnload(path);
        if (checkUnmapped) {
            ASSERT_FALSE(isMapped(path)) << "cycle " << i;
        }
    }
    const std::size_t after = heapInUse();

    if (__lsan_do_recoverable_leak_check) {
        // The verdict: after the cycles no block is left that nothing points at.
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leak checker found blocks nothing points at";
    } else {
        // Without the leak checker only a coarse bound: the host's own bookkeeping keeps a
        // couple of hundred reachable bytes per load, which is not a leak of the plug-in.
        const long long growth = static_cast<long long>(after) - static_cast<long long>(before);
        EXPECT_LT(growth, 2048LL * kCycles) << "heap grew by " << growth << " bytes over " << kCycles << " cycles";
    }
}

// A host that loads the library and lets it go again without ever asking for a processor (a
// scan that finds the file unwanted): unloading creates none of the objects made at first use
// (bundle information, resource manager, timer list and backend, debug trace, registries of
// the editor and the modules). Each would be an allocation while the library goes, so none may
// happen on the unloading thread.
TEST(HostedUnload, UnloadingWithoutAProcessorCreatesNoFirstUseObjects) {
    const std::string path = TAVRIX_VST2_LIBRARY;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        ASSERT_NE(::dlsym(library, "VSTPluginMain"), nullptr) << "the entry point is there, never called";
        int closed = -1;
        std::int64_t allocations = -1;
        {
            tavrix::test::ScopedAllocationCount count;
            closed = ::dlclose(library);
            allocations = tavrix::test::countedNewAllocations();
        }
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(allocations, 0) << "the unload made objects";
#ifndef __SANITIZE_THREAD__
        EXPECT_FALSE(isMapped(path));
#endif
    }
}

} // namespace
