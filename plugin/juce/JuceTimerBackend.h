// The engine-side timers' system timers in the plug-in: one framework timer per period
// group, ticking on the framework's message thread.
//
// Message thread (or the thread that creates a processor, before its message thread runs).
#pragma once

// Installs the framework's timers as the backend of the process's engine-side timer list,
// once per process, unless a backend is already installed (a test or a tool drives its own).
void installJuceTimerBackend();
