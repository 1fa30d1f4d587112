/*
 * Extracts the preset text from .vstpreset and .aupreset files and gives an empty string when it
 * finds none. readPresetFile picks the reader by extension. The first reader opens a
 * reference-counted stream, has PresetChunkList index the chunks and then unwraps the component
 * state; the second loads the whole file and walks its XML. Both open the file through
 * openRegularFile, and chunk positions and lengths are checked against the file size before use.
 * readChunkList must succeed before entries are looked up or read.
 */
#include "plugin/presets/PresetImport.h"

#include "sdk/StringUtils.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A regular file opened for reading; -1 for anything else. O_NONBLOCK keeps a named pipe from
// stalling the caller; it has no effect on regular files.
int openRegularFile(std::u16string_view path, std::int64_t* size) {
    if (path.empty())
        return -1;
    const std::string narrow = wideToUtf8(path);
    const int fd = ::open(narrow.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    // fstat examines the open descriptor, not the path, so the check and the later reads concern
    // the same file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (size)
        *size = static_cast<std::int64_t>(info.st_size);
    return fd;
}

// Lower-cases ASCII letters only, so "Song.VSTPRESET" gives "vstpreset". A dot in a folder name
// counts too: "/a.b/c" gives "b/c", which matches no reader.
std::string extensionAfterLastDot(std::u16string_view path) {
    const std::size_t dot = path.rfind(u'.');
    if (dot == std::u16string_view::npos)
        return {};
    std::string ext = wideToUtf8(path.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

const char* textOrEmpty(const char* text) {
    return text ? text : "";
}

// Builds the value from the highest byte down, whatever the machine's byte order. The caller must
// pass at least 8 bytes.
std::uint64_t readLe64(std::string_view bytes) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return v;
}

// Text that can be a preset document: after an optional UTF-8 byte-order mark and white space
// it begins with "<".
bool looksLikeXml(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
}

// The preset text of a component-state chunk, in either form it comes in: a 32-bit
// little-endian length and that many bytes of text, or the state as the plug-in's VST3
// wrapper stores it (what a host writes into its own preset files): the text itself, followed
// by the wrapper's trailer of 8 zero bytes, its private data, the 64-bit size of that data and
// "JUCEPrivateData". Every length must lie inside the chunk; anything else gives empty text.
std::string componentStateText(std::string_view chunk) {
    if (chunk.size() >= 4) {
        // Tries the length-prefixed form first. Plain text beginning "<?xm" reads here as
        // 0x6D783F3C, about 1.8 billion, which does not fit the chunk, so it falls through to the
        // second form.
        std::int32_t length = 0;
        for (int i = 3; i >= 0; --i)
            length = static_cast<std::int32_t>((static_cast<std::uint32_t>(length) << 8) |
                                               static_cast<unsigned char>(chunk[static_cast<std::size_t>(i)]));
        // A text never holds a zero byte, so its first four bytes never read as a length that
        // fits the chunk (whose size the file cap limits).
        if (length >= 0 && length <= static_cast<std::int64_t>(chunk.size()) - 4)
            return std::string(chunk.substr(4, static_cast<std::size_t>(length)));
    }
    constexpr std::string_view marker = "JUCEPrivateData";
    std::string_view text = chunk;
    if (text.ends_with(marker)) {
        text.remove_suffix(marker.size());
        // 16 is the 8 zero bytes plus the 8-byte size. For 100 bytes of text and 20 of private
        // data, 136 remain here; dropping the size field leaves 128, and dropping 20 + 8 leaves
        // the 100 of text.
        if (text.size() < 16)
            return {};
        const std::uint64_t privateSize = readLe64(text.substr(text.size() - 8));
        text.remove_suffix(8);
        // The minimum checked above keeps this subtraction from wrapping, and comparing this way
        // avoids adding 8 to a size that could be close to the 64-bit limit.
        if (privateSize > text.size() - 8)
            return {};
        text.remove_suffix(static_cast<std::size_t>(privateSize) + 8);
    }
    while (!text.empty() && text.back() == '\0')
        text.remove_suffix(1);
    return looksLikeXml(text) ? std::string(text) : std::string();
}

} // namespace

std::string readPresetFileBytes(std::u16string_view path, std::int64_t maxBytes) {
    std::int64_t size = 0;
    const int fd = openRegularFile(path, &size);
    if (fd < 0)
        return {};
    std::string bytes;
    if (size >= 0 && size <= maxBytes) {
        // The file may change while it is read: never read more than the cap allows.
        bytes.resize(static_cast<std::size_t>(size) + 1);
        std::size_t got = 0;
        bool failed = false;
        // read may return less than asked, so it is repeated until end of file or a full buffer.
        // The buffer's extra byte reveals growth: a file of exactly maxBytes that got longer
        // yields maxBytes + 1.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // A read error or a file beyond the cap gives an empty result, not a partial one.
        if (failed || static_cast<std::int64_t>(got) > maxBytes)
            got = 0;
        bytes.resize(got);
    }
    ::close(fd);
    return bytes;
}

std::string readPresetFile(std::u16string_view path) {
    const std::string ext = extensionAfterLastDot(path);
    if (ext == "vstpreset")
        return readVstPreset(path);
    if (ext == "aupreset")
        return readAuPreset(path);
    return {};
}

std::string readVstPreset(std::u16string_view path, std::string* category) {
    using namespace VstPresetUtil;
    FileStreamUtf8* stream = FileStreamUtf8::openForReading(path);
    if (!stream)
        return {};
    std::string result;
    {
        // The inner block makes the list give back its reference to the stream before the final
        // release.
        PresetChunkList list(stream);
        // readChunkList comes first because it sets the size that is compared with the cap. For a
        // larger file the list is read, but none of the chunks.
        if (list.readChunkList() && list.fileSize() <= maxPresetFileBytes) {
            if (const PresetChunkList::Entry* state = list.getEntry(PresetChunkList::kComponentState)) {
                std::string chunk;
                if (list.readChunk(*state, chunk))
                    result = componentStateText(chunk);
            }
            // The meta chunk is looked up only when the caller wants a category. If it is missing
            // or malformed, the category keeps its earlier value and the preset text is still
            // returned.
            const PresetChunkList::Entry* meta =
                category ? list.getEntry(PresetChunkList::kMetaInfo) : nullptr;
            std::string xml;
            if (meta && list.readChunk(*meta, xml)) {
                tinyxml2::XMLDocument document;
                if (document.Parse(xml.data(), xml.size()) == tinyxml2::XML_SUCCESS) {
                    if (const tinyxml2::XMLElement* root = document.FirstChildElement("MetaInfo")) {
                        // The loop goes on after a match, so the last matching attribute decides.
                        for (const tinyxml2::XMLElement* attribute = root->FirstChildElement("Attribute");
                             attribute; attribute = attribute->NextSiblingElement()) {
                            if (std::strcmp(textOrEmpty(attribute->Attribute("id")), "MusicalCategory") == 0)
                                *category = textOrEmpty(attribute->Attribute("value"));
                        }
                    }
                }
            }
        }
    }
    stream->release();
    return result;
}

std::string readAuPreset(std::u16string_view path) {
    const std::string bytes = readPresetFileBytes(path);
    if (bytes.empty())
        return {};
    tinyxml2::XMLDocument document;
    if (document.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS)
        return {};
    const tinyxml2::XMLElement* plist = document.FirstChildElement("plist");
    const tinyxml2::XMLElement* dict = plist ? plist->FirstChildElement("dict") : nullptr;
    if (!dict)
        return {};
    // A plist dictionary is a flat run of key and value elements, so the last key seen names the
    // value that follows. A string after the key "name" is passed over; one after "KVPRESET" is
    // returned.
    std::string key;
    for (const tinyxml2::XMLElement* element = dict->FirstChildElement(); element;
         element = element->NextSiblingElement()) {
        if (std::strcmp(element->Name(), "key") == 0)
            key = textOrEmpty(element->GetText());
        else if (key == "KVPRESET" && std::strcmp(element->Name(), "string") == 0)
            return textOrEmpty(element->GetText());
    }
    return {};
}

namespace VstPresetUtil {

const InterfaceId unknownInterfaceId = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const InterfaceId byteStreamInterfaceId = {0xC3, 0xBF, 0x6E, 0xA2, 0x30, 0x99, 0x47, 0x52,
                                           0x9B, 0x6B, 0xF9, 0x90, 0x1E, 0xE3, 0x3E, 0x9B};

FileStreamUtf8* FileStreamUtf8::openForReading(std::u16string_view path) {
    const int fd = openRegularFile(path, nullptr);
    if (fd < 0)
        return nullptr;
    // On success the FILE takes over the descriptor, and closing the FILE closes both. Only when
    // fdopen fails must the descriptor be closed by hand.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    return new FileStreamUtf8(file);
}

FileStreamUtf8::~FileStreamUtf8() {
    std::fclose(file_);
}

// A match adds a reference that the caller must release; an unknown id clears the caller's pointer
// and leaves the count alone.
std::int32_t FileStreamUtf8::queryInterface(const InterfaceId iid, void** object) {
    if (std::memcmp(iid, unknownInterfaceId, 16) == 0 || std::memcmp(iid, byteStreamInterfaceId, 16) == 0) {
        addRef();
        if (object)
            *object = this;
        return kResultOk;
    }
    if (object)
        *object = nullptr;
    return kNoInterface;
}

std::uint32_t FileStreamUtf8::addRef() {
    // Relaxed order is enough, since the caller already holds a reference and the increment
    // publishes no data.
    return refCount_.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t FileStreamUtf8::release() {
    // Acquire-release order makes other threads' last uses of the stream happen before the delete.
    // The count is kept in a local because the member is gone after it.
    const std::uint32_t count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        delete this;
    return count;
}

// A short read gives kResultFalse but still reports the bytes that did arrive. A count of zero
// succeeds, and a negative one fails without touching the file.
std::int32_t FileStreamUtf8::read(void* buffer, std::int32_t numBytes, std::int32_t* numBytesRead) {
    std::size_t done = 0;
    if (numBytes > 0 && buffer)
        done = std::fread(buffer, 1, static_cast<std::size_t>(numBytes), file_);
    if (numBytesRead)
        *numBytesRead = static_cast<std::int32_t>(done);
    return numBytes >= 0 && done == static_cast<std::size_t>(numBytes) ? kResultOk : kResultFalse;
}

std::int32_t FileStreamUtf8::write(const void* buffer, std::int32_t numBytes, std::int32_t* numBytesWritten) {
    std::size_t done = 0;
    if (numBytes > 0 && buffer)
        done = std::fwrite(buffer, 1, static_cast<std::size_t>(numBytes), file_);
    if (numBytesWritten)
        *numBytesWritten = static_cast<std::int32_t>(done);
    return numBytes >= 0 && done == static_cast<std::size_t>(numBytes) ? kResultOk : kResultFalse;
}

std::int32_t FileStreamUtf8::seek(std::int64_t position, std::int32_t mode, std::int64_t* result) {
    int whence = 0;
    switch (mode) {
    case kIBSeekSet:
        whence = SEEK_SET;
        break;
    case kIBSeekCur:
        whence = SEEK_CUR;
        break;
    case kIBSeekEnd:
        whence = SEEK_END;
        break;
    default:
        return kResultFalse;
    }
    const bool ok = ::fseeko(file_, static_cast<off_t>(position), whence) == 0;
    // The position is reported after a failed seek as well; seekTo compares this value with the
    // one it asked for.
    if (result)
        *result = static_cast<std::int64_t>(::ftello(file_));
    return ok ? kResultOk : kResultFalse;
}

std::int32_t FileStreamUtf8::tell(std::int64_t* position) {
    if (position)
        *position = static_cast<std::int64_t>(::ftello(file_));
    return kResultOk;
}

namespace {
constexpr char headerId[4] = {'V', 'S', 'T', '3'};
constexpr char listId[4] = {'L', 'i', 's', 't'};
// Indexed by ChunkType in getEntry, so the order must follow that enum's values.
constexpr char chunkIds[4][4] = {
    {'C', 'o', 'm', 'p'}, {'C', 'o', 'n', 't'}, {'P', 'r', 'o', 'g'}, {'I', 'n', 'f', 'o'}};
// Id, version, class id and list offset make 48 bytes; a list entry of id, offset and size takes
// 20.
constexpr std::int64_t headerSize = 4 + 4 + 32 + 8;
constexpr std::int64_t listEntrySize = 4 + 8 + 8;
} // namespace

// Takes its own reference, so the stream stays alive as long as the list, whatever the caller
// releases.
PresetChunkList::PresetChunkList(ByteStream* stream) : stream_(stream) {
    if (stream_)
        stream_->addRef();
}

PresetChunkList::~PresetChunkList() {
    if (stream_)
        stream_->release();
}

// Judges by the byte count, not by the returned status. As got starts at 0, a call that delivers
// nothing fails for a positive count.
bool PresetChunkList::readBytes(void* buffer, std::int32_t count) {
    std::int32_t got = 0;
    stream_->read(buffer, count, &got);
    return got == count;
}

// Assembles little-endian bytes by shifting, so the machine's byte order does not matter. A short
// read leaves value unchanged.
bool PresetChunkList::readInt32(std::int32_t& value) {
    unsigned char b[4];
    if (!readBytes(b, 4))
        return false;
    value = static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                      std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
    return true;
}

bool PresetChunkList::readInt64(std::int64_t& value) {
    unsigned char b[8];
    if (!readBytes(b, 8))
        return false;
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | b[i];
    value = static_cast<std::int64_t>(v);
    return true;
}

bool PresetChunkList::seekTo(std::int64_t position) {
    std::int64_t result = -1;
    stream_->seek(position, kIBSeekSet, &result);
    return result == position;
}

bool PresetChunkList::readChunkList() {
    // Reset first, so a failed call leaves no entries from an earlier one.
    entryCount_ = 0;
    if (!stream_)
        return false;
    std::int64_t end = -1;
    if (stream_->seek(0, kIBSeekEnd, &end) != kResultOk || end < 0)
        return false;
    fileSize_ = end;
    if (fileSize_ < headerSize || !seekTo(0))
        return false;

    char id[4];
    std::int32_t version = 0;
    std::int64_t listOffset = 0;
    if (!readBytes(id, 4) || std::memcmp(id, headerId, 4) != 0 || !readInt32(version) ||
        !readBytes(classId_, 32) || !readInt64(listOffset))
        return false;
    // Ends the 32 characters with a zero so they can be used as a C string.
    classId_[32] = 0;
    // The list header needs 8 bytes, so in a 200-byte file the list can begin at 192 at the
    // latest.
    if (listOffset <= 0 || listOffset > fileSize_ - 8 || !seekTo(listOffset))
        return false;

    std::int32_t count = 0;
    if (!readBytes(id, 4) || std::memcmp(id, listId, 4) != 0 || !readInt32(count))
        return false;
    // Never more entries than the bytes after the list header can hold.
    const std::int64_t room = (fileSize_ - listOffset - 8) / listEntrySize;
    // Bounds the index into entries_, whatever number the file states. A negative count passes
    // both limits, but then the loop never runs and the result is false.
    if (count > kMaxEntries)
        count = kMaxEntries;
    // For a 200-byte file with the list at 100, room is 92 / 20 = 4, so a larger stated count is
    // cut to at most 4.
    if (count > room)
        count = static_cast<std::int32_t>(room);

    for (std::int32_t i = 0; i < count; ++i) {
        Entry entry;
        // A short read ends the list but keeps the entries already accepted.
        if (!readBytes(entry.id, 4) || !readInt64(entry.offset) || !readInt64(entry.size))
            break;
        // The size is compared with the space left after the offset, because offset + size could
        // overflow. An entry that reaches outside the file is skipped and the rest stay usable.
        if (entry.offset < 0 || entry.size < 0 || entry.offset > fileSize_ ||
            entry.size > fileSize_ - entry.offset)
            continue;
        entries_[entryCount_++] = entry;
    }
    return entryCount_ > 0;
}

// With duplicate ids the first entry wins. The pointer leads into this list's own storage, so it
// must not outlive the list or be kept across another readChunkList.
const PresetChunkList::Entry* PresetChunkList::getEntry(ChunkType type) const {
    for (std::int32_t i = 0; i < entryCount_; ++i)
        if (std::memcmp(entries_[i].id, chunkIds[type], 4) == 0)
            return &entries_[i];
    return nullptr;
}

bool PresetChunkList::readChunk(const Entry& entry, std::string& out) {
    out.clear();
    // The range is checked again because the entry comes from the caller. The INT32_MAX limit is
    // there because readBytes takes a 32-bit count.
    if (entry.offset < 0 || entry.size < 0 || entry.size > fileSize_ - entry.offset ||
        entry.size > INT32_MAX || !seekTo(entry.offset))
        return false;
    out.resize(static_cast<std::size_t>(entry.size));
    if (!readBytes(out.data(), static_cast<std::int32_t>(entry.size))) {
        // A chunk cut short leaves out empty, so no half-filled data reaches the caller.
        out.clear();
        return false;
    }
    return true;
}

} // namespace VstPresetUtil
