/*
 * Runs the preset bar as a view of the model, with every combo id equal to the model's list index
 * plus one. requestRefresh starts a timer whose callback rebuilds the menu, restores the selection
 * without notifying and updates the buttons. A choice in the menu or a step changes the combo's
 * id, and the combo's change callback passes it to the model. Save and delete open one dialog at a
 * time, whose callbacks act on the model and then ask for another refresh.
 */
#include "gui/editor/browser/PresetUi.h"

#include "gui/editor/dialogs/DialogHost.h"
#include "gui/editor/dialogs/PresetNameDialog.h"
#include "gui/editor/dialogs/QorConfirmationDialog.h"
#include "gui/toolkit/PixelSnapping.h"
#include "sdk/Resources.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tavrix::editor {

// ---- Buttons ----------------------------------------------------------------------------------

PresetButton::PresetButton(const juce::String& name) : juce::DrawableButton(name, juce::DrawableButton::ImageFitted) {}

juce::Rectangle<float> PresetButton::getImageBounds() const {
    auto r = getLocalBounds();
    if (getStyle() == ImageStretched)
        return r.toFloat();
    int indentX = getEdgeIndent();
    int indentY = getEdgeIndent();
    const bool drawsBackground = getStyle() == ImageOnButtonBackground || getStyle() == ImageOnButtonBackgroundOriginalSize;
    // Here the image keeps at least a quarter of the size free on each side, to leave the button's
    // background visible. PresetButton is built as ImageFitted, which skips both branches and
    // takes off the edge indent alone.
    if (drawsBackground) {
        indentX = std::max(getWidth() / 4, indentX);
        indentY = std::max(getHeight() / 4, indentY);
    } else if (getStyle() == ImageAboveTextLabel) {
        r = r.withTrimmedBottom(std::min(16, juce::roundToInt(getHeight() * 0.25f)));
    }
    return r.reduced(indentX, indentY).toFloat();
}

// ---- Menu order -------------------------------------------------------------------------------

namespace {

// The match is exact, including letter case, so "init" is sorted like any other name.
bool isLeadingName(const std::string& name) { return name == "Init" || name == "Default" || name == "Full Reset"; }

// The colour of the first direct child shape filled or stroked with a visible plain colour.
juce::Colour iconColourOf(juce::Drawable& drawable) {
    // Shapes nested inside a group are not visited. Within one child the fill is preferred to the
    // stroke.
    for (juce::Component* child : drawable.getChildren()) {
        auto* shape = dynamic_cast<juce::DrawableShape*>(child);
        if (shape == nullptr)
            continue;
        if (shape->getFill().isColour() && shape->getFill().colour.getAlpha() != 0)
            return shape->getFill().colour;
        if (shape->getStrokeFill().isColour() && shape->getStrokeFill().colour.getAlpha() != 0)
            return shape->getStrokeFill().colour;
    }
    return juce::Colour(0x00000000);
}

} // namespace

// A strict ordering, as std::sort requires: each test decides only when the two entries differ in
// it, and two equal entries give false both ways round.
bool presetMenuLess(const PresetInfo& a, const PresetInfo& b) {
    if (a.isFactory != b.isFactory)
        return !a.isFactory;
    // Tested before the category, so a user preset "Init" of category "Pads" comes ahead of one of
    // category "Bass".
    const bool aLeads = isLeadingName(a.name);
    if (aLeads != isLeadingName(b.name))
        return aLeads;
    if (a.category != b.category) {
        // The categories differ here, so at most one is empty and that entry goes last: "Bass"
        // against an empty category gives true, the reverse false.
        if (a.category.empty() || b.category.empty())
            return b.category.empty();
        return a.category < b.category;
    }
    if (a.index != b.index)
        return a.index < b.index;
    return a.name < b.name;
}

std::string presetMenuSection(const PresetInfo& entry) {
    // The category of a factory entry affects its place in the order but not its heading.
    if (entry.isFactory)
        return "Factory Presets";
    if (!entry.category.empty())
        return entry.category;
    return "User Presets";
}

