/*
 * Finds the library's own file and the user's folders. Each folder query takes a usable
 * environment variable or else a path below the home folder, works in UTF-8, and converts to
 * UTF-16 last, once the trailing slash is in place. An empty string means "not found" at each step
 * and is handed on unchanged, so a missing path gains no slash.
 */
#include "sdk/Platform.h"

#include "sdk/StringUtils.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <pwd.h>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// An environment value the XDG rules accept: set, not empty, absolute.
std::string absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

std::string homeFolder() {
    std::string home = absoluteEnv("HOME");
    if (!home.empty())
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit. Doubling from 16384 reaches 1 MiB after six rounds; if
    // that is still too small, found stays null and the folder counts as missing.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // pw_dir points into buffer, so it is returned as a string copy before buffer is freed.
    if (found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

std::u16string asFolder(std::string path) {
    if (path.empty())
        return {};
    if (path.back() != '/')
        path += '/';
    return utf8ToWide(path);
}

// $variable when usable, else home + fallback below the home folder.
std::u16string xdgFolder(const char* variable, std::string_view belowHome) {
    std::string path = absoluteEnv(variable);
    if (path.empty()) {
        std::string home = homeFolder();
        if (home.empty())
            return {};
        // /home/u becomes /home/u/.config, while a home of / keeps its single slash and gives
        // /.config.
        if (home.back() != '/')
            home += '/';
        path = home + std::string(belowHome);
    }
    return asFolder(std::move(path));
}

} // namespace

std::u16string getModuleFilePath() {
    Dl_info info{};
    std::string path;
    if (::dladdr(reinterpret_cast<const void*>(&getModuleFilePath), &info) != 0 && info.dli_fname != nullptr)
        path = info.dli_fname;
    std::error_code ec;
    // The loader names the main program by how it was started, which may carry no folder.
    if (path.find('/') == std::string::npos) {
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec)
            path = self.string();
    } else if (path.front() != '/') {
        // Resolved against the working directory at the time of the call.
        auto absolute = std::filesystem::absolute(path, ec);
        if (!ec)
            path = absolute.lexically_normal().string();
    }
    return utf8ToWide(path);
}

std::u16string getUserDocumentsFolder() {
    return xdgFolder("XDG_DOCUMENTS_DIR", "Documents");
}

std::u16string getPublicDocumentsFolder() {
    return {};
}

std::u16string getLocalAppDataFolder() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::u16string getCommonAppDataFolder() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}
