// What the engine inserts while it wires a graph: the converter between two pins of
// different data types, the boundary plugs of oversamplers that a connection crosses, the
// MIDI-to-CV redirect in front of a MIDI-to-voltage unit and the voice mutes between
// polyphonic outputs and shared inputs. The operations themselves are members of ug_base
// (connect, connectThroughOversamplers, insertMidiCvRedirect, insertVoiceMute); this header
// holds the tables and interfaces they share. Graph-build thread only.
#pragma once
#include <cstdint>
#include <string>

class UPlug;
class ug_base;

// The name of a pin data type inside converter ids ("Volts" for audio, "Float", "Int" ...);
// empty for 7 and for numbers outside the table.
std::u16string pinTypeName(int dataType);

// The converter to insert between an output of type source and an input of type destination.
struct ConverterChoice {
    bool allowed = false; // false: the two types are never connected (or a type is unknown)
    std::u16string id;    // module type id
    int inputPlug = 0;    // the converter's plug that the output drives
    int outputPlug = 1;   // the converter's plug that drives the input
};
// "KV " + source name + "To" + destination name, with the float/audio converters of the
// engine and the two excluded pairs (audio or int into an enumeration). The id is as long as
// the names make it.
ConverterChoice chooseConverter(int sourceType, int destinationType);

// What an oversampler offers a connection that crosses it after the build. The oversampler's
// inner master implements it, so a unit's audio master tells which oversampler it runs in.
class IOversamplerBoundary {
public:
    virtual ~IOversamplerBoundary() = default;
    // The oversampler as a unit of the enclosing graph (its audio master is the outer one).
    virtual ug_base* getOversamplerUnit() = 0;
    // A new outer plug of the oversampler that carries the inner plug across the boundary.
    virtual UPlug* addBoundaryPlug(UPlug* innerPlug) = 0;
};
