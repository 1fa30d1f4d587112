// Enumeration lists: the short wide text that names the choices of an enumerated parameter
// or pin ("OFF,ON", "Load Preset=2,Save Preset", "range 0,127"), parsed on the fly.
//
// EnumListWalker reads a list it does not own and never allocates, so audio-thread code
// (patch parameters set from the host or from MIDI) uses it and the two conversions below.
// EnumListIterator keeps its own copy of the list and of each item's text; it allocates and
// belongs to the message and loading threads. Nothing here shares state between threads.
//
// Grammar. Range form: the text begins with "range"; the sixth character is skipped and the
// rest is "lo" or "lo,hi" (lenient decimal integers; "range" alone gives the one item 0).
// The items are lo .. hi with their decimal text. List form: items separated by ",", each
// "name" or "name=value"; names are trimmed; an item without "=" takes the previous value
// plus 1 (the first 0). An item whose name starts with four equal characters out of
// "-<>|" ("----") is a menu separator: it is numbered like any item, but the lookups by
// index and by value pass over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Walks a list text that the caller keeps alive. Allocation-free; safe on the audio thread.
class EnumListWalker {
public:
    explicit EnumListWalker(std::u16string_view listText);

    // Rewinds and steps onto the first item.
    void first();
    // Steps to the following item; index() becomes -1 past the last one.
    void next();
    // Steps from the start to the item with that index (true), passing over separators;
    // false and index -1 when there is none.
    bool findIndex(int32_t index);
    // The same by value: the first item that has it.
    bool findValue(int32_t value);
    // Number of items as counted from the commas (range form: |hi - lo| + 1), separators
    // included, without parsing the items.
    int32_t size() const;

    // -1 before the first item and past the last.
    int32_t index() const { return index_; }
    int32_t value() const { return static_cast<int32_t>(value_); }
    // The current item's display text; valid until the walker moves or is destroyed.
    std::u16string_view itemText() const;
    // Whether the current item is a menu separator such as "----".
    bool isFormattingItem() const;
    bool isRange() const { return isRange_; }

private:
    friend class EnumListIterator;
    void rebind(std::u16string_view listText) { list_ = listText; }
    void formatRangeValue();
    bool seekRange(int64_t offset);

    std::u16string_view list_;
    bool isRange_ = false;
    int32_t lo_ = 0;
    int32_t hi_ = 0;
    std::size_t pos_ = 0; // list form: scan position
    int32_t index_ = -1;
    int64_t value_ = -1; // wide enough that stepping past INT32_MAX cannot overflow
    std::size_t nameStart_ = 0;
    std::size_t nameLength_ = 0;
    char16_t digits_[12] = {}; // range form: decimal text of the current value
    std::size_t digitCount_ = 0;
};

// Walks its own copy of a list and keeps a copy of the current item's text.
class EnumListIterator {
public:
    explicit EnumListIterator(std::u16string_view listText);
    EnumListIterator(const EnumListIterator& other);
    EnumListIterator& operator=(const EnumListIterator& other);

    void first();
    void next();
    bool findIndex(int32_t i);
    bool findValue(int32_t v);
    int32_t size() const { return walker_.size(); }
    bool isFormattingItem() const { return walker_.isFormattingItem(); }
    bool isRange() const { return walker_.isRange(); }
    // Whether the walk has passed the last item (also true before first()).
    bool isDone() const { return index < 0; }
    const std::u16string& listText() const { return list_; }

    // The current item: index (-1 before the first and past the last), value, text.
    int32_t index = -1;
    int32_t value = -1;
    std::u16string text;

private:
    void publish();

    std::u16string list_;
    EnumListWalker walker_;
};

// Position 0..1 of an enumeration value: its index / (size - 1); 0 when the list has fewer
// than two items or lacks the value. Audio-thread safe.
float enumValueToNormalised(std::u16string_view listText, int32_t value);

// Enumeration value at a normalised position: the item at index round((size - 1) * x),
// with x clamped to 0..1. The answer is always the value of an item of the list: where
// that index is a separator or lies past the parsed items, the nearest selectable item
// is taken (the lower one on a tie); a list without selectable items gives 0.
// Audio-thread safe.
int32_t normalisedToEnumValue(std::u16string_view listText, float x);
