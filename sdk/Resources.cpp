/*
 * Finds embedded files by name and serves them, or files on disk, through one reference-counted
 * file interface. Both lookups hash the name to get a single candidate, then compare the spelling
 * before they answer. The resource manager picks the kind of file from the path's prefix and hands
 * the caller its first reference; it also keeps a table of folders under a lock, separate from
 * opening files.
 */
#include "sdk/Resources.h"

#include "sdk/BundleInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A read-only disk file for paths that are not "res://".
class ProtectedDiskFile final : public RefCounted<gmpi::IProtectedFile2> {
public:
    // Takes over the open handle, which must not be null; the destructor closes it when the last
    // reference is released.
    explicit ProtectedDiskFile(std::FILE* file) : file_(file) {}

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override {
        return answerOwnInterface(iid, gmpi::MP_IID_PROTECTED_FILE2, returnInterface);
    }
    // Answers MP_OK even at the end of the file or for a null buffer, so the count is the only
    // sign of how much arrived.
    int32_t read(void* buffer, int64_t maxBytes, int64_t* bytesRead) override {
        std::size_t got = 0;
        if (buffer != nullptr && maxBytes > 0)
            got = std::fread(buffer, 1, static_cast<std::size_t>(maxBytes), file_);
        if (bytesRead != nullptr)
            *bytesRead = static_cast<int64_t>(got);
        return gmpi::MP_OK;
    }
    int32_t seek(int64_t offset, int32_t origin) override {
        static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        // The range test guards the array index below. The origins 0, 1 and 2 mean the same as in
        // the in-memory file.
        if (origin < 0 || origin > 2)
            return gmpi::MP_FAIL;
        return ::fseeko(file_, static_cast<off_t>(offset), whence[origin]) == 0 ? gmpi::MP_OK : gmpi::MP_FAIL;
    }
    int32_t getSize(int64_t* size) override {
        // The size is measured by moving to the end, so the current position is noted first and
        // put back afterwards; a caller can ask in the middle of reading.
        const off_t here = ::ftello(file_);
        if (size == nullptr || here < 0 || ::fseeko(file_, 0, SEEK_END) != 0)
            return gmpi::MP_FAIL;
        *size = static_cast<int64_t>(::ftello(file_));
        ::fseeko(file_, here, SEEK_SET);
        return gmpi::MP_OK;
    }

private:
    // Private, so that the object goes away through release and not by a direct delete or as a
    // local variable.
    ~ProtectedDiskFile() { std::fclose(file_); }

    std::FILE* file_;
};

} // namespace

const char* getNamedResource(const char* name, int32_t* size) {
    if (size != nullptr)
        *size = 0;
    if (name == nullptr || name[0] == '\0')
        return nullptr;
    const ResourceEntry* entry = findResourceByHash(resourceNameHash(name));
    // The hash only picks the candidate: another name with the same hash is not this file.
    if (entry == nullptr || std::strcmp(entry->variableName, name) != 0)
        return nullptr;
    if (size != nullptr)
        *size = entry->size;
    return entry->data;
}

// "Figtree-Bold.ttf" is hashed as "FigtreeBold_ttf" and so reaches the same entry as the
// identifier. The comparison uses the name as given, so a mixed form such as "Figtree-Bold_ttf"
// finds the entry but matches neither spelling and gives null.
const char* findEmbeddedResource(std::string_view name, int32_t* size) {
    if (size != nullptr)
        *size = 0;
    if (name.empty())
        return nullptr;
    // The identifier of a file name, hashed as it is made: "." and " " become "_", "-" is
    // dropped (an identifier passes through unchanged).
    uint32_t h = 0;
    for (char c : name) {
        if (c == '-')
            continue;
        if (c == '.' || c == ' ')
            c = '_';
        // Must stay the same step as in resourceNameHash, or file names would miss their entries.
        // The signed char makes the result independent of the platform's plain char: byte 0xC3 is
        // -61 and adds 4294967235 modulo 2^32.
        h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    const ResourceEntry* entry = findResourceByHash(h);
    if (entry == nullptr || (name != entry->variableName && name != entry->fileName))
        return nullptr;
    if (size != nullptr)
        *size = entry->size;
    return entry->data;
}

std::string resourceNameFromFileName(std::string_view fileName) {
    std::string name(fileName);
    std::replace(name.begin(), name.end(), '.', '_');
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

int32_t ProtectedMemFile2::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    return answerOwnInterface(iid, gmpi::MP_IID_PROTECTED_FILE2, returnInterface);
}

int32_t ProtectedMemFile2::read(void* buffer, int64_t maxBytes, int64_t* bytesRead) {
    uint64_t count = 0;
    // Testing the position against the size first keeps the subtraction below from wrapping. In a
    // file of 10 bytes at position 8, a request for 5 copies 2 and the next one copies none.
    if (buffer != nullptr && maxBytes > 0 && position_ < data_.size()) {
        count = std::min<uint64_t>(static_cast<uint64_t>(maxBytes), data_.size() - position_);
        std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(count));
        position_ += count;
    }
    if (bytesRead != nullptr)
        *bytesRead = static_cast<int64_t>(count);
    return gmpi::MP_OK;
}

int32_t ProtectedMemFile2::seek(int64_t offset, int32_t origin) {
    // Unsigned arithmetic: a position before the start wraps far past the end, where read
    // finds nothing.
    switch (origin) {
    case 0:
        position_ = static_cast<uint64_t>(offset);
        return gmpi::MP_OK;
    case 1:
        position_ += static_cast<uint64_t>(offset);
        return gmpi::MP_OK;
    case 2:
        // A negative offset works through the wrap: -3 on 10 bytes gives position 7.
        position_ = data_.size() + static_cast<uint64_t>(offset);
        return gmpi::MP_OK;
    default:
        return gmpi::MP_FAIL;
    }
}

int32_t ProtectedMemFile2::getSize(int64_t* size) {
    if (size != nullptr)
        *size = static_cast<int64_t>(data_.size());
    return gmpi::MP_OK;
}

GmpiResourceManager* GmpiResourceManager::instance() {
    // Built on the first call, once even if several threads arrive together.
    static GmpiResourceManager manager;
    return &manager;
}

int32_t GmpiResourceManager::openResource(const char* path, gmpi::IProtectedFile2** returnFile) {
    if (returnFile == nullptr)
        return gmpi::MP_FAIL;
    *returnFile = nullptr;
    if (path == nullptr)
        return gmpi::MP_FAIL;
    static constexpr std::string_view scheme = "res://";
    const std::string_view text(path);
    if (text.starts_with(scheme)) {
        const std::string fileName(text.substr(scheme.size()));
        *returnFile = new ProtectedMemFile2(BundleInfo::getResource(fileName.c_str()));
        return gmpi::MP_OK;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return gmpi::MP_FAIL;
    *returnFile = new ProtectedDiskFile(file);
    return gmpi::MP_OK;
}

void GmpiResourceManager::setResourceFolder(int32_t key, std::u16string folder) {
    // Setting a key again replaces its folder. The lock covers the map against a reader on another
    // thread.
    std::lock_guard lock(foldersLock_);
    folders_[key] = std::move(folder);
}

// Returns a copy made while the lock is held, so a later setResourceFolder cannot change the text
// under the caller. A key never set gives an empty string, just like a folder stored empty.
std::u16string GmpiResourceManager::getResourceFolder(int32_t key) const {
    std::lock_guard lock(foldersLock_);
    auto found = folders_.find(key);
    return found == folders_.end() ? std::u16string() : found->second;
}
