// The embedded assets the widget toolkit and the editor ask for, in the forms they use: the
// identifier ("power_svg") or the file name ("power.svg"). Shared by the lookup tests and the
// JUCE tests that parse the files.
#pragma once

namespace tavrix::test {

struct EditorAsset {
    const char* name;     // as the widget asks for it
    const char* fileName; // the file in resources/
};

inline constexpr EditorAsset editorAssets[] = {
    // fonts (look-and-feel, "Arial" labels)
    {"FigtreeBold_ttf", "Figtree-Bold.ttf"},
    {"Figtree-Bold.ttf", "Figtree-Bold.ttf"},
    {"FigtreeMedium_ttf", "Figtree-Medium.ttf"},
    {"Figtree-Medium.ttf", "Figtree-Medium.ttf"},
    {"LiberationSans-Regular.ttf", "LiberationSans-Regular.ttf"},
    {"LiberationSans-Bold.ttf", "LiberationSans-Bold.ttf"},
    // filmstrips (knobs, sliders)
    {"knob_disabled.gif", "knob_disabled.gif"},
    {"knob_disabled_gif", "knob_disabled.gif"},
    {"slider_disabled.gif", "slider_disabled.gif"},
    {"slider_disabled_gif", "slider_disabled.gif"},
    // frame: switches and reset
    {"power_svg", "power.svg"},
    {"power.svg", "power.svg"},
    {"re_analyze_button.svg", "re_analyze_button.svg"},
    // header
    {"product_logo_svg", "product_logo.svg"},
    {"product_logo_l2_svg", "product_logo_l2.svg"},
    {"qor_logo.svg", "qor_logo.svg"},
    {"Undo_Icon_v2_svg", "Undo Icon_v2.svg"},
    {"Redo_Icon_v2_svg", "Redo Icon_v2.svg"},
    {"tooltips_icon_svg", "tooltips_icon.svg"},
    // preset browser
    {"prev_icon.svg", "prev_icon.svg"},
    {"next_icon.svg", "next_icon.svg"},
    {"save_icon.svg", "save_icon.svg"},
    {"trash_icon.svg", "trash_icon.svg"},
    // credit screen
    {"support_icon_svg", "support_icon.svg"},
    {"user_guide_icon_svg", "user_guide_icon.svg"},
    {"updates_icon_svg", "updates_icon.svg"},
    {"qor_full_logo_svg", "qor_full_logo.svg"},
    {"close_icon_svg", "close_icon.svg"},
};

// Filmstrip geometry: frame size and the number of frames the generator writes.
struct FilmstripAsset {
    const char* fileName;
    int width;
    int height;
    int frames;
};

inline constexpr FilmstripAsset filmstripAssets[] = {
    {"knob_disabled.gif", 205, 160, 120},
    {"slider_disabled.gif", 322, 60, 120},
};

} // namespace tavrix::test
