// The embedded parameters document "parameters.kv.xml" as the product's parameter table
// (ParameterHandles.h) gives it: the file in resources/ is this text, byte for byte.
//
// Pure function; message thread and tools (it allocates).
#pragma once

#include <string>

// The document's text: the Controller root, its PatchManager with one Parameter element per
// table row in table order, and an empty ChildControllers. An attribute is written only
// where the row differs from what its absence means (the range of public floats always).
std::string productParametersDocument();
