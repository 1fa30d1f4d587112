// The engine-side timers' system timers in the plug-in: one framework timer per period
// group, ticking on the framework's message thread.
//
// Message thread (or the thread that creates a processor, before its message thread runs).
#pragma once

// Installs the framework's timers as the backend of the process's engine-side timer list,
// once per process, unless a backend is already installed (a test or a tool drives its own).
// At library unload (program exit) the process timer list is torn down and the backend freed,
// and the debug trace is written when it is on.
void installJuceTimerBackend();
