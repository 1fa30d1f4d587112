/*
 * Reads an enumeration written as text, either comma-separated names with optional =value parts or
 * a numeric range, and converts between its values and positions from 0 to 1. The walker parses in
 * place over text it does not own and signals the end with index -1; it searches a list by walking
 * and a range by arithmetic. The iterator owns a copy of the text and republishes the walker's
 * state after each move.
 */
#include "sdk/EnumList.h"

#include "sdk/StringUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr std::u16string_view rangePrefix = u"range";

bool isWideSpace(char16_t c) {
    // Without the 0x80 check the cast would cut U+0120 down to 0x20 and trim it as a space.
    return c < 0x80 && isAsciiSpace(static_cast<unsigned char>(c));
}

std::u16string_view trimmed(std::u16string_view s) {
    while (!s.empty() && isWideSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isWideSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A name opening with four equal marks, such as ---- or >>>>More, is formatting. It still uses up
// an index and a value, so in "a,----,b" the item b has 2 for both.
bool isFormattingName(std::u16string_view name) {
    if (name.size() < 4) {
        return false;
    }
    const char16_t c = name[0];
    if (c != u'-' && c != u'<' && c != u'>' && c != u'|') {
        return false;
    }
    return name[1] == c && name[2] == c && name[3] == c;
}

} // namespace

// ---- EnumListWalker -----------------------------------------------------------------------

EnumListWalker::EnumListWalker(std::u16string_view listText) : list_(listText) {
    // Case-sensitive, and the prefix alone decides. "range 1,5" gives the bounds 1 and 5; "range
    // 4" has no comma and holds the single item 4. The min below keeps substr from throwing on a
    // bare "range".
    if (list_.substr(0, rangePrefix.size()) == rangePrefix) {
        isRange_ = true;
        // The character after "range" is a separator, whatever it is.
        const std::u16string_view bounds = list_.substr(std::min(list_.size(), rangePrefix.size() + 1));
        lo_ = wcstolText(bounds);
        const std::size_t comma = bounds.find(u',');
        hi_ = comma == std::u16string_view::npos ? lo_ : wcstolText(bounds.substr(comma + 1));
        // At most as many items as an index can count.
        if (lo_ <= hi_ && int64_t{hi_} - lo_ > std::numeric_limits<int32_t>::max() - 1) {
            // For the bounds -2147483648 and 2147483647 this sets hi_ to -2, leaving indexes 0 to
            // 2147483646.
            hi_ = lo_ + (std::numeric_limits<int32_t>::max() - 1);
        }
    }
}

void EnumListWalker::first() {
    // Starts one step before the first item so that next does all the parsing. The 64-bit value_
    // can hold lo_ - 1 even for the lowest int32.
    index_ = -1;
    if (isRange_) {
        value_ = int64_t{lo_} - 1;
    } else {
        pos_ = 0;
        value_ = -1;
    }
    next();
}

void EnumListWalker::next() {
    ++index_;
    // Counting on from the previous value gives "a,b=5,c" the values 0, 5 and 6.
    ++value_;
    if (isRange_) {
        if (value_ > hi_) {
            index_ = -1;
            digitCount_ = 0;
            return;
        }
        formatRangeValue();
        return;
    }

    // A trailing comma leaves pos_ at the end, so "a,b," yields two items, while "a,,b" yields an
    // empty one in the middle.
    if (pos_ >= list_.size()) {
        index_ = -1;
        nameLength_ = 0;
        return;
    }
    // Values stay in int32, wrapping as the list's own arithmetic would.
    value_ = static_cast<int32_t>(static_cast<uint32_t>(value_));
    const std::size_t comma = list_.find(u',', pos_);
    const std::size_t end = comma == std::u16string_view::npos ? list_.size() : comma;
    std::u16string_view item = list_.substr(pos_, end - pos_);
    const std::size_t equals = item.find(u'=');
    if (equals != std::u16string_view::npos) {
        value_ = wcstolText(item.substr(equals + 1));
        item = item.substr(0, equals);
    }
    const std::u16string_view name = trimmed(item);
    // Kept as an offset, not a pointer, so it still holds when the walker is rebound to a copy of
    // the text.
    nameStart_ = static_cast<std::size_t>(name.data() - list_.data());
    nameLength_ = name.size();
    pos_ = comma == std::u16string_view::npos ? list_.size() : comma + 1;
}

void EnumListWalker::formatRangeValue() {
    char buffer[12];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int32_t>(value_));
    digitCount_ = static_cast<std::size_t>(result.ptr - buffer);
    for (std::size_t i = 0; i < digitCount_; ++i) {
        digits_[i] = static_cast<char16_t>(buffer[i]);
    }
}

// A range is looked up arithmetically, so that a wide range costs no walk; the state
// afterwards is the one a walk would leave.
bool EnumListWalker::seekRange(int64_t offset) {
    if (lo_ <= hi_ && offset >= 0 && offset <= int64_t{hi_} - lo_) {
        index_ = static_cast<int32_t>(offset);
        value_ = lo_ + offset;
        formatRangeValue();
        return true;
    }
    index_ = -1;
    // One past the end, or lo_ itself when the range is reversed: 3 to 5 leaves 6, 5 to 3 leaves
    // 5.
    value_ = std::max(int64_t{lo_}, int64_t{hi_} + 1);
    digitCount_ = 0;
    return false;
}

