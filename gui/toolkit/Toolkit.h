// The widget toolkit: parameter attachments between widgets and the controller, the
// look-and-feel with its fonts, shadows and pixel snapping, and the widgets the editor is
// built from. It knows nothing of the product: widgets talk to a controller only through
// the GUI-client interfaces of plugin/controller.
// Threads: everything here runs on the message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavrix::toolkit {

// The toolkit's version string, so that a build can show what it was made from.
const char* toolkitName();

} // namespace tavrix::toolkit