// ---- The bar ----------------------------------------------------------------------------------

PresetUi::PresetUi(IPresetsModel& model) : model_(model) {
    // Black with an alpha of 1 out of 255: drawPopupMenuBackground raises the alpha to full, so
    // the panel is painted solid black although the stored colour is not opaque.
    lookAndFeel_.setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0x01000000));

    // Set on the combo alone. The frame is painted by the bar, which looks up its outline colour
    // on itself, so these do not affect it.
    combo_.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0x00000000));
    combo_.setColour(juce::ComboBox::arrowColourId, juce::Colour(0x00000000));
    combo_.setColour(juce::ComboBox::outlineColourId, juce::Colour(0));
    combo_.setColour(juce::ComboBox::focusedOutlineColourId, juce::Colour(0));
    combo_.setLookAndFeel(&lookAndFeel_);
    combo_.onChange = [this] { select(); };

    setButtonImages(previous_, "prev_icon.svg");
    setButtonImages(next_, "next_icon.svg");
    setButtonImages(save_, "save_icon.svg");
    setButtonImages(delete_, "trash_icon.svg");

    previous_.onClick = [this] { step(-1); };
    next_.onClick = [this] { step(+1); };
    save_.onClick = [this] { openSaveDialog(); };
    delete_.onClick = [this] { openDeleteConfirmation(); };

    // The combo is added first so that it lies below the buttons. resized() places it from x 23 to
    // 213 and the next button from 182 to 200, on top of it; in the reverse order the combo would
    // take that button's clicks.
    addAndMakeVisible(combo_);
    addAndMakeVisible(previous_);
    addAndMakeVisible(next_);
    addAndMakeVisible(delete_);
    addAndMakeVisible(save_);

    // The combo has no items yet, so this returns at the range check. The bar stays empty until
    // the first refresh.
    step(0);
}

PresetUi::~PresetUi() {
    stopTimer();
    // A dialog still open goes with the bar: its callbacks point at it.
    closeOpenDialog();
    // Detached before the members are destroyed, so that no component still refers to the
    // look-and-feel when it goes.
    combo_.setLookAndFeel(nullptr);
}

// Turns one SVG into the normal, hover and pressed images by recolouring it. A missing or
// unreadable resource leaves the button without images, but it still works.
void PresetUi::setButtonImages(PresetButton& button, const char* svgResource) {
    int32_t size = 0;
    const char* data = findEmbeddedResource(svgResource, &size);
    if (data == nullptr || size <= 0)
        return;
    std::unique_ptr<juce::Drawable> normal = juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
    if (normal == nullptr)
        return;
    // Both copies are made before any recolouring, since replaceColour looks for the original
    // colour and would no longer find it in a copy of a recoloured image.
    std::unique_ptr<juce::Drawable> over = normal->createCopy();
    std::unique_ptr<juce::Drawable> down = normal->createCopy();
    const juce::Colour original = iconColourOf(*normal);
    normal->replaceColour(original, juce::Colour(iconNormal));
    over->replaceColour(original, juce::Colour(iconOver));
    down->replaceColour(original, juce::Colour(iconDown));
    button.setImages(normal.get(), over.get(), down.get());
    drawables_.push_back(std::move(normal));
    drawables_.push_back(std::move(over));
    drawables_.push_back(std::move(down));
}

void PresetUi::requestRefresh() {
    // A running timer is not restarted, so a steady stream of changes cannot put the refresh off:
    // requests at 0, 60 and 90 ms give one rebuild at about 100 ms.
    if (!isTimerRunning())
        startTimer(refreshDelayMs);
}

// JUCE uses id 0 for "nothing selected", which becomes index -1 here; ControllerPresetsModel
// ignores it.
void PresetUi::select() { model_.selectPreset(combo_.getSelectedId() - 1); }

