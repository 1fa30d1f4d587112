// "KV StringConcat": a text debugging module. Pins 0 and 1 text in, pin 2 text out: the two
// texts joined, sent when the result changes. At every change it also composes two diagnostic
// lines that name both inputs; they go to a process-wide sink, which by default takes nothing,
// so that the audio thread does no output of its own.
#pragma once

#include "sdk/MpBase.h"
#include "sdk/MpPin.h"

#include <string>
#include <string_view>

// Receives the narrow (UTF-8) and the wide form of the diagnostic lines, each ending in a line
// break. Called on the audio thread: it must not block.
using StringConcatDiagnosticSink = void (*)(std::string_view narrowLine, std::u16string_view wideLine);
// Installs the sink (null: none); callable from any thread.
void setStringConcatDiagnosticSink(StringConcatDiagnosticSink sink);

class StringConcat : public MpBase2 {
public:
    StringConcat();
    // Audio thread (texts are value copies and allocate).
    void onSetPins() override;

private:
    StringInPin first_;
    StringInPin second_;
    StringOutPin out_;
};
