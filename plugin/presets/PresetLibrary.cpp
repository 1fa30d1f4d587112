/*
 * Builds the lists of user and factory presets and finds the text behind a list entry again. A
 * folder walk turns each accepted file into text and passes it to importPresetFile, which also
 * takes the factory resources, so both kinds of entry are named and hashed the same way. The user
 * and shared folders are merged by relative path, and that result sits in one mutex-guarded cache,
 * reused while its inputs and the file status recorded during the walk are unchanged.
 * mergePresetLists then joins user and factory entries and marks the factory ones, a mark that
 * presetEntryText relies on. Trouble with a single file becomes a note in the problem list while
 * the walk goes on.
 */
#include "plugin/presets/PresetLibrary.h"

#include "engine/patch/DawPreset.h"
#include "plugin/presets/PresetImport.h"
#include "plugin/presets/PresetXml.h"
#include "sdk/BundleInfo.h"
#include "sdk/Resources.h"
#include "sdk/StringUtils.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr std::u16string_view ownPresetExtension = u"xmlpreset";
// Written without the dot. A scan puts the caller's own extension first and skips its repeat here,
// and this order decides between files of equal priority.
constexpr std::u16string_view knownPresetExtensions[] = {u"xmlpreset", u"vstpreset", u"aupreset"};

// A null list means that the caller wants no report.
void note(PresetScanProblems* problems, std::string text) {
    if (!problems)
        return;
    try {
        problems->push_back(std::move(text));
    } catch (...) {
        // A report that cannot be stored is dropped; the scan goes on.
    }
}