void PresetUi::step(int delta) {
    const int id = combo_.getSelectedId() + delta;
    // Ids run from 1 to the item count without gaps, so this stops at both ends without wrapping:
    // with 5 presets, next on id 5 would ask for 6 and does nothing. It also covers an empty menu.
    if (id < 1 || id > combo_.getNumItems())
        return;
    // Ids follow the model's list order, so previous and next walk the controller's list even
    // where the menu lists neighbours in different sections. The notification comes later.
    combo_.setSelectedId(id, juce::sendNotificationAsync);
    previous_.setEnabled(true);
    next_.setEnabled(id < combo_.getNumItems());
}

void PresetUi::timerCallback() {
    // Makes the timer fire once per request; the next requestRefresh starts it again.
    stopTimer();
    // Cleared silently: a notification would reach select() in the middle of the rebuild.
    combo_.clear(juce::dontSendNotification);

    const int count = model_.getPresetCount();
    std::vector<PresetInfo> entries;
    entries.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        PresetInfo entry = model_.getPresetInfo(i);
        // Overwritten with the list position, because the sorting below loses it and both the ids
        // and the comparison with the current index depend on it.
        entry.index = i;
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), presetMenuLess);

    const int current = model_.getCurrentIndex();
    // If the model's current index matches no entry, for instance -1, the first entry of the list
    // is shown as selected, but it is not loaded.
    int selectedId = 1;
    std::string previousSection;
    for (const PresetInfo& entry : entries) {
        const std::string section = presetMenuSection(entry);
        // Only the previous entry's section is compared, so a heading can appear twice: a user
        // preset "Init" without a category opens "User Presets" at the top, and the other
        // uncategorised ones open it again after the categories.
        if (section != previousSection) {
            if (!previousSection.empty())
                combo_.addSeparator();
            if (!section.empty())
                combo_.addSectionHeading(juce::String::fromUTF8(section.c_str()));
            previousSection = section;
        }
        juce::String text = juce::String::fromUTF8(entry.name.c_str(), static_cast<int>(entry.name.size()));
        if (entry.index == current) {
            selectedId = entry.index + 1;
            if (model_.isProgramModified())
                text << "*";
        }
        // Items are added in menu order but keep ids in list order. With factory A at index 0 and
        // user preset B at index 1, the menu shows B with id 2 above A with id 1.
        combo_.addItem(text, entry.index + 1);
    }

    // Silent because this preset is already the current one: a notification would select it again
    // in the model and could discard unsaved edits.
    combo_.setSelectedId(selectedId, juce::dontSendNotification);
    // The id does not change, so this only brings the previous and next buttons up to date.
    step(0);

    const PresetInfo selected = model_.getPresetInfo(selectedId - 1);
    delete_.setEnabled(!selected.isFactory && !selected.isSession);
}

void PresetUi::closeOpenDialog() {
    // The safe pointer becomes null when the window has been deleted elsewhere, so a dialog that
    // has already closed is not deleted twice.
    if (juce::ResizableWindow* window = dialogWindow_.getComponent())
        delete window;
    dialogWindow_ = nullptr;
}

void PresetUi::openSaveDialog() {
    closeOpenDialog();
    const PresetInfo entry = model_.getPresetInfo(combo_.getSelectedId() - 1);
    // The result tells the dialog whether the preset was saved: an empty name or a refusal by the
    // model gives false. The refresh is requested in both cases.
    auto onSave = [this](std::string name) {
        bool saved = false;
        if (!name.empty())
            saved = model_.saveUserPreset(name);
        requestRefresh();
        return saved;
    };
    auto dialog = std::make_unique<PresetNameDialog>(&model_, entry.name, onSave);
    dialog->setLookAndFeel(&inheritedLookAndFeel(*this));
    // Taken before the unique_ptr is moved into the window. The move hands over ownership but
    // leaves the dialog at the same address, so the reference stays valid.
    PresetNameDialog& opened = *dialog;
    juce::Component& top = *getTopLevelComponent();
    const DialogPlacement place = centredDialogPlacement(*this, 446, 218);
    dialogWindow_ = tavrix::editor::openDialogWindow(top, std::move(dialog), place.bounds, place.scale);
    // Typing goes straight into the name, replacing it.
    if (opened.isShowing())
        opened.nameField().grabKeyboardFocus();
    opened.nameField().selectAll();
}

