/*
 * Converts text between UTF-8 and UTF-16, reads and formats numbers, takes paths apart and joins
 * them, cuts text into tokens and maps attribute names to codes. The public functions are mostly
 * thin: encoding runs through forEachUtf8Sequence, decoding through decodeUtf8, integers through
 * parseInteger and floating-point text through parseDoubleNarrow, so narrow and wide callers get
 * the same rules. Formatted numbers are built as ASCII and then widened. The only thing made at
 * run time and kept between calls is the C locale handle, created on first use.
 */
#include "sdk/StringUtils.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale.h>

namespace {

constexpr char16_t replacementChar = 0xFFFD;

bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}
bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// The UTF-8 bytes of one code point into bytes; returns their count (1 to 4).
std::size_t encodeUtf8(std::uint32_t cp, char (&bytes)[4]) {
    // Each range takes the shortest form that holds it. The lead byte carries the top bits and
    // each later byte six more: U+20AC takes the three-byte branch and gives E2 82 AC.
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Calls emit(bytes, count) for the UTF-8 form of each code point of wide text; unpaired
// surrogates become U+FFFD.
template <class Emit> void forEachUtf8Sequence(std::u16string_view wide, Emit emit) {
    // One buffer serves every code point, so emit must use or copy the bytes before it returns.
    char bytes[4];
    for (std::size_t i = 0; i < wide.size(); ++i) {
        std::uint32_t cp = wide[i];
        // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and the extra step of i skips the second half.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = replacementChar;
        }
        emit(bytes, encodeUtf8(cp, bytes));
    }
}

// Inverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, whose top ten bits give D83D and
// low ten DE00. The caller must pass a valid code point, since nothing is checked here.
void appendUtf16(std::u16string& out, std::uint32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// UTF-8 to UTF-16. Each maximal ill-formed subpart (overlong forms, encoded surrogates, values
// above U+10FFFF, stray or missing continuation bytes) becomes one U+FFFD.
std::u16string decodeUtf8(const unsigned char* s, std::size_t len) {
    std::u16string out;
    // Enough for any input: no sequence gives more UTF-16 units than it has bytes (four bytes make
    // two units, an ill-formed part makes one).
    out.reserve(len);
    std::size_t i = 0;
    while (i < len) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int need;
        std::uint32_t cp;
        // lo and hi bound the next continuation byte. Some leads narrow them for the first one: E0
        // and F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse values above
        // U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                lo = 0xA0;
            if (lead == 0xED)
                hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            cp = lead & 0x07;
            if (lead == 0xF0)
                lo = 0x90;
            if (lead == 0xF4)
                hi = 0x8F;
        } else {
            // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence and
            // is replaced alone.
            out.push_back(replacementChar);
            ++i;
            continue;
        }
        ++i;
        bool ok = true;
        for (int k = 0; k < need; ++k) {
            // The byte that does not fit is left unread, so the outer loop tries it as a new lead:
            // E2 41 gives U+FFFD and then "A", and no good character is lost.
            if (i >= len || s[i] < lo || s[i] > hi) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (s[i] & 0x3F);
            ++i;
            // The narrowed range applies to the first continuation byte only; later ones may be
            // anything from 80 to BF.
            lo = 0x80;
            hi = 0xBF;
        }
        if (ok)
            appendUtf16(out, cp);
        else
            out.push_back(replacementChar);
    }
    return out;
}

// ---- Lenient number parsing, shared by narrow and wide text -------------------------------

template <class CharT> bool isSpaceUnit(CharT c) {
    // The range test comes before the narrowing cast. Without it a wide unit such as 0x0120 would
    // be cut to 0x20 and pass for a space.
    return static_cast<std::uint32_t>(c) < 0x80 && isAsciiSpace(static_cast<unsigned char>(c));
}

// Letters count from 10 in either case, up to 35 for "z". 99 is above the largest base, 36, so any
// other character ends the number.
template <class CharT> int digitValue(CharT c) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u >= '0' && u <= '9')
        return static_cast<int>(u - '0');
    if (u >= 'a' && u <= 'z')
        return static_cast<int>(u - 'a' + 10);
    if (u >= 'A' && u <= 'Z')
        return static_cast<int>(u - 'A' + 10);
    return 99;
}

