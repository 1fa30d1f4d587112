// The preset bar over a plain preset list: the menu's sections and order, the marking of a
// modified preset, previous and next in list order, when delete is offered, the refresh timer,
// the layout, the button images and the look of the bar and its menu.
#include "GuiTestSupport.h"
#include "tests/gui/editor/browser/PresetTestSupport.h"
#include "gui/editor/browser/PresetUi.h"
#include "gui/editor/dialogs/QorConfirmationDialog.h"
#include "gui/toolkit/PixelSnapping.h"

#include <gtest/gtest.h>

namespace {

using tavrix::editor::PresetComboLookAndFeel;
using tavrix::editor::PresetUi;
using tavrix::guitest::entry;
using tavrix::guitest::ListPresetsModel;
using tavrix::guitest::pumpMessages;

// The menu as lines: "# heading", "---" for a separator, "id:text" for an item.
std::vector<std::string> menuLines(juce::ComboBox& combo) {
    // Lines come out in menu order. Headings and separators are tested first because they carry no
    // preset id; what is left is an item, written as its id and text, such as "4:Init".
    std::vector<std::string> lines;
    // The iterator is not told to search recursively, so it walks the top level of the menu only.
    for (juce::PopupMenu::MenuItemIterator it(*combo.getRootMenu()); it.next();) {
        const juce::PopupMenu::Item& item = it.getItem();
        if (item.isSectionHeader)
            lines.push_back("# " + item.text.toStdString());
        else if (item.isSeparator)
            lines.push_back("---");
        else
            lines.push_back(std::to_string(item.itemID) + ":" + item.text.toStdString());
    }
    return lines;
}

// A preset bar over its own list model. The model is declared before the bar because the bar is
// built on it and must be destroyed before it goes.
struct Bar {
    ListPresetsModel model;
    std::unique_ptr<PresetUi> ui;
    // The list index is 0-based, while combo box ids start at 1, so `current` 1 shows as id 2. The
    // closing refresh fills the box at once, so a test can look at it without pumping messages.
    explicit Bar(std::vector<PresetInfo> list, int current = 0, bool modified = false) {
        model.list = std::move(list);
        model.current = current;
        model.modified = modified;
        ui = std::make_unique<PresetUi>(model);
        ui->setBounds(0, 0, 257, 40);
        refresh();
    }
    // Calls the timer's callback directly, which is the work a delayed refresh ends in. The model
    // does not announce its changes, so a test that edits it calls this before looking at the bar.
    void refresh() { ui->timerCallback(); }
};

// Expected lines use the format of menuLines. Their ids are list positions plus one, not menu
// positions: "4:Init" in the first case is the entry at index 3.
struct MenuCase {
    const char* what;
    std::vector<PresetInfo> list;
    std::vector<std::string> expected;
};

TEST(PresetBrowser, MenuListsUserPresetsFirstInSectionsThenFactoryPresets) {
    // In the first case Init leads under "User Presets", the categories Bass and Drums follow, and
    // Zed, which has no category, comes after them under a second "User Presets" heading. Factory
    // presets close the menu. A separator stands between two sections but not before the first or
    // after the last, and an empty list gives no heading either.
    const std::vector<MenuCase> cases = {
        {"categories, leading names and list order",
         {entry("Fast Limiter", "", true), entry("Full Reset", "", true), entry("Zed"), entry("Init"),
          entry("Alpha", "Bass"), entry("Beta", "Bass"), entry("Kick", "Drums")},
         {"# User Presets", "4:Init", "---", "# Bass", "5:Alpha", "6:Beta", "---", "# Drums", "7:Kick", "---",
          "# User Presets", "3:Zed", "---", "# Factory Presets", "2:Full Reset", "1:Fast Limiter"}},
        {"factory presets share one heading whatever their category; Default and Full Reset lead",
         {entry("Soft Clipper", "Clippers", true), entry("Full Reset", "", true), entry("Default", "", true),
          entry("Hard Clipper", "Clippers", true)},
         {"# Factory Presets", "2:Full Reset", "3:Default", "1:Soft Clipper", "4:Hard Clipper"}},
        {"leading names are matched exactly (case and spaces count)",
         {entry("init"), entry("Full  Reset"), entry("Init")},
         {"# User Presets", "3:Init", "1:init", "2:Full  Reset"}},
        {"a category that is a prefix of another sorts first; names break ties of equal positions",
         {entry("B", "Drums2"), entry("A", "Drums")},
         {"# Drums", "2:A", "---", "# Drums2", "1:B"}},
        {"the session entry is listed like a user preset", {entry("Full Reset", "", true), entry("Unsaved", "", false, true)},
         {"# User Presets", "2:Unsaved", "---", "# Factory Presets", "1:Full Reset"}},
        {"an empty list", {}, {}},
    };
    for (const MenuCase& c : cases) {
        Bar bar(c.list, 0);
        EXPECT_EQ(menuLines(bar.ui->comboBox()), c.expected) << c.what;
    }
}

TEST(PresetBrowser, MenuOrderIsAStrictWeakOrder) {
    // The list mixes leading names, categories, plain user entries and factory entries, so pairs
    // are compared within a section as well as across sections.
    const std::vector<PresetInfo> list = {entry("Init"), entry("Default", "", true), entry("X", "A"),
                                          entry("Y", "B"), entry("Z"), entry("Full Reset", "C", true)};
    for (size_t i = 0; i < list.size(); ++i) {
        PresetInfo a = list[i];
        // entry() leaves the index unset, so each copy is given its list position here, as a
        // preset in a real list would have.
        a.index = static_cast<int>(i);
        // An entry must not sort before itself. Standard sorting has undefined behaviour with a
        // comparison that breaks this rule.
        EXPECT_FALSE(tavrix::editor::presetMenuLess(a, a)) << a.name;
        for (size_t j = 0; j < list.size(); ++j) {
            PresetInfo b = list[j];
            b.index = static_cast<int>(j);
            if (i != j) {
                // Two different booleans mean that exactly one of the two entries comes first.
                // This rules out contradictions and also ties, so the menu order of these entries
                // does not depend on the order they start in.
                EXPECT_NE(tavrix::editor::presetMenuLess(a, b), tavrix::editor::presetMenuLess(b, a))
                    << a.name << " " << b.name;
            }
        }
    }
}

TEST(PresetBrowser, CurrentPresetIsSelectedAndMarkedWhileModified) {
    Bar bar({entry("Full Reset", "", true), entry("Mine"), entry("Other")}, 1, true);
    juce::ComboBox& combo = bar.ui->comboBox();
    EXPECT_EQ(combo.getSelectedId(), 2);
    EXPECT_EQ(combo.getText(), "Mine*");
    EXPECT_EQ(menuLines(combo)[1], "2:Mine*");
    EXPECT_EQ(menuLines(combo)[2], "3:Other");

    bar.model.modified = false; // saved
    bar.refresh();
    EXPECT_EQ(combo.getText(), "Mine");
    // A selection could still be reported by a queued message. Pumping first gives it the chance
    // to arrive, so the empty list checked next means something.
    pumpMessages();
    EXPECT_TRUE(bar.model.selected.empty()) << "a refresh selects nothing in the model";
}

TEST(PresetBrowser, ProgramOutsideTheListShowsTheFirstEntryAndSelectsNothing) {
    // The values are one before the list, one past its three entries and far beyond it. The model
    // also says modified, yet the text stays "A" without a star, because the entry shown is only a
    // fallback and not the modified program.
    for (int current : {-1, 3, 99}) {
        Bar bar({entry("A"), entry("B", "", true), entry("C")}, current, true);
        EXPECT_EQ(bar.ui->comboBox().getSelectedId(), 1) << current;
        EXPECT_EQ(bar.ui->comboBox().getText(), "A") << current;
        pumpMessages();
        EXPECT_TRUE(bar.model.selected.empty()) << current;
    }
    Bar empty({}, 0);
    // Id 0 is how a JUCE combo box says that nothing is selected, which is why item ids start at
    // 1.
    EXPECT_EQ(empty.ui->comboBox().getSelectedId(), 0);
    empty.ui->step(1);
    empty.ui->step(-1);
    pumpMessages();
    EXPECT_TRUE(empty.model.selected.empty());
}

TEST(PresetBrowser, PreviousAndNextWalkTheListOrderNotTheMenuOrder) {
    // The menu shows the user preset above the factory ones; the list has it last.
    Bar bar({entry("Full Reset", "", true), entry("Fast Limiter", "", true), entry("Mine")}, 0);
    // The ids follow the list: Full Reset 1, Fast Limiter 2, Mine 3. Walking the menu from Full
    // Reset would also reach Fast Limiter, but Mine would come before Full Reset instead of last.
    PresetUi& ui = *bar.ui;
    // triggerClick only posts the click, so the messages must be pumped before its effect can be
    // checked.
    ui.nextButton().triggerClick();
    pumpMessages();
    EXPECT_EQ(ui.comboBox().getSelectedId(), 2);
    EXPECT_EQ(bar.model.selected, std::vector<int>{1});
    EXPECT_TRUE(ui.nextButton().isEnabled());

    // The test model records a selection but leaves its `current` at 0. Reaching index 2 here
    // therefore shows that a step starts from the position the bar shows, not from the model's
    // current index.
    ui.step(+1);
    pumpMessages();
    EXPECT_EQ(bar.model.selected, (std::vector<int>{1, 2}));
    EXPECT_FALSE(ui.nextButton().isEnabled()) << "next is disabled on the last position";
    ui.step(+1); // nothing beyond the end
    pumpMessages();
    EXPECT_EQ(bar.model.selected.size(), 2u);

    // Both steps run before messages are pumped, taking id 3 to 2 and then to 1. The checks look
    // at where this ends and not at how many selections the model was told about.
    ui.step(-1);
    ui.step(-1);
    pumpMessages();
    EXPECT_EQ(ui.comboBox().getSelectedId(), 1);
    EXPECT_TRUE(ui.previousButton().isEnabled()) << "previous stays enabled on the first position";
    ui.previousButton().triggerClick();
    pumpMessages();
    EXPECT_EQ(ui.comboBox().getSelectedId(), 1);
    EXPECT_EQ(bar.model.selected.back(), 0);
}

// An entry can be deleted only if it is neither a factory preset nor the session entry; a category
// makes no difference.
TEST(PresetBrowser, DeleteIsOfferedOnlyForUserPresets) {
    struct Case {
        PresetInfo current;
        bool enabled;
    } cases[] = {
        {entry("Mine"), true},
        {entry("Mine", "Bass"), true},
        {entry("Fast Limiter", "", true), false},
        {entry("Unsaved", "", false, true), false},
    };
    for (const Case& c : cases) {
        // The entry under test is at index 1 and is the current one. The factory preset above it
        // must not decide the button's state.
        Bar bar({entry("Full Reset", "", true), c.current}, 1);
        EXPECT_EQ(bar.ui->deleteButton().isEnabled(), c.enabled) << c.current.name;
    }
}

TEST(PresetBrowser, SeveralRefreshRequestsWithinTheDelayGiveOneRefresh) {
    Bar bar({entry("A")}, 0);
    // The constructor has already filled the box. Emptying it makes the later refresh visible: 0
    // items means that it has not run yet, 2 means that it has read A and the added B.
    bar.ui->comboBox().clear(juce::dontSendNotification);
    bar.model.list.push_back(entry("B"));
    bar.ui->requestRefresh();
    EXPECT_TRUE(bar.ui->isTimerRunning());
    bar.ui->requestRefresh();
    EXPECT_EQ(bar.ui->comboBox().getNumItems(), 0) << "nothing before the delay";
    // The wait is longer than the refresh delay. The timer must have stopped by the end of it,
    // since a JUCE timer would otherwise go on firing.
    pumpMessages(400);
    EXPECT_FALSE(bar.ui->isTimerRunning()) << "the refresh stops its timer";
    // getNumItems counts only entries with an id, so the section heading is not included.
    EXPECT_EQ(bar.ui->comboBox().getNumItems(), 2);
}

TEST(PresetBrowser, ShiftOutPrefixIsNotShown) {
    // 0x0e is the shift-out control character. Only the prefix goes; a name without it, or an
    // empty one, comes back unchanged.
    EXPECT_EQ(tavrix::editor::withoutShiftOut(juce::String::charToString(0x0e) + "Hidden"), "Hidden");
    EXPECT_EQ(tavrix::editor::withoutShiftOut("Plain"), "Plain");
    EXPECT_EQ(tavrix::editor::withoutShiftOut(""), "");

    // The combo box's text is drawn without it: the same pixels as the plain name.
    auto render = [](const std::string& name) {
        // Each name gets its own bar of the same size, so the two images can be compared pixel by
        // pixel.
        Bar bar({entry(name)}, 0);
        return tavrix::guitest::snapshot(bar.ui->comboBox());
    };
    // A hex escape takes in every hex digit that follows it. It ends after 0e here because M is
    // not one; a name starting with A to F would be swallowed into the escape.
    const juce::Image marked = render("\x0eMy Preset");
    const juce::Image plain = render("My Preset");
    int differing = 0;
    for (int y = 0; y < plain.getHeight(); ++y)
        for (int x = 0; x < plain.getWidth(); ++x)
            differing += marked.getPixelAt(x, y) != plain.getPixelAt(x, y);
    EXPECT_EQ(differing, 0);
}

TEST(PresetBrowser, ChildrenSitAtTheirPlaces) {
    Bar bar({entry("A")}, 0);
    PresetUi& ui = *bar.ui;
    // The combo box covers x 23 to 213, so Next, at 182 to 200, lies wholly inside it, and
    // Previous, ending at 25, overlaps its left edge by 2 pixels. That is why the order of the
    // children matters below: a later child is painted on top and gets the mouse first.
    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        {&ui.comboBox(), {23, 7, 190, 26}},   {&ui.previousButton(), {7, 11, 18, 18}},
        {&ui.nextButton(), {182, 11, 18, 18}}, {&ui.saveButton(), {203, 11, 18, 18}},
        {&ui.deleteButton(), {225, 11, 18, 18}}};
    for (const auto& [child, bounds] : places)
        EXPECT_EQ(child->getBounds(), bounds) << child->getName();
    // Next lies above the combo box where they overlap.
    EXPECT_GT(ui.getIndexOfChildComponent(&ui.nextButton()), ui.getIndexOfChildComponent(&ui.comboBox()));
    EXPECT_EQ(ui.previousButton().getName(), "Prev");
    EXPECT_EQ(ui.deleteButton().getName(), "Delete");
    // Image indents are the edge indent of 3 on the 18-pixel buttons.
    EXPECT_EQ(ui.saveButton().getImageBounds(), juce::Rectangle<float>(3, 3, 12, 12));
}