bool EnumListWalker::findIndex(int32_t index) {
    if (isRange_) {
        return seekRange(index);
    }
    for (first(); index_ != -1; next()) {
        if (index_ == index && !isFormattingItem()) {
            return true;
        }
    }
    return false;
}

bool EnumListWalker::findValue(int32_t value) {
    if (isRange_) {
        return seekRange(int64_t{value} - lo_);
    }
    for (first(); index_ != -1; next()) {
        // Of several items sharing a value, the first is found.
        if (value_ == value && !isFormattingItem()) {
            return true;
        }
    }
    return false;
}

int32_t EnumListWalker::size() const {
    if (isRange_) {
        const int64_t n = std::abs(int64_t{hi_} - int64_t{lo_}) + 1;
        return static_cast<int32_t>(std::min<int64_t>(n, std::numeric_limits<int32_t>::max()));
    }
    if (list_.size() < 2) {
        return static_cast<int32_t>(list_.size());
    }
    // Commas are counted from the second character on without parsing, so the count can differ
    // from a walk: "a,b," counts 3 but walks 2.
    const auto commas = std::count(list_.begin() + 1, list_.end(), u',');
    return static_cast<int32_t>(std::min<int64_t>(int64_t{1} + commas, std::numeric_limits<int32_t>::max()));
}

std::u16string_view EnumListWalker::itemText() const {
    if (index_ < 0) {
        return {};
    }
    if (isRange_) {
        return {digits_, digitCount_};
    }
    return list_.substr(nameStart_, nameLength_);
}

bool EnumListWalker::isFormattingItem() const {
    return index_ >= 0 && !isRange_ && isFormattingName(itemText());
}

// ---- EnumListIterator ---------------------------------------------------------------------

EnumListIterator::EnumListIterator(std::u16string_view listText) : list_(listText), walker_(list_) {}

EnumListIterator::EnumListIterator(const EnumListIterator& other)
    : index(other.index), value(other.value), text(other.text), list_(other.list_), walker_(other.walker_) {
    // The copied walker still views the other object's string and must be pointed at this one's.
    // Its offsets stay right because both texts are equal.
    walker_.rebind(list_);
}

EnumListIterator& EnumListIterator::operator=(const EnumListIterator& other) {
    if (this != &other) {
        index = other.index;
        value = other.value;
        text = other.text;
        list_ = other.list_;
        walker_ = other.walker_;
        walker_.rebind(list_);
    }
    return *this;
}

void EnumListIterator::publish() {
    index = walker_.index();
    value = walker_.value();
    text.assign(walker_.itemText());
}

void EnumListIterator::first() {
    walker_.first();
    publish();
}

void EnumListIterator::next() {
    walker_.next();
    publish();
}

bool EnumListIterator::findIndex(int32_t i) {
    const bool found = walker_.findIndex(i);
    publish();
    return found;
}

bool EnumListIterator::findValue(int32_t v) {
    const bool found = walker_.findValue(v);
    publish();
    return found;
}

// ---- Conversions --------------------------------------------------------------------------

float enumValueToNormalised(std::u16string_view listText, int32_t value) {
    EnumListWalker walker(listText);
    const int32_t n = walker.size();
    // A single item would make the divisor below zero. In "a,b,c" the value 1 gives 1 / 2 = 0.5;
    // an unknown value answers 0, the same as the first item.
    if (n < 2 || !walker.findValue(value)) {
        return 0.0f;
    }
    // The comma count can fall short of the parsed items (a list that starts with ","),
    // so keep the position inside 0..1.
    return std::min(1.0f, static_cast<float>(walker.index()) / static_cast<float>(n - 1));
}

int32_t normalisedToEnumValue(std::u16string_view listText, float x) {
    EnumListWalker walker(listText);
    const int32_t n = walker.size();
    if (n == 0) {
        return 0;
    }
    if (!(x > 0.0f)) { // also catches NaN
        x = 0.0f;
    } else if (x > 1.0f) {
        x = 1.0f;
    }
    // Halves round up: four items at 0.5 give 1.5 and so index 2. The cap matters for huge ranges,
    // where n - 1 can round up as a float.
    const auto wanted =
        static_cast<int32_t>(std::min<int64_t>(std::llround(static_cast<float>(n - 1) * x), n - 1));
    if (walker.findIndex(wanted)) {
        return walker.value();
    }
    if (walker.isRange()) {
        return 0; // a reversed range has no items
    }

    // A separator or an index past the parsed items: the nearest selectable item, the
    // lower one on a tie.
    bool haveBest = false;
    int64_t bestDistance = 0;
    int32_t bestValue = 0;
    for (walker.first(); walker.index() != -1; walker.next()) {
        if (walker.isFormattingItem()) {
            continue;
        }
        const int64_t distance = std::abs(walker.index() - wanted);
        // In "a,----,b" at 0.5 the wanted index 1 is a separator with both neighbours at distance
        // 1; the strict comparison keeps a. If every item is a separator, the answer stays 0.
        if (!haveBest || distance < bestDistance) {
            haveBest = true;
            bestDistance = distance;
            bestValue = walker.value();
        } else if (walker.index() > wanted) {
            break; // indexes only grow from here
        }
    }
    return bestValue;
}