// An exception_ptr can't be inspected directly, so it is rethrown to reach its message. It must
// not be null; the callers pass std::current_exception() from inside a catch block.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// "dddd_" at the start of a base name of at least seven bytes is a numbering prefix.
bool hasNumberingPrefix(std::string_view name) {
    // Seven bytes leave at least two for the name after the five-byte prefix: "0001_ab" passes,
    // "0001_a" does not. The size test also keeps name[4] in range.
    if (name.size() < 7 || name[4] != '_')
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (!isAsciiDigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Makes the user and shared folders comparable as text: "/a//" gives "/a". A lone "/" stays, since
// empty text would mean "no folder" to the scan.
std::u16string withoutTrailingSeparators(std::u16string_view folder) {
    while (folder.size() > 1 && folder.back() == u'/')
        folder.remove_suffix(1);
    return std::u16string(folder);
}

// Changes A to Z only, so keys that differ in the case of other letters, such as accented ones,
// stay different.
void lowerAscii(std::u16string& text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
}

// The path relative to the folder, without the extension of its last component, lower-cased.
std::u16string presetKey(const fs::path& folder, std::u16string_view path) {
    std::u16string key = utf8ToWide(fs::path(wideToUtf8(path)).lexically_relative(folder).generic_string());
    const std::size_t slash = key.rfind(u'/');
    const std::size_t dot = key.rfind(u'.');
    // A dot before the last slash belongs to a folder name and is kept. With folder "/p", the path
    // "/p/v1.2/Sub.Low.xmlpreset" gives the key "v1.2/sub.low".
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
        key.erase(dot);
    lowerAscii(key);
    return key;
}

// The status of one file or folder of a scan: while every one a scan looked at keeps its
// status, the scan would find the same. A folder's modification time changes with every
// file added, removed or renamed in it; a file's with every write.
struct StatusStamp {
    std::string path;
    // Stays false, with the fields below at zero, when lstat fails. A folder that is missing now
    // and created later therefore counts as a change.
    bool exists = false;
    dev_t device = 0;
    // Together with the device this notices a file replaced by another one of the same size and
    // modification time.
    ino_t inode = 0;
    off_t size = 0;
    // The change time also moves when a program sets the modification time back after a write.
    std::int64_t modified = 0, changed = 0; // nanoseconds
    bool operator==(const StatusStamp&) const = default;
};
using ScanStamp = std::vector<StatusStamp>;

StatusStamp statusOf(std::string path) {
    StatusStamp stamp;
    struct stat info {};
    // lstat describes a link itself and not its target, in line with the walk, which doesn't
    // follow links.
    if (::lstat(path.c_str(), &info) == 0) {
        stamp.exists = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.modified = std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
        stamp.changed = std::int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec;
    }
    // Moved last, because lstat above still reads the path.
    stamp.path = std::move(path);
    return stamp;
}

// A null stamp means that the result won't be cached, which saves the lstat call per path.
void addStamp(ScanStamp* stamp, const fs::path& path) {
    if (stamp)
        stamp->push_back(statusOf(path.string()));
}

// One entry of a walk: a regular file (a link is none, wherever it points) whose extension is
// one of the wanted ones (".ext"; one empty text takes every file) is read and, when it gives
// text, imported into the list of its extension. Folders and read files go to the stamp.
void visitEntry(const ParameterTable& table, const fs::directory_entry& entry,
                const std::vector<std::string>& wanted, std::vector<std::vector<PresetInfo>>& result,
                ScanStamp* stamp, PresetScanProblems* problems) {
    const fs::path& path = entry.path();
    const std::string fileName = path.filename().string();
    if (fileName == "." || fileName == "..")
        return;
    std::error_code ec;
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) {
        // A file that vanished between listing and checking is normal and not worth a note.
        if (ec != std::errc::no_such_file_or_directory)
            note(problems, path.string() + ": " + ec.message());
        return;
    }
    // Only the stamp is taken here; the iterator in walkPresetFolder does the descending.
    if (fs::is_directory(status)) {
        addStamp(stamp, path);
        return;
    }
    if (!fs::is_regular_file(status))
        return;
    // Taken from the last dot and compared with its case: "a.b.vstpreset" gives ".vstpreset".
    // Unlike path::extension(), a file named just ".vstpreset" counts as having that extension.
    const std::size_t dot = fileName.rfind('.');
    const std::string_view extension =
        dot == std::string::npos ? std::string_view() : std::string_view(fileName).substr(dot);
    // Stops at the first match or at an empty wanted text, which accepts any name; reaching the
    // end means the file isn't wanted. Such files get no stamp, so writing to them doesn't
    // invalidate the cache.
    std::size_t which = 0;
    while (which < wanted.size() && !wanted[which].empty() && wanted[which] != extension)
        ++which;
    if (which == wanted.size())
        return;
    const std::string narrow = path.string();
    const std::u16string wide = utf8ToWide(narrow);
    if (wideToUtf8(wide) != narrow) {
        // A name that is not UTF-8 could not be opened again from the list.
        note(problems, narrow + ": file name is not UTF-8");
        return;
    }
    // The stamp comes before the read. If the file is written during or after the read, its status
    // then differs from the stamp and the cached result is dropped; stamped afterwards, old
    // content could pass as current.
    addStamp(stamp, path);
    // An .xmlpreset file is the preset text itself and is used as it is; the other formats need
    // readPresetFile to take the text out of its container.
    const bool own = wanted[which] == ".xmlpreset";
    const std::string text = own ? readPresetFileBytes(wide) : readPresetFile(wide);
    // Empty text adds neither an entry nor a note, but the stamp stays, so a later change to the
    // file still causes a new scan.
    if (!text.empty())
        result[which].push_back(importPresetFile(table, wide, text));
}

std::atomic<std::uint64_t>& walkCount() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

// Walks the folder and its subfolders once (links to folders are not followed), giving the
// entries of each wanted extension in walk order.
std::vector<std::vector<PresetInfo>> walkPresetFolder(const ParameterTable& table, std::u16string_view folder,
                                                      const std::vector<std::string>& wanted,
                                                      ScanStamp* stamp, PresetScanProblems* problems) {
    // result[i] belongs to wanted[i]. The size is fixed here and holds on every return, also after
    // a failure, because callers index the lists without checking.
    std::vector<std::vector<PresetInfo>> result(wanted.size());
    // Relaxed order is enough, as the number guards no other data. A missing folder counts as a
    // walk too.
    walkCount().fetch_add(1, std::memory_order_relaxed);
    try {
        const fs::path root(wideToUtf8(folder));
        // Stamped before listing, and even when the folder is missing, so that files added
        // meanwhile or the folder's later creation are noticed.
        addStamp(stamp, root);
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            // A missing preset folder is an ordinary state and gives an empty result without a
            // note.
            if (ec != std::errc::no_such_file_or_directory)
                note(problems, root.string() + ": " + ec.message());
            return result;
        }
        for (const fs::recursive_directory_iterator end; it != end;) {
            // Caught per entry, so that one bad file costs only its own entry.
            try {
                visitEntry(table, *it, wanted, result, stamp, problems);
            } catch (...) {
                note(problems, it->path().string() + ": " + describe(std::current_exception()));
            }
            // Advanced by hand with an error code, because ++ would throw and skip the handling
            // below.
            it.increment(ec);
            if (ec) {
                // The walk cannot go on reliably; what was found so far stays.
                note(problems, root.string() + ": " + ec.message());
                break;
            }
        }
    } catch (...) {
        note(problems, wideToUtf8(folder) + ": " + describe(std::current_exception()));
    }
    return result;
}