// The colours of every plain-coloured shape of a drawable.
std::vector<juce::uint32> shapeColours(const juce::Drawable* d) {
    // Only direct children that are shapes with a plain colour count; gradients and nested groups
    // are passed over. A missing drawable gives an empty list rather than a crash.
    std::vector<juce::uint32> colours;
    if (d == nullptr)
        return colours;
    for (juce::Component* child : d->getChildren())
        if (auto* shape = dynamic_cast<juce::DrawableShape*>(child))
            if (shape->getFill().isColour())
                colours.push_back(shape->getFill().colour.getARGB());
    return colours;
}

TEST(PresetBrowser, ButtonImagesAreRecolouredPerState) {
    Bar bar({entry("A")}, 0);
    // The casts give all four elements one pointer type, which the braced list needs to be usable
    // in the loop.
    for (juce::DrawableButton* b : {static_cast<juce::DrawableButton*>(&bar.ui->previousButton()),
                                    static_cast<juce::DrawableButton*>(&bar.ui->nextButton()),
                                    static_cast<juce::DrawableButton*>(&bar.ui->saveButton()),
                                    static_cast<juce::DrawableButton*>(&bar.ui->deleteButton())}) {
        // The assertion must come before front(), which is undefined on an empty vector.
        ASSERT_FALSE(shapeColours(b->getNormalImage()).empty()) << b->getName();
        EXPECT_EQ(shapeColours(b->getNormalImage()).front(), PresetUi::iconNormal) << b->getName();
        EXPECT_EQ(shapeColours(b->getOverImage()).front(), PresetUi::iconOver) << b->getName();
        EXPECT_EQ(shapeColours(b->getDownImage()).front(), PresetUi::iconDown) << b->getName();
    }
}

