// The product's loudness and dynamics modules: the EBU R128 loudness meter ("KV Loudness"),
// the peak-detect-release gain smoother ("OM PDR"), the small level modules ("KV Peak",
// "KV Hard Knee", "KV Peak Hold", "KV SmootherG", "KV Integrator", "KV ms2factor",
// "KV factor2ms"), the level history for the editor's graph ("VX SignalPeakScroller") and the
// peak meter hold ("KV PeakMeterHold").
//
// Each module is an MpBase2 module whose signal work lives in a plain DSP class of this
// folder (LoudnessMeterDsp, PdrSmootherDsp, PeakHoldDsp, GaussianSmootherDsp, LevelHistoryDsp,
// MeterHoldDsp, LevelMath). Each module class names its type id (typeId) and offers create(),
// which answers a new module's IMpPlugin2 view for the registry. Modules are created and opened
// on the graph-building thread; their processing runs on the audio thread, allocates nothing
// and takes no lock.
#pragma once

#include "modules/loudness/Ebu128LoudnessMeter.h"
#include "modules/loudness/OmPdr.h"
#include "modules/loudness/PeakMeterHold.h"
#include "modules/loudness/SmallLevelModules.h"
#include "modules/loudness/TavrixGraph.h"