// Walks the user and the shared folder and keeps one entry per relative path without extension, so
// the same preset stored in both places or in several formats is listed once.
std::vector<PresetInfo> scanUserPresetFolders(const ParameterTable& table, std::u16string_view ownExtension,
                                              std::u16string_view userFolder,
                                              std::u16string_view publicFolder, ScanStamp* stamp,
                                              PresetScanProblems* problems) {
    std::vector<PresetInfo> result;
    try {
        std::vector<std::u16string> extensions{std::u16string(ownExtension)};
        for (std::u16string_view known : knownPresetExtensions)
            if (known != ownExtension)
                extensions.emplace_back(known);
        std::vector<std::string> wanted;
        for (const std::u16string& extension : extensions)
            wanted.push_back('.' + wideToUtf8(extension));

        std::vector<std::pair<std::u16string, int>> folders;
        const std::u16string user = withoutTrailingSeparators(userFolder);
        const std::u16string shared = withoutTrailingSeparators(publicFolder);
        if (!user.empty())
            folders.emplace_back(user, 1);
        // Equal folders are walked once, with the user folder's weight.
        if (!shared.empty() && shared != user)
            folders.emplace_back(shared, 0);

        // Maps each key to its priority and entry. The map's order makes the result sorted by key,
        // whatever order the file system lists files in.
        std::map<std::u16string, std::pair<int, PresetInfo>> stored;
        for (const auto& [folder, weight] : folders) {
            try {
                const fs::path root(wideToUtf8(folder));
                std::vector<std::vector<PresetInfo>> found =
                    walkPresetFolder(table, folder, wanted, stamp, problems);
                // By extension, the own one first, each in walk order: on equal priority the
                // first one stays.
                for (std::size_t e = 0; e < extensions.size(); ++e) {
                    // Gives 3 for the user folder with the own extension, 2 for the user folder
                    // with another one, 1 for shared and own, 0 for shared and other. The folder
                    // outweighs the format: a user "Lead.vstpreset" (2) beats a shared
                    // "Lead.xmlpreset" (1).
                    const int priority = 2 * weight + (extensions[e] == ownExtension ? 1 : 0);
                    for (PresetInfo& entry : found[e]) {
                        std::u16string key = presetKey(root, entry.filename);
                        auto at = stored.find(key);
                        if (at == stored.end())
                            stored.emplace(std::move(key), std::make_pair(priority, std::move(entry)));
                        else if (at->second.first < priority)
                            at->second = std::make_pair(priority, std::move(entry));
                    }
                }
            } catch (...) {
                // Caught per folder, so a failure in one still leaves the other's presets.
                note(problems, wideToUtf8(folder) + ": " + describe(std::current_exception()));
            }
        }
        result.reserve(stored.size());
        for (auto& [key, value] : stored)
            result.push_back(std::move(value.second));
    } catch (...) {
        note(problems, "preset scan: " + describe(std::current_exception()));
    }
    return result;
}

