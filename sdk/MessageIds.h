// The ids of the messages the engine and the controller exchange through their queues, and
// the audio master's handle, which addresses messages to the engine itself. Both sides use
// these, so the two ends of the protocol cannot drift apart.
#pragma once

#include "sdk/InterThreadQue.h"

#include <cstdint>

inline constexpr int32_t parameterMessageId = gmpi::hosting::makeMessageId("ppc"); // 0x70706300
inline constexpr int32_t learnedControllerMessageId = gmpi::hosting::makeMessageId("lern");
inline constexpr int32_t watchdogMessageId = gmpi::hosting::makeMessageId("wdog");
inline constexpr int32_t midiLearnMessageId = gmpi::hosting::makeMessageId("CCID");
inline constexpr int32_t ignoreProgramChangeMessageId = gmpi::hosting::makeMessageId("EIPC");
inline constexpr int32_t moduleMessageId = gmpi::hosting::makeMessageId("sdk");
inline constexpr int32_t setChannelMessageId = gmpi::hosting::makeMessageId("setc");

// The audio master's handle: the sender of "wdog" and the addressee of "EIPC".
inline constexpr int32_t audioMasterHandle = -4;
