// The editor's readouts and meter behaviour, in one include for the frame: value texts, the
// tooltip table, the meters' printed scales, the LUFS readout, the bindings of meters,
// readouts and level graph, the three switches and the enable states.
#pragma once

#include "gui/editor/readouts/Enablement.h"
#include "gui/editor/readouts/LoudnessReadout.h"
#include "gui/editor/readouts/MeterBindings.h"
#include "gui/editor/readouts/MeterScales.h"
#include "gui/editor/readouts/Switches.h"
#include "gui/editor/readouts/TooltipTable.h"
#include "gui/editor/readouts/ValueTexts.h"