// Decides whether cached entries, which were imported with a table, may serve another one. A new
// entry field that affects the import has to be compared here too, or the cache would return
// entries made under different rules. Tables of different length are unequal.
bool sameTable(const ParameterTable& a, const ParameterTable& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        const ParameterTableEntry &p = x.second, &q = y.second;
        return x.first == y.first && p.defaultValues == q.defaultValues && p.dataType == q.dataType &&
               p.rangeMinimum == q.rangeMinimum && p.rangeMaximum == q.rangeMaximum &&
               p.metadata == q.metadata && p.isPrivate == q.isPrivate &&
               p.ignoreProgramChange == q.ignoreProgramChange && p.hostControl == q.hostControl &&
               p.index == q.index && p.midiController == q.midiController && p.sysex == q.sysex;
    });
}

// The last scan of the bundle's folders, shared by every controller of the process.
struct UserPresetScanCache {
    // Guards all the fields below; hold it for reading as well as writing.
    std::mutex mutex;
    bool valid = false;
    std::u16string user, shared, ownExtension;
    ParameterTable table;
    ScanStamp stamp;
    std::vector<PresetInfo> entries;
    PresetScanProblems problems;
};
UserPresetScanCache& userPresetScanCache() {
    static UserPresetScanCache cache;
    return cache;
}

// Stops at the first difference. It costs one lstat per recorded path, far less than reading and
// parsing the files again.
bool stampStillHolds(const ScanStamp& stamp) {
    for (const StatusStamp& s : stamp)
        if (!(statusOf(s.path) == s))
            return false;
    return true;
}

} // namespace

std::string listedPresetName(std::string_view baseName) {
    // "0012_Warm Pad" gives "Warm Pad"; a name without the prefix stays whole.
    return std::string(hasNumberingPrefix(baseName) ? baseName.substr(5) : baseName);
}

PresetInfo importPresetFile(const ParameterTable& table, std::u16string_view path, std::string_view xml) {
    std::string name = listedPresetName(wideToUtf8(splitFileName(path).baseName));
    DawPreset preset = readPresetXml(table, xml, 0);
    // The file name wins over the name inside the text, so renaming a file renames its preset. The
    // hash is then computed again to fit the changed preset; an empty base name keeps the inner
    // name and hash.
    if (!name.empty() && name != preset.name) {
        preset.name = name;
        calcPresetHash(preset);
    }
    PresetInfo info;
    info.name = std::move(preset.name);
    info.category = std::move(preset.category);
    // The same for each imported entry, so comparePresetInfo falls through to the name within a
    // category.
    info.index = -1;
    // A full path for a scanned file, a bare resource name for a factory preset; presetEntryText
    // tells them apart by the slash.
    info.filename = std::u16string(path);
    info.hash = preset.hash;
    return info;
}

std::vector<PresetInfo> scanPresetFolder(const ParameterTable& table, std::u16string_view folder,
                                         std::u16string_view extension, PresetScanProblems* problems) {
    try {
        // ".extension", or empty for every file
        const std::vector<std::string> wanted{extension.empty() ? std::string()
                                                                : '.' + wideToUtf8(extension)};
        // One wanted extension gives exactly one list, so front() is valid even when the walk
        // failed.
        return std::move(walkPresetFolder(table, folder, wanted, nullptr, problems).front());
    } catch (...) {
        note(problems, wideToUtf8(folder) + ": " + describe(std::current_exception()));
        return {};
    }
}

std::vector<PresetInfo> scanUserPresets(const ParameterTable& table, std::u16string_view ownExtension,
                                        std::u16string_view userFolder, std::u16string_view publicFolder,
                                        PresetScanProblems* problems) {
    // The null stamp makes this form walk the folders on each call, without touching the cache.
    return scanUserPresetFolders(table, ownExtension, userFolder, publicFolder, nullptr, problems);
}

