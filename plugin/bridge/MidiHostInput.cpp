/*
 * Moves each host event's position into the block and passes its bytes to the converter, which was
 * given the engine's sink.
 */
#include "plugin/bridge/MidiHostInput.h"

HostMidiInput::HostMidiInput(gmpi::midi::MessageSink engine) noexcept : converter_(engine) {}

void HostMidiInput::processEvent(const std::uint8_t* data, int size, int samplePosition, int blockSize) {
    if (data == nullptr || size <= 0)
        return;
    // A block size of zero or less puts every event at position 0.
    const int last = blockSize > 0 ? blockSize - 1 : 0;
    const int position = samplePosition < 0 ? 0 : samplePosition > last ? last : samplePosition;
    converter_.processMidi1(gmpi::midi::message_view(data, static_cast<std::size_t>(size)), position);
}