// strtol/strtoll semantics, saturating at [minValue, maxValue].
template <class CharT>
std::int64_t parseInteger(const CharT* p, const CharT* end, int base, std::int64_t minValue,
                          std::int64_t maxValue) {
    // An unusable base gives 0 without looking at the text.
    if (base < 0 || base == 1 || base > 36)
        return 0;
    while (p != end && isSpaceUnit(*p))
        ++p;
    bool negative = false;
    if (p != end && (*p == CharT('+') || *p == CharT('-'))) {
        negative = *p == CharT('-');
        ++p;
    }
    // The prefix counts only when a hex digit follows. "0x1F" is read as 31, while "0xg" stays at
    // its "0" and gives 0.
    auto hasHexPrefix = [&] {
        return end - p >= 3 && *p == CharT('0') && (p[1] == CharT('x') || p[1] == CharT('X')) &&
               digitValue(p[2]) < 16;
    };
    if (base == 0) {
        if (hasHexPrefix()) {
            base = 16;
            p += 2;
        } else if (p != end && *p == CharT('0')) {
            // The "0" is not skipped, so a lone "0" still reads as a digit; "010" gives 8.
            base = 8;
        } else {
            base = 10;
        }
    } else if (base == 16 && hasHexPrefix()) {
        p += 2;
    }
    // The largest magnitude allowed for this sign. The negative side reaches one further, and
    // adding 1 before negating keeps the most negative int64 from overflowing.
    const std::uint64_t limit =
        negative ? static_cast<std::uint64_t>(-(minValue + 1)) + 1 : static_cast<std::uint64_t>(maxValue);
    std::uint64_t acc = 0;
    bool overflow = false;
    for (; p != end; ++p) {
        const int d = digitValue(*p);
        if (d >= base)
            break;
        if (!overflow) {
            // Tests before multiplying, so acc never passes limit. For int32 "2147483648", acc is
            // 214748364 at the last digit and (2147483647 - 8) / 10 is 214748363, so it overflows;
            // with a minus sign the limit is one higher and the value fits.
            if (acc > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
                overflow = true;
            else
                acc = acc * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        }
    }
    // Digits after an overflow are still walked over but no longer change the result, which is the
    // end of the range on the sign's side.
    if (overflow)
        return negative ? minValue : maxValue;
    // The lowest value is returned directly because its magnitude has no positive int64 form to
    // negate when minValue is the int64 minimum.
    if (negative)
        return acc == static_cast<std::uint64_t>(-(minValue + 1)) + 1 ? minValue
                                                                      : -static_cast<std::int64_t>(acc);
    return static_cast<std::int64_t>(acc);
}

// The cast loses nothing: parseInteger has already held the result within the int32 limits passed
// here.
template <class CharT> std::int32_t parseInt32(std::basic_string_view<CharT> text, int base) {
    return static_cast<std::int32_t>(parseInteger(text.data(), text.data() + text.size(), base,
                                                  std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()));
}

template <class CharT> std::int64_t parseInt64(std::basic_string_view<CharT> text, int base) {
    return parseInteger(text.data(), text.data() + text.size(), base,
                        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

// A function-local static is initialised once even when threads race to it. The handle is kept for
// the life of the process, so later calls only read it.
locale_t classicLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// strtod in the C locale, on a NUL-terminated copy (on the stack for texts of a number's
// length, so that reading a number allocates nothing).
double parseDoubleNarrow(std::string_view text) {
    // Cuts at the first NUL, as a C string would end there. find gives npos when there is none,
    // and min turns that into the full size.
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    char local[128];
    // Strictly less, to leave room for the NUL: 127 characters fit on the stack, 128 go to the
    // heap.
    if (text.size() < sizeof local) {
        std::memcpy(local, text.data(), text.size());
        local[text.size()] = '\0';
        return strtod_l(local, nullptr, classicLocale());
    }
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, classicLocale());
}

// Widens text that is known to be ASCII (number formats).
std::u16string asciiToWide(std::string_view s) {
    return std::u16string(s.begin(), s.end());
}

// precision must not be negative, since it is cast to an unsigned size; formatGeneral and
// formatFixed clamp it first. If to_chars reports an error the result is empty.
std::string formatWith(double value, std::chars_format fmt, int precision) {
    // Fixed notation of a large value needs its integer digits (up to 309) plus the decimals.
    std::string buf(static_cast<std::size_t>(precision) + 400, '\0');
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, fmt, precision);
    buf.resize(r.ec == std::errc{} ? static_cast<std::size_t>(r.ptr - buf.data()) : 0);
    return buf;
}

struct NameCode {
    std::string_view name;
    std::int32_t code;
};

template <std::size_t N>
bool lookUpName(const NameCode (&table)[N], std::string_view text, std::int32_t defaultCode,
                std::int32_t& out) {
    // Set before any test, so out holds the default even when the name is refused. Rows are tried
    // in order and the first match wins.
    out = defaultCode;
    if (text.empty())
        return true;
    for (const auto& row : table) {
        if (row.name == text) {
            out = row.code;
            return true;
        }
    }
    return false;
}

} // namespace