std::vector<PresetInfo> scanUserPresets(const ParameterTable& table, std::u16string_view ownExtension,
                                        const BundleInfo& bundle, PresetScanProblems* problems) {
    std::u16string user, shared;
    try {
        user = bundle.getPresetFolder();
        // Not fatal: an empty folder is left out of the scan and the shared one is still used.
        if (user.empty())
            note(problems, "user presets: " + bundle.presetFolderProblem());
        shared = bundle.mapPresetFolderToPublicDocuments();
    } catch (...) {
        note(problems, "preset folders: " + describe(std::current_exception()));
        return {};
    }
    UserPresetScanCache& cache = userPresetScanCache();
    try {
        // Held through the whole walk, so a second controller asking meanwhile waits and then gets
        // the finished result. The mutex isn't recursive: nothing called below may come back here
        // or to forgetUserPresetScan.
        const std::lock_guard<std::mutex> lock(cache.mutex);
        // The cheap comparisons come first, and the file system is asked only when they all hold.
        if (cache.valid && cache.user == user && cache.shared == shared &&
            cache.ownExtension == ownExtension && sameTable(cache.table, table) &&
            stampStillHolds(cache.stamp)) {
            // Repeats the notes of the stored scan, so a cache hit reports the same problems as
            // the walk did.
            for (const std::string& problem : cache.problems)
                note(problems, problem);
            return cache.entries;
        }
        // Cleared before refilling and set again as the last step. If a copy below throws, the
        // half-filled cache is not used.
        cache.valid = false;
        ScanStamp stamp;
        // Collected apart from the caller's list, so the notes are kept for later callers even
        // when this one passed null.
        PresetScanProblems found;
        std::vector<PresetInfo> entries =
            scanUserPresetFolders(table, ownExtension, user, shared, &stamp, &found);
        for (const std::string& problem : found)
            note(problems, problem);
        cache.user = user;
        cache.shared = shared;
        cache.ownExtension = std::u16string(ownExtension);
        cache.table = table;
        cache.stamp = std::move(stamp);
        cache.entries = entries;
        cache.problems = std::move(found);
        cache.valid = true;
        return entries;
    } catch (...) {
        note(problems, "preset scan: " + describe(std::current_exception()));
        return {};
    }
}

// A scan of two different folders adds two and a cache hit adds none, so the difference between
// two calls shows whether the cache was used.
std::uint64_t presetFolderWalks() {
    return walkCount().load(std::memory_order_relaxed);
}

// Makes the next bundle scan walk again even if the stamps still match. It waits for a scan that
// is running.
void forgetUserPresetScan() {
    UserPresetScanCache& cache = userPresetScanCache();
    const std::lock_guard<std::mutex> lock(cache.mutex);
    cache.valid = false;
}

// Orders by category, then index, then name, with entries without a category last. Equal entries
// give false both ways, as std::stable_sort requires.
bool comparePresetInfo(const PresetInfo& a, const PresetInfo& b) {
    if (a.category != b.category) {
        if (a.category.empty())
            return false;
        if (b.category.empty())
            return true;
        return a.category < b.category; // std::string compares bytes as unsigned
    }
    if (a.index != b.index)
        return a.index < b.index;
    return a.name < b.name;
}

// Drops the characters instead of replacing them: "A/B: Pad?" gives "AB Pad". They are all ASCII,
// so multi-byte UTF-8 letters stay intact. The result may be empty.
std::string sanitizeFileName(std::string_view text) {
    static constexpr std::string_view removed = "<>:\"/\\|?*^";
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (removed.find(c) == std::string_view::npos)
            out.push_back(c);
    return out;
}

PresetInfo getPresetInfo(const std::vector<PresetInfo>& list, std::int32_t index) {
    // The sign is tested before the cast, which would turn -1 into a huge index. An index outside
    // the list gives a session entry, for which presetEntryText returns empty text.
    if (index >= 0 && static_cast<std::size_t>(index) < list.size())
        return list[static_cast<std::size_t>(index)];
    PresetInfo empty;
    empty.isSession = true;
    return empty;
}

std::vector<PresetInfo> getFactoryPresets(const ParameterTable& table) {
    std::vector<PresetInfo> result;
    for (const ResourceEntry& resource : resourceTable()) {
        const std::string_view fileName = nullToEmpty(resource.fileName);
        // The extension may stand anywhere in the name, not just at its end.
        if (fileName.size() <= 9 || fileName.find(".xmlpreset") == std::string_view::npos)
            continue;
        // Null data or a negative size becomes empty text, and the resource is still imported and
        // listed under its file name.
        const std::string_view bytes(resource.data ? resource.data : "",
                                     resource.data ? static_cast<std::size_t>(std::max(resource.size, 0))
                                                   : 0);
        result.push_back(importPresetFile(table, utf8ToWide(fileName), bytes));
    }
    return result;
}

