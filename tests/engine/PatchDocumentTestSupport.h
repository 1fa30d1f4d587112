// Helpers for the tests that build graphs from patch documents: registering the units the
// graph loader needs, builders of document text, and a stereo pass-through document shared
// by several tests.
#pragma once
#include "engine/graph/PatchLoader.h"
#include "tests/engine/EngineTestSupport.h"

#include <mutex>
#include <string>

namespace enginetest {

// Registers the built-in units and the graph loader's units, once per process.
inline void registerLoadingModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        ensureBuiltIns();
        registerGraphLoadingUnits();
    });
}

// A patch document around the content of its DSP element.
inline std::string document(const std::string& dsp) {
    return "<?xml version=\"1.0\"?><Document><DSP>" + dsp + "</DSP></Document>";
}

inline std::string line(int from, int fromPin, int to, int toPin) {
    return "<Line From=\"" + std::to_string(from) + "\" FromPin=\"" + std::to_string(fromPin) + "\" To=\"" +
           std::to_string(to) + "\" ToPin=\"" + std::to_string(toPin) + "\"/>";
}
inline std::string module(const std::string& type, int id) {
    return "<Module Type=\"" + type + "\" Id=\"" + std::to_string(id) + "\"/>";
}

// The usual patch: a top container holding the patch container (handle 2, its own level
// ("ExpandInline" 0) and its own patch manager with the given parameters) with two audio
// inputs and outputs through its "IO Mod" (handle 3), and the given modules and lines inside.
inline std::string stereoPatch(const std::string& parameters, const std::string& modules,
                               const std::string& lines) {
    return R"(<Container Id="1"><Modules><Module Type="Container" Id="2" ExpandInline="0">)"
           "<PatchManager MidiChannel=\"-1\"><Parameters>" +
           parameters +
           R"(</Parameters></PatchManager>
      <Plugs>
        <Plug Direction="0" Datatype="5"/>
        <Plug Direction="0" Datatype="5"/>
        <Plug Direction="1" Datatype="5"/>
        <Plug Direction="1" Datatype="5"/>
      </Plugs>
      <Modules>
        <Module Type="IO Mod" Id="3">
          <Plugs>
            <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="3"/>
            <Plug Direction="1" Datatype="5" TiedTo="2" TiedToPinIdx="4"/>
            <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="5"/>
            <Plug Direction="0" Datatype="5" TiedTo="2" TiedToPinIdx="6"/>
          </Plugs>
        </Module>)" +
           modules + "</Modules><Lines>" + lines + "</Lines></Module></Modules></Container>";
}

// Two host inputs to two host outputs through the usual patch with no parameters. Each
// channel: the container's input, two adders in a row (4 and 5 left, 6 and 7 right), and
// back out through the container's output.
inline std::string passThroughDocument() {
    return document(stereoPatch("",
                                module("Float Adder2", 4) + module("Float Adder2", 5) +
                                    module("Float Adder2", 6) + module("Float Adder2", 7),
                                line(3, 0, 4, 1) + line(4, 0, 5, 1) + line(5, 0, 3, 2) + line(3, 1, 6, 1) +
                                    line(6, 0, 7, 1) + line(7, 0, 3, 3)));
}

} // namespace enginetest