// ---- Text encodings -----------------------------------------------------------------------

std::string wideToUtf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    wideToUtf8Into(wide, out);
    return out;
}

void wideToUtf8Into(std::u16string_view wide, std::string& out) {
    // clear() keeps the capacity, which is what lets a caller reuse one string without allocating.
    out.clear();
    forEachUtf8Sequence(wide, [&out](const char* bytes, std::size_t n) { out.append(bytes, n); });
}

std::size_t wideToUtf8Buffer(std::u16string_view wide, char* dest, std::size_t capacity) {
    std::size_t length = 0;
    forEachUtf8Sequence(wide, [&](const char* bytes, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k, ++length) {
            // length goes on counting past capacity, or with a null dest, so one call can measure
            // the text. The cut is by bytes: U+20AC with capacity 2 writes E2 82 and returns 3.
            if (dest && length < capacity)
                dest[length] = bytes[k];
        }
    });
    return length;
}

std::string wstringToUtf8(std::u16string_view wide) {
    return wideToUtf8(wide);
}

std::u16string utf8BytesToWide(const char* bytes, std::size_t length) {
    if (!bytes)
        return {};
    return decodeUtf8(reinterpret_cast<const unsigned char*>(bytes), length);
}

// Goes by the view's length, so a NUL inside the text is converted like any other character; the
// C-string form below stops at it.
std::u16string utf8ToWide(std::string_view utf8) {
    return utf8BytesToWide(utf8.data(), utf8.size());
}

std::u16string utf8CStringToWide(const char* utf8) {
    return utf8 ? utf8BytesToWide(utf8, std::strlen(utf8)) : std::u16string();
}

std::u16string ansiToWide(const char* text) {
    return utf8CStringToWide(text);
}

// ---- Numbers and text ---------------------------------------------------------------------

std::string formatGeneral(double value, int significantDigits) {
    return formatWith(value, std::chars_format::general, std::max(significantDigits, 0));
}

std::string formatFixed(double value, int decimals) {
    return formatWith(value, std::chars_format::fixed, std::max(decimals, 0));
}

