// Named resources: every file the plug-in needs at run time (engine documents, factory
// presets, fonts, icons, images, skin files) is compiled in from resources/ by the build
// (cmake/EmbedResources.cmake) and found here by its identifier name, or by its file name
// through BundleInfo::getResource.
//
// The table is constant: any thread may read it, the audio thread included (the lookups by
// name allocate nothing). The resource manager and its in-memory files allocate and belong to
// the message and loading threads; each in-memory file has one owner at a time.
#pragma once

#include "sdk/RefCounted.h"
#include "sdk/mp_api.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

// One embedded file.
struct ResourceEntry {
    const char* variableName; // the file name made an identifier: "." and " " become "_", "-" is dropped
    const char* fileName;     // the name as it lies in resources/
    const char* data;         // the bytes (the patch document scrambled), followed by one NUL
    int32_t size;             // length in bytes, without that NUL
};

// ---- Generated at build time ---------------------------------------------------------------

// Every embedded file, in one fixed order (sorted by file name). The controller offers the
// entries whose names end in ".xmlpreset" as factory presets.
std::span<const ResourceEntry> resourceTable();
// The entry whose identifier has this hash, or null; the caller still compares the name.
const ResourceEntry* findResourceByHash(uint32_t hash);

// ---- Lookups -------------------------------------------------------------------------------

// The lookup hash: h = h * 31 + c over the bytes up to the end, c taken as a signed char,
// modulo 2^32.
constexpr uint32_t resourceNameHash(std::string_view name) {
    uint32_t h = 0;
    for (char c : name)
        h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return h;
}

// The bytes of the file with that identifier name ("FigtreeBold_ttf"), or null. size (when
// not null) is set to 0 first and to the file's length when found. A null or empty name, or
// one not in the table, gives null: a name is never answered with another file.
// Safe on the audio thread.
const char* getNamedResource(const char* name, int32_t* size);

// The bytes of a file named either way: by its identifier ("power_svg", "FigtreeBold_ttf")
// or by its file name as it lies in resources/ ("power.svg", "Figtree-Bold.ttf"). The name
// found through the hash is compared, so no other file answers. size as for
// getNamedResource. The widgets look their fonts, icons and images up through this, since
// the names they are given come in both forms. Safe on the audio thread (no allocation).
const char* findEmbeddedResource(std::string_view name, int32_t* size);

// The identifier a file name is looked up under: every "." and " " replaced by "_", nothing
// else changed (so a file name with "-" is not found this way).
std::string resourceNameFromFileName(std::string_view fileName);

// ---- In-memory files -----------------------------------------------------------------------

// A read-only file over a copy of an embedded resource, reference counted (not atomically:
// one owner at a time). Starts with one reference; the last release deletes it.
class ProtectedMemFile2 final : public RefCounted<gmpi::IProtectedFile2> {
public:
    explicit ProtectedMemFile2(std::string bytes) : data_(std::move(bytes)) {}

    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    // Copies up to maxBytes from the position and advances it; nothing at or past the end
    // (or for a negative maxBytes). The count read goes to bytesRead when asked. Always 0.
    int32_t read(void* buffer, int64_t maxBytes, int64_t* bytesRead = nullptr) override;
    // origin 0: position := offset; 1: position += offset; 2: position := size + offset.
    // Any other origin gives -1 and leaves the position.
    int32_t seek(int64_t offset, int32_t origin) override;
    int32_t getSize(int64_t* size) override;

private:
    ~ProtectedMemFile2() = default;

    std::string data_;
    uint64_t position_ = 0;
};

// Opens "res://" paths as in-memory files and anything else from disk. One per process.
class GmpiResourceManager {
public:
    static GmpiResourceManager* instance();

    virtual ~GmpiResourceManager() = default;
    // Kept for the interface's slot order; always false.
    virtual bool findResourceUri() { return false; }
    // "res://" + file name (exact, case-sensitive prefix): a new in-memory file of that
    // resource (empty when the table lacks it) and 0. Any other path: opened from disk for
    // reading, a new file and 0, or null and -1 when it cannot be opened. The caller owns the
    // one reference of the returned file.
    virtual int32_t openResource(const char* path, gmpi::IProtectedFile2** returnFile);

    // The folder table (keys 0 to 3), filled by the controller; nothing here reads it.
    void setResourceFolder(int32_t key, std::u16string folder);
    std::u16string getResourceFolder(int32_t key) const;

private:
    mutable std::mutex foldersLock_;
    std::map<int32_t, std::u16string> folders_;
};