std::string loadFactoryPresetText(std::string_view resourceFileName) {
    for (const ResourceEntry& resource : resourceTable()) {
        // The exact name is needed, as stored in the entry's filename. The first match decides: if
        // it holds no data the result is empty, and no later resource is tried.
        if (resource.fileName && resourceFileName == resource.fileName) {
            if (!resource.data || resource.size <= 0)
                return {};
            return std::string(resource.data, static_cast<std::size_t>(resource.size));
        }
    }
    return {};
}

std::vector<PresetInfo> mergePresetLists(std::vector<PresetInfo> userEntries,
                                         const std::vector<PresetInfo>& factoryEntries) {
    // Fixed before factory entries are appended, so these are compared with user entries only and
    // two factory presets of the same name both stay.
    const std::size_t userCount = userEntries.size();
    for (const PresetInfo& factory : factoryEntries) {
        bool replaced = false;
        for (std::size_t i = 0; i < userCount; ++i) {
            // No break here: user presets of the same name in different subfolders are all marked.
            // With user "Pad" and factory "Pad" and "Lead", the list holds the user's "Pad" and
            // the factory "Lead", both marked.
            if (userEntries[i].name == factory.name) {
                userEntries[i].isFactory = true;
                replaced = true;
            }
        }
        if (!replaced) {
            userEntries.push_back(factory);
            userEntries.back().isFactory = true;
        }
    }
    // Stable, so entries equal in category, index and name keep the order they were given in.
    std::stable_sort(userEntries.begin(), userEntries.end(), comparePresetInfo);
    return userEntries;
}

std::string readPresetFileText(std::u16string_view fileName) {
    // Has to come first, because readPresetFile gives empty text for this extension.
    if (fileName.find(u".xmlpreset") != std::u16string_view::npos)
        return readPresetFileBytes(fileName);
    return readPresetFile(fileName);
}

std::string presetEntryText(const PresetInfo& entry) {
    if (entry.isSession || entry.filename.empty())
        return {};
    // Resource file names never hold a separator; the scan's paths always do. So an entry
    // that a factory preset's name marked isFactory still reads its own file.
    const bool isFile = entry.filename.find(u'/') != std::u16string::npos;
    if (isFile)
        return readPresetFileText(entry.filename);
    // mergePresetLists sets this mark and importPresetFile does not, so factory entries should go
    // through the merge before their text is asked for.
    if (entry.isFactory)
        return loadFactoryPresetText(wideToUtf8(entry.filename));
    return {};
}

std::string presetListItemText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // A comma inside a name would split it in two in the list that presetListText joins.
        if (c == ',')
            c = ';';
        else if (c == '=')
            c = '-';
    }
    // Leading spaces are only skipped for the test below and stay in the result.
    std::size_t start = 0;
    while (start < out.size() && isAsciiSpace(static_cast<unsigned char>(out[start])))
        ++start;
    // Four equal characters from the set have their first one replaced: "---- Bass" becomes "_---
    // Bass", while "---x" is left alone. As "=" has already become "-", "====" ends as "_---". The
    // length test keeps start + 3 in range.
    if (out.size() - start >= 4) {
        const char first = out[start];
        const bool separatorLike = std::string_view("-<>|").find(first) != std::string_view::npos &&
                                   out[start + 1] == first && out[start + 2] == first &&
                                   out[start + 3] == first;
        if (separatorLike)
            out[start] = '_';
    }
    return out;
}

std::u16string presetListText(const std::vector<PresetInfo>& list, PresetListColumn column) {
    std::string joined;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // An empty category still takes its place between commas, so the position in the text
        // matches the index in the list: "A,B" and "C" give "A;B,C".
        if (i > 0)
            joined.push_back(',');
        joined += presetListItemText(column == PresetListColumn::names ? list[i].name : list[i].category);
    }
    std::u16string text = utf8ToWide(joined);
    // Tested on the joined text, so only the first item can cause it: "ranger,Pad" becomes "
    // ranger,Pad".
    if (text.starts_with(u"range"))
        text.insert(text.begin(), u' ');
    return text;
}