std::u16string intToWideString(std::int32_t value) {
    // The longest int32 text, "-2147483648", has 11 characters, so the conversion cannot run out
    // of room and its error code is not checked.
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return asciiToWide(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

std::u16string doubleToWideString(double value) {
    return asciiToWide(formatGeneral(value, 6));
}

std::u16string floatToWideString(float value, std::int32_t decimals) {
    // The cap of 1000 decimals bounds the buffer that formatWith allocates.
    std::string s = decimals < 0 ? formatGeneral(value, 3) : formatFixed(value, std::min(decimals, 1000));
    // Looks at the finished text, because rounding decides whether zero is shown: -0.004 with two
    // decimals gives "-0.00" and becomes "0.00", while -0.006 gives "-0.01" and keeps its sign.
    if (!s.empty() && s[0] == '-' && value > -1.0f &&
        std::all_of(s.begin() + 1, s.end(), [](char c) { return c == '0' || c == '.'; }))
        s.erase(0, 1);
    return asciiToWide(s);
}

double strtodText(std::string_view text) {
    return parseDoubleNarrow(text);
}

double wcstodDoubleText(std::u16string_view text) {
    // Only ASCII can be part of a number: narrow up to the first other unit.
    std::size_t ascii = 0;
    // Stopping here also keeps the casts below from changing a character: 0x0131 would otherwise
    // be cut to 0x31, the digit "1".
    while (ascii < text.size() && text[ascii] != 0 && text[ascii] < 0x80)
        ++ascii;
    char local[128];
    // Same size as the buffer in parseDoubleNarrow, so a text that fits here needs no heap there
    // either.
    if (ascii < sizeof local) {
        for (std::size_t i = 0; i < ascii; ++i)
            local[i] = static_cast<char>(text[i]);
        return parseDoubleNarrow(std::string_view(local, ascii));
    }
    const std::string narrow(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(ascii));
    return parseDoubleNarrow(narrow);
}

float wcstodText(std::u16string_view text) {
    // Parsed as double first, then rounded to float.
    return static_cast<float>(wcstodDoubleText(text));
}

std::int32_t wcstolText(std::u16string_view text, int base) {
    return parseInt32(text, base);
}

std::int32_t strtolText(std::string_view text, int base) {
    return parseInt32(text, base);
}

std::int64_t strtollText(std::string_view text, int base) {
    return parseInt64(text, base);
}

std::int64_t wcstollText(std::u16string_view text, int base) {
    return parseInt64(text, base);
}

// Returns the caller's own pointer, not a copy, so the result lives only as long as that text; for
// null it is a literal, which lives throughout.
const char* nullToEmpty(const char* text) {
    return text ? text : "";
}

std::int32_t readBigEndian32(const char* bytes) {
    std::int64_t v = 0;
    // Signed bytes borrow from the ones before them: 00 00 01 80 gives 256 - 128 = 128, not 384.
    // The sum is 64-bit because four bytes of 80 go below the int32 range; the casts then keep its
    // low 32 bits. bytes must point at four readable characters.
    for (int i = 0; i < 4; ++i)
        v = v * 256 + static_cast<signed char>(bytes[i]);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

void copyToWideBuffer(std::u16string_view text, char16_t* dest, std::int32_t capacity) {
    if (!dest || capacity < 1)
        return;
    // capacity is at least 1 here, so the subtraction cannot wrap. With capacity 4, "hello" is
    // stored as "hel" and the NUL.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity) - 1);
    std::copy_n(text.data(), n, dest);
    dest[n] = 0;
}

// ---- Paths --------------------------------------------------------------------------------

std::u16string fileNameFromPath(std::u16string_view path) {
    // i stays one past the character looked at, so the unsigned index never has to go below zero.
    // A path that ends in a separator gives the empty name.
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isSeparator(path[i - 1]))
            return std::u16string(path.substr(i));
    }
    return std::u16string(path);
}

namespace {
// Position of the "." that starts the extension, or npos.
std::size_t extensionDot(std::u16string_view path) {
    if (path.size() < 2)
        return std::u16string_view::npos;
    for (std::size_t i = path.size(); i > 0; --i) {
        const char16_t c = path[i - 1];
        // A separator met before any dot ends the search, so "a.b/c" has no extension.
        if (isSeparator(c))
            return std::u16string_view::npos;
        // A dot at the very start is part of the name: ".profile" has no extension.
        if (c == u'.')
            return i - 1 == 0 ? std::u16string_view::npos : i - 1;
    }
    return std::u16string_view::npos;
}
} // namespace

std::u16string getFileExtensionLower(std::u16string path) {
    // Changes only A to Z, which leaves separators, dots and lengths alone, so the dot is found at
    // the same place. The path is taken by value and lowered in place.
    for (auto& c : path) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    const std::size_t dot = extensionDot(path);
    return dot == std::u16string::npos ? std::u16string() : path.substr(dot + 1);
}

FileNameParts splitFileName(std::u16string_view path) {
    FileNameParts parts;
    std::size_t nameStart = 0;
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isSeparator(path[i - 1])) {
            nameStart = i;
            break;
        }
    }
    const std::size_t dot = extensionDot(path);
    // A dot, if found, lies after the last separator, so nameEnd is never before nameStart.
    // "dir/Song.WAV" has nameStart 4 and dot 8: folder "dir/", base name "Song", extension "wav".
    // The dot itself goes into none of the parts.
    const std::size_t nameEnd = dot == std::u16string_view::npos ? path.size() : dot;
    parts.folder = std::u16string(path.substr(0, nameStart));
    parts.baseName = std::u16string(path.substr(nameStart, nameEnd - nameStart));
    parts.extension = getFileExtensionLower(std::u16string(path));
    return parts;
}

namespace {
template <class CharT, class String = std::basic_string<CharT>>
String combine(std::basic_string_view<CharT> folder, std::basic_string_view<CharT> name) {
    // Also guards the out.back() call below, which needs a folder with at least one character.
    if (folder.empty())
        return String(name);
    // Drops the name's separator so that "a/" and "/b" give "a/b". An empty name still leaves the
    // folder ending in a separator.
    if (!name.empty() && isSeparator(name.front()))
        name.remove_prefix(1);
    String out(folder);
    if (!isSeparator(out.back()))
        out.push_back(CharT(pathSeparator));
    out.append(name);
    return out;
}
} // namespace

std::string combinePath(std::string_view folder, std::string_view name) {
    return combine<char>(folder, name);
}