// The bar inside a stand-in header that sets the frame colour the real header sets.
TEST(PresetBrowser, BarDrawsItsFrameAndCurrentPreset) {
    // The second scale checks that positions hold when logical units no longer match pixels: y 2.5
    // becomes 3.75 and is read at pixel row 4.
    for (float scale : {1.0f, 1.5f}) {
        Bar bar({entry("Full Reset", "", true), entry("My Master Bus")}, 1, true);
        struct Header : juce::Component {
            void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black); }
        } header;
        header.setSize(257, 40);
        // The header only becomes the parent, while the Bar still owns the component. The header
        // is declared later and so is destroyed first, letting go of its child before the Bar
        // deletes it.
        header.addAndMakeVisible(*bar.ui);
        // This grey has a brightness of about 0.75, above the 0.5 the edge check asks for, on a
        // header painted black.
        bar.ui->setColour(juce::ComboBox::outlineColourId, juce::Colour(0xffc0c0c0));
        bar.ui->comboBox().setColour(juce::Label::textColourId, juce::Colour(0xffe4f7fd));
        tavrix::toolkit::setWindowlessDisplayScale(scale);
        const juce::Image image = tavrix::guitest::snapshot(header, scale);
        tavrix::guitest::savePng(image, scale == 1.0f ? "preset_bar_1.0" : "preset_bar_1.5");
        // The frame's top edge runs along y = 2.5 (at 1.0), in the header's grey.
        const juce::Colour edge = image.getPixelAt(juce::roundToInt(128 * scale), juce::roundToInt(2.5f * scale));
        EXPECT_GT(edge.getBrightness(), 0.5f) << scale;
        // Inside the frame, away from text and icons, nothing is drawn.
        EXPECT_LT(image.getPixelAt(juce::roundToInt(250 * scale), juce::roundToInt(20 * scale)).getBrightness(), 0.1f)
            << scale;
        // Some text in the combo box.
        int lit = 0;
        // Row 20 is the middle of the combo box, which spans y 7 to 33, so the scan crosses the
        // letters of the name.
        for (int x = juce::roundToInt(30 * scale); x < juce::roundToInt(200 * scale); ++x)
            lit += image.getPixelAt(x, juce::roundToInt(20 * scale)).getBrightness() > 0.5f;
        EXPECT_GT(lit, 3) << scale;
    }
    // The display scale is shared by the whole program, so it is put back for the tests that
    // follow.
    tavrix::toolkit::setWindowlessDisplayScale(1.0f);
}

