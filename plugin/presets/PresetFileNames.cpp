/*
 * Checks preset names, then builds, writes and removes the files they name, reporting failure as
 * false or an empty path. Writing takes a folder and a name and relies on isSafePresetFileName,
 * reached through presetFilePathInFolder. Removing takes a complete path, so it relies on
 * isPathInsideFolder instead.
 */
#include "plugin/presets/PresetFileNames.h"

#include "sdk/StringUtils.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view removedBySanitizer = "<>:\"|?*^";

// Text counts as valid when converting it to UTF-16 and back gives the same bytes.
bool isValidUtf8(std::string_view text) {
    return wideToUtf8(utf8ToWide(text)) == text;
}

fs::path toPath(std::u16string_view wide) {
    return fs::path(wideToUtf8(wide));
}

// The folder as an absolute, normalised path with links of its existing part resolved.
bool resolvedFolder(const fs::path& folder, fs::path& out) {
    std::error_code ec;
    out = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec || out.empty())
        return false;
    out = out.lexically_normal();
    return true;
}

// Compares whole components, not characters: "/a/presets2/x" does not start with "/a/presets",
// though its text does.
bool startsWithComponents(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty() && std::next(q) == prefix.end())
            return true; // a trailing separator of the prefix
        if (p == path.end() || *p != *q)
            return false;
    }
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than offered, so the loop drops what was written and offers
        // the rest. An interrupted call is simply repeated.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

bool isSafePresetFileName(std::string_view name) {
    if (name.empty() || name.size() > maxPresetFileNameBytes)
        return false;
    if (name.front() == '.' || name.front() == ' ' || name.back() == '.' || name.back() == ' ')
        return false;
    if (name.find("..") != std::string_view::npos)
        return false;
    // Unsigned, because bytes of multi-byte UTF-8 characters would be negative as a signed char
    // and fail the test against 0x20.
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
        if (removedBySanitizer.find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    }
    return isValidUtf8(name);
}

std::u16string presetFilePathInFolder(std::u16string_view folder, std::string_view name,
                                      std::u16string_view extension) {
    if (folder.empty() || !isSafePresetFileName(name))
        return {};
    std::u16string path = combinePathWide(folder, utf8ToWide(name));
    if (!extension.empty()) {
        path.push_back(u'.');
        path += extension;
    }
    return path;
}

bool isPathInsideFolder(std::u16string_view path, std::u16string_view folder) {
    if (path.empty() || folder.empty())
        return false;
    fs::path root;
    if (!resolvedFolder(toPath(folder), root))
        return false;
    std::error_code ec;
    const fs::path full = fs::absolute(toPath(path), ec).lexically_normal();
    if (ec)
        return false;
    // A path that ends in a separator has an empty last component and so names no entry.
    const fs::path name = full.filename();
    if (name.empty() || name == "." || name == "..")
        return false;
    // The last component stays unresolved: a link inside the folder is the link itself.
    fs::path parent;
    // Only the parent is compared with the root. For the folder itself the parent lies one level
    // above the root, which makes the answer false.
    if (!resolvedFolder(full.parent_path(), parent))
        return false;
    return startsWithComponents(parent, root);
}

bool writePresetFileInFolder(std::u16string_view folder, std::string_view name, std::u16string_view extension,
                             std::string_view bytes, std::u16string* writtenPath) {
    const std::u16string targetWide = presetFilePathInFolder(folder, name, extension);
    if (targetWide.empty())
        return false;
    const fs::path folderPath = toPath(folder);
    std::error_code ec;
    fs::create_directories(folderPath, ec);
    if (ec || !fs::is_directory(folderPath, ec))
        return false;
    const fs::path target = toPath(targetWide);
    // A real folder of that name is refused. A link is not followed here, and the rename below
    // replaces the link, not what it points to.
    if (fs::is_directory(fs::symlink_status(target, ec)))
        return false;

    // mkstemp replaces the X characters in this string, so temp then holds the real name. Being in
    // the target's folder lets rename replace the target in one step.
    std::string temp = (folderPath / ".preset-XXXXXX").string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file for its owner only, so the mode is widened to 0644. The data is
    // flushed before the rename, so the final name does not come to stand for unwritten content.
    bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close is the left operand so that it runs even after an earlier failure, and its own error
    // counts as a failed save.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    if (writtenPath)
        *writtenPath = targetWide;
    return true;
}

bool removePresetFileInFolder(std::u16string_view path, std::u16string_view folder) {
    if (!isPathInsideFolder(path, folder))
        return false;
    const fs::path target = toPath(path);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec || !(fs::is_regular_file(status) || fs::is_symlink(status)))
        return false;
    return fs::remove(target, ec) && !ec;
}