std::u16string combinePathWide(std::u16string_view folder, std::u16string_view name) {
    return combine<char16_t>(folder, name);
}

// ---- Reading and tokenising ---------------------------------------------------------------

std::string readFileToString(std::u16string_view path) {
    const std::filesystem::path file(wideToUtf8(path));
    std::error_code ec;
    // Only a regular file can be measured (a folder opens but reports nonsense lengths).
    if (!std::filesystem::is_regular_file(file, ec))
        return {};
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0)
        return {};
    in.seekg(0, std::ios::beg);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    in.read(bytes.data(), length);
    // Keeps only what was really read, in case the file became shorter after it was measured.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void splitQuotedTokens(std::string_view text, std::vector<std::string>& out) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (true) {
        while (i < n && isAsciiSpace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i >= n)
            return;
        const char c = text[i];
        if (c == '"' || c == '\'') {
            // Only the same kind of quote closes the group, so "it's" in double quotes stays
            // whole. Without a closing quote the group runs to the end of the text.
            const std::size_t close = text.find(c, i + 1);
            const std::size_t stop = close == std::string_view::npos ? n : close;
            // The quotes are left out, and an empty pair adds an empty token.
            out.emplace_back(text.substr(i + 1, stop - i - 1));
            i = close == std::string_view::npos ? n : close + 1;
        } else {
            std::size_t j = i;
            // A quote also ends a plain token without being consumed: x"y z" gives x and then y z.
            // The first character is never a space or a quote here, so each pass moves forward.
            while (j < n && text[j] != ' ' && text[j] != '"' && text[j] != '\'')
                ++j;
            out.emplace_back(text.substr(i, j - i));
            i = j;
        }
    }
}

void unscrambleText(std::string& text) {
    // The unsigned cast keeps sign extension out of the XOR: 0x41 becomes 0xE6, and a second pass
    // gives 0x41 back.
    for (auto& c : text)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ textScrambleKey);
}

// ---- Attribute name lookups ---------------------------------------------------------------

bool parseDatatypeName(std::string_view text, std::int32_t& out) {
    // "float" is listed twice (float and audio): the first entry wins.
    static constexpr NameCode table[] = {
        {"float", 6},  {"float", 5},   {"int", 8},     {"string", 1}, {"string_utf8", 12},
        {"blob", 10},  {"object", 13}, {"midi", 2},    {"bool", 4},   {"enum", 0},
        {"double", 3}, {"int64", 9},   {"struct", 11},
    };
    // Accepts exact names and the empty text. Anything else leaves 6 in out, which the checks
    // below replace when they match.
    if (lookUpName(table, text, 6, out))
        return true;
    if (text == "blob2") {
        out = 13;
        return true;
    }
    // Only the prefix is tested; whatever follows the colon is accepted and not passed on.
    if (text.starts_with("struct:")) {
        out = 11;
        return true;
    }
    if (text.starts_with("object:")) {
        out = 13;
        return true;
    }
    return false;
}

bool parseParameterFieldName(std::string_view text, std::int32_t& out) {
    static constexpr NameCode table[] = {
        {"Value", 0},         {"ShortName", 1},     {"MenuItems", 3},
        {"MenuSelection", 4}, {"RangeMinimum", 5},  {"RangeMaximum", 6},
        {"EnumList", 7},      {"FileExtension", 8}, {"IgnoreProgramChange", 9},
        {"Private", 10},      {"Automation", 11},   {"Automation Sysex", 12},
        {"Default", 13},      {"Grab", 14},         {"Normalized", 15},
        {"Hint", 17},
    };
    // An unknown name leaves 0 in out, the same code as "Value", so callers must look at the
    // returned bool to tell them apart.
    return lookUpName(table, text, 0, out);
}

bool parseAutomationName(std::string_view text, std::int32_t& out) {
    static constexpr NameCode table[] = {
        {"CC", 2},
        {"RPN", 3},
        {"NRPN", 4},
        {"Voice/Trigger", 24},
        {"Voice/Gate", 20},
        {"Voice/Pitch", 19},
        {"Voice/VelocityKeyOn", 21},
        {"Voice/VelocityKeyOff", 22},
        {"Voice/Aftertouch", 23},
        {"Voice/Active", 25},
        {"Bender", 6},
        {"ChannelPressure", 7},
        {"Voice/GlideStartPitch", 18},
    };
    // No row uses -1, so that code means the text was empty (true) or unknown (false).
    return lookUpName(table, text, -1, out);
}