// The menu's drawing: background panel, section headings over a rule, items (one highlighted,
// one ticked), drawn through the look-and-feel as the popup would draw them.
TEST(PresetBrowser, MenuDrawsPanelHeadingsAndItems) {
    PresetComboLookAndFeel lf;
    // An alpha of 1 out of 255 would leave the panel almost invisible if it were used. The check
    // at (100, 10) expects opaque black all the same.
    lf.setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0x01000000));
    lf.setColour(juce::PopupMenu::textColourId, juce::Colour(0xffc0c0c0));
    lf.setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xffe4f7fd));
    lf.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff3a4a66));
    lf.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xffffffff));
    const int w = 190, itemH = 26;
    struct Row {
        bool heading;
        const char* text;
        bool highlighted, ticked;
    } rows[] = {{true, "User Presets", false, false},  {false, "My Master Bus*", false, true},
                {false, "Vocal Bus", true, false},    {true, "Factory Presets", false, false},
                {false, "Full Reset", false, false},  {false, "AI Mastering Maximizer", false, false}};
    // Six rows of 26 plus a margin of 4 above and below make 164, which is why the first row
    // starts at y 4.
    const int h = itemH * 6 + 8;
    for (float scale : {1.0f, 1.5f}) {
        // The image starts out transparent, so a pixel the panel leaves alone, such as the one
        // outside its rounded corner, still has alpha 0.
        juce::Image image(juce::Image::ARGB, juce::roundToInt(w * scale), juce::roundToInt(h * scale), true);
        {
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(scale));
            lf.drawPopupMenuBackground(g, w, h);
            int y = 4;
            for (const Row& r : rows) {
                const juce::Rectangle<int> area(0, y, w, itemH);
                // Restores the clip after each row. Clip regions only shrink, so without this the
                // second row would be cut down to its overlap with the first, which is empty, and
                // nothing more would be drawn.
                juce::Graphics::ScopedSaveState save(g);
                g.reduceClipRegion(area);
                if (r.heading)
                    lf.drawPopupMenuSectionHeader(g, area, r.text);
                else
                    lf.drawPopupMenuItem(g, area, false, true, r.highlighted, r.ticked, false, r.text, {}, nullptr,
                                         nullptr);
                y += itemH;
            }
        }
        tavrix::guitest::savePng(image, scale == 1.0f ? "preset_menu_1.0" : "preset_menu_1.5");
        // Takes logical positions and scales them, so the same numbers serve both images.
        auto at = [&](float x, float y) { return image.getPixelAt(juce::roundToInt(x * scale), juce::roundToInt(y * scale)); };
        EXPECT_EQ(at(100, 10).getARGB(), 0xff000000u) << "opaque black panel, whatever the alpha set";
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0) << "outside the rounded corner";
        EXPECT_GT(at(100, 4 + 21).getBrightness(), 0.5f) << "the rule under the first heading";
        // 4 + 2 * 26 + 13 = 69 is the middle of the third row, "Vocal Bus", the only highlighted
        // one. x 180 is near the right end, away from its text.
        EXPECT_EQ(at(180, 4 + 2 * itemH + 13).getARGB(), 0xff3a4a66u) << "highlighted item background";
        float outline = 0;
        // The outline may fall on different pixels at different scales, so the brightest of the
        // first four in the row is taken.
        for (int x = 0; x < 4; ++x)
            outline = std::max(outline, image.getPixelAt(x, juce::roundToInt(100 * scale)).getBrightness());
        EXPECT_GT(outline, 0.4f) << "panel outline";
    }
}