void PresetUi::openDeleteConfirmation() {
    closeOpenDialog();
    const PresetInfo entry = model_.getPresetInfo(combo_.getSelectedId() - 1);
    const juce::String name = juce::String::fromUTF8(entry.name.c_str(), static_cast<int>(entry.name.size()));
    const std::u16string fileName = entry.filename;

    // The list may change while the question is open (a save, a rescan, another instance), so
    // the entry is looked up again by its file when confirmed, never by the position it had.
    auto onConfirm = [this, fileName, name]() -> std::optional<QorConfirmationDialog::Failure> {
        const juce::String title = "Preset Not Deleted";
        int index = -1;
        PresetInfo current;
        // An entry without a file name cannot be found again, so the index stays -1 and the
        // failure message is returned. Otherwise the first match counts: a preset that moved from
        // position 4 to 5 while the question was open is deleted at 5.
        if (!fileName.empty()) {
            const int count = model_.getPresetCount();
            for (int i = 0; i < count && index < 0; ++i) {
                PresetInfo e = model_.getPresetInfo(i);
                if (!e.isSession && e.filename == fileName) {
                    index = i;
                    current = std::move(e);
                }
            }
        }
        // The factory flag is checked on the entry just found, since the delete button only
        // reflected the list as it was at the last refresh.
        if (index < 0 || current.isFactory)
            return QorConfirmationDialog::Failure{
                title, "\"" + name + "\" is no longer a user preset in the list.\nNothing was deleted."};
        if (!model_.deletePreset(index))
            return QorConfirmationDialog::Failure{title, "The file of \"" + name + "\" could not be removed."};
        requestRefresh();
        // No failure means the preset was deleted.
        return std::nullopt;
    };
    juce::LookAndFeel& lf = inheritedLookAndFeel(*this);
    auto dialog = std::make_unique<QorConfirmationDialog>(
        &lf, "Delete Preset?", "Are you sure you want to delete the following preset:\n" + name, "Keep Preset",
        "Delete Preset", onConfirm);
    juce::Component& top = *getTopLevelComponent();
    const DialogPlacement place = centredDialogPlacement(*this, 440, 160, -44);
    dialogWindow_ = tavrix::editor::openDialogWindow(top, std::move(dialog), place.bounds, place.scale);
}

void PresetUi::paint(juce::Graphics& g) {
    const float scale = toolkit::displayScaleOf(*this);
    // The line is a whole number of device pixels, at least one, then converted back to units: a
    // scale of 1.5 gives 2 pixels or about 1.33 units, and 0.4 gives 1 pixel or 2.5 units.
    const float w = std::max(1.0f, std::round(scale)); // device pixels
    const float wUnits = w / scale;
    // The stroke is centred on its path, so taking off half its width keeps the outer edge on the
    // inset.
    const auto area = getLocalBounds().toFloat().reduced(static_cast<float>(inset)).reduced(wUnits / 2.0f);
    const toolkit::SnappedOutline snapped = toolkit::snapOutline(*this, wUnits, area);
    g.setColour(findColour(juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle(snapped.rect, 3.0f, snapped.strokeWidth);
}

void PresetUi::resized() {
    struct Place {
        juce::Component* child;
        int cx, width, height;
    };
    const Place places[] = {{&combo_, 455, 190, 26},
                            {&previous_, 353, 18, 18},
                            {&next_, 528, 18, 18},
                            {&save_, 549, 18, 18},
                            {&delete_, 571, 18, 18}};
    // The table holds centres measured from an origin 337 units left of the bar, and all share the
    // centre line y = 20. The combo gets x = 455 - 337 - 95 = 23 and y = 20 - 13 = 7.
    for (const Place& p : places)
        p.child->setBounds(p.cx - 337 - p.width / 2, 20 - p.height / 2, p.width, p.height);
}

} // namespace tavrix::editor
