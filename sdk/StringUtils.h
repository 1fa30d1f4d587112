// Text, number, path and token utilities shared by the whole system.
//
// Narrow text is UTF-8; wide text is UTF-16 (char16_t). Every conversion between the two
// lives here and replaces invalid input with U+FFFD. Number/text conversions never depend
// on the process locale. All functions are free of shared state and may be called from any
// thread; those that return strings allocate, so none of them belongs on the audio thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Text encodings -----------------------------------------------------------------------

// Wide (UTF-16) text to UTF-8. Unpaired surrogates become U+FFFD.
std::string wideToUtf8(std::u16string_view wide);
// The same conversion into an existing text, reusing its storage: allocates only when the
// result is longer than out's capacity (audio-thread safe within it).
void wideToUtf8Into(std::u16string_view wide, std::string& out);
// The same operation as wideToUtf8, under the name some callers use.
std::string wstringToUtf8(std::u16string_view wide);
// The same conversion into a caller's buffer, for code that may not allocate (the audio
// thread): writes at most capacity bytes (no NUL) and returns the length of the whole UTF-8
// text, which is larger than capacity when the text did not fit.
std::size_t wideToUtf8Buffer(std::u16string_view wide, char* dest, std::size_t capacity);
// UTF-8 bytes with a length to wide text; a null pointer gives the empty text.
std::u16string utf8BytesToWide(const char* bytes, std::size_t length);
// UTF-8 text to wide text. Invalid sequences become U+FFFD.
std::u16string utf8ToWide(std::string_view utf8);
// UTF-8 C text (may be null) to wide text; null gives the empty text.
std::u16string utf8CStringToWide(const char* utf8);
// System-code-page text up to its NUL, to wide text. The system code page here is UTF-8;
// null gives the empty text.
std::u16string ansiToWide(const char* text);

// ---- Numbers and text (locale independent) ------------------------------------------------

// Decimal text of an int32.
std::u16string intToWideString(std::int32_t value);
// Text as a default-formatted output stream writes a double ("%g": six significant digits).
std::u16string doubleToWideString(double value);
// decimals < 0: "%.3g"; otherwise fixed notation with that many decimals. A negative value
// that shows as zero loses its minus sign.
std::u16string floatToWideString(float value, std::int32_t decimals);

// Lenient C-style parsing: leading white space and a sign accepted, reading stops at the
// first character that does not fit, no digits give 0. Integers saturate at the int32 range.
// Texts of a number's length (up to 127 characters) are read without allocating.
float wcstodText(std::u16string_view text);
std::int32_t wcstolText(std::u16string_view text, int base = 10);
std::int32_t strtolText(std::string_view text, int base = 10);
// The same lenient readers for other widths, shared by the value and raw-value converters.
double strtodText(std::string_view text);
double wcstodDoubleText(std::u16string_view text);
std::int64_t strtollText(std::string_view text, int base = 10);
std::int64_t wcstollText(std::u16string_view text, int base = 10);

// Locale-independent formatting helpers ("%g" with the given significant digits, "%.Nf").
std::string formatGeneral(double value, int significantDigits = 6);
std::string formatFixed(double value, int decimals);

// Locale-independent byte classification (the C locale's isspace / isdigit / isxdigit);
// bytes above 0x7F are never spaces or digits.
constexpr bool isAsciiSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool isAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The text itself, or the empty text for null.
const char* nullToEmpty(const char* text);

// Four bytes, first most significant, each taken as a signed char (ASCII four-character codes).
std::int32_t readBigEndian32(const char* bytes);

// Copies text and its NUL into dest. A capacity not larger than the text cuts it to
// capacity - 1 characters plus the NUL; a capacity below 1 writes nothing.
void copyToWideBuffer(std::u16string_view text, char16_t* dest, std::int32_t capacity);

// ---- Paths ("\" and "/" both separate) ----------------------------------------------------

// The text after the last separator; the whole path when it has none.
std::u16string fileNameFromPath(std::u16string_view path);
// Lower-cased text after the last "." of the file name; empty when there is none.
std::u16string getFileExtensionLower(std::u16string path);

struct FileNameParts {
    std::u16string baseName;  // file name without folder and extension
    std::u16string folder;    // everything before the base name, trailing separator included
    std::u16string extension; // lower-cased, as getFileExtensionLower gives it
};
FileNameParts splitFileName(std::u16string_view path);

// The platform's path separator, which path joins add.
inline constexpr char pathSeparator = '/';

// The one path join: folder + name with exactly one separator between them (pathSeparator is
// added when the folder ends in none, and one leading separator of the name is dropped). An
// empty folder gives the name unchanged, so an absolute name stays absolute.
std::string combinePath(std::string_view folder, std::string_view name);
std::u16string combinePathWide(std::u16string_view folder, std::u16string_view name);

// ---- Reading and tokenising ---------------------------------------------------------------

// The file's bytes; a file that cannot be opened or measured gives the empty string.
std::string readFileToString(std::u16string_view path);

// Appends the white-space separated tokens of text to out; "..." and '...' group.
void splitQuotedTokens(std::string_view text, std::vector<std::string>& out);

// The fixed key that scrambles the embedded patch document (the same when it is stored).
inline constexpr unsigned char textScrambleKey = 0xA7;
// XORs every byte with textScrambleKey, in place; applying it twice restores the text.
void unscrambleText(std::string& text);

// ---- Attribute name lookups of module-description documents -------------------------------

// Each sets out to its default first (6, 0, -1), accepts the empty text with the default,
// and answers whether the text was accepted (whole, case-sensitive names).
bool parseDatatypeName(std::string_view text, std::int32_t& out);
bool parseParameterFieldName(std::string_view text, std::int32_t& out);
bool parseAutomationName(std::string_view text, std::int32_t& out);