// The delete confirmation over the plain list: the entry is found again by its file when
// confirmed, and a delete the model refuses is shown, not passed over.
TEST(PresetBrowser, DeleteConfirmationFindsItsEntryByFileAndShowsARefusal) {
    using tavrix::editor::QorConfirmationDialog;
    struct Case {
        const char* what;
        bool insertBefore;    // a preset appears before it while the question is open
        bool removeIt;        // it goes while the question is open
        bool modelRefuses;    // the model's delete fails
        std::vector<int> deleted;
        bool stillOpen;
    } cases[] = {
        {"unchanged list", false, false, false, {1}, false},
        {"list moved", true, false, false, {2}, false},
        {"entry gone", false, true, false, {}, true},
        {"delete refused", false, false, true, {1}, true},
    };
    for (const Case& c : cases) {
        Bar bar({entry("Full Reset", "", true), entry("Vocal Bus"), entry("Zed")}, 1);
        // The model notes the index before it returns this result, so a refused delete still shows
        // up in `deleted`.
        bar.model.deleteResult = !c.modelRefuses;
        bar.ui->openDeleteConfirmation();
        ASSERT_NE(bar.ui->dialogWindow(), nullptr) << c.what;
        auto* dialog = dynamic_cast<QorConfirmationDialog*>(bar.ui->dialogWindow()->getContentComponent());
        ASSERT_NE(dialog, nullptr) << c.what;
        EXPECT_EQ(dialog->message(), "Are you sure you want to delete the following preset:\nVocal Bus") << c.what;
        // The list changes while the question is open, without a refresh. With "Another" in front,
        // Vocal Bus moves from index 1 to 2, and a remembered index would delete Full Reset.
        if (c.insertBefore)
            bar.model.list.insert(bar.model.list.begin(), entry("Another"));
        // With the entry gone, index 1 belongs to Zed. Nothing may be deleted then, and the window
        // stays open to say so.
        if (c.removeIt)
            bar.model.list.erase(bar.model.list.begin() + 1);
        dialog->confirmButton().triggerClick();
        pumpMessages();
        EXPECT_EQ(bar.model.deleted, c.deleted) << c.what;
        EXPECT_EQ(bar.ui->dialogWindow() != nullptr, c.stillOpen) << c.what;
        // The dialog is looked at again only where its window is expected to stay. It then serves
        // as a notice: a new title, the preset's name and no confirm button.
        if (c.stillOpen) {
            EXPECT_EQ(dialog->title(), "Preset Not Deleted") << c.what;
            EXPECT_TRUE(dialog->message().contains("Vocal Bus")) << c.what;
            EXPECT_FALSE(dialog->confirmButton().isVisible()) << c.what;
        }
    }
}

} // namespace
