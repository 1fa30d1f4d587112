// Helpers for the tests that build graphs from patch documents: registering the units the
// graph loader needs, and a stereo pass-through document shared by several tests.
#pragma once
#include "engine/PatchLoader.h"
#include "tests/engine/EngineTestSupport.h"

#include <mutex>

namespace enginetest {

// Registers the built-in units and the graph loader's units, once per process.
inline void registerLoadingModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        ensureBuiltIns();
        registerGraphLoadingUnits();
    });
}

// Two host inputs to two host outputs. Each channel: the patch container's input, an "IO
// Mod" paired with the container's plugs, two adders in a row, and back out through the
// container's output. The container keeps its own level ("ExpandInline" 0) and its own
// (empty) patch manager.
inline constexpr const char* kPassThroughDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<Document>
  <DSP>
    <Container Id="1">
      <Modules>
        <Module Type="Container" Id="2" ExpandInline="0">
          <PatchManager MidiChannel="-1"><Parameters/></PatchManager>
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
            </Module>
            <Module Type="Float Adder2" Id="4"/>
            <Module Type="Float Adder2" Id="5"/>
            <Module Type="Float Adder2" Id="6"/>
            <Module Type="Float Adder2" Id="7"/>
          </Modules>
          <Lines>
            <Line From="3" FromPin="0" To="4" ToPin="1"/>
            <Line From="4" FromPin="0" To="5" ToPin="1"/>
            <Line From="5" FromPin="0" To="3" ToPin="2"/>
            <Line From="3" FromPin="1" To="6" ToPin="1"/>
            <Line From="6" FromPin="0" To="7" ToPin="1"/>
            <Line From="7" FromPin="0" To="3" ToPin="3"/>
          </Lines>
        </Module>
      </Modules>
    </Container>
  </DSP>
</Document>
)";

} // namespace enginetest
