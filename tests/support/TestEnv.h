// Small fixtures shared by tests: a temporary folder, environment overrides and
// a comma-decimal process locale.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::test {

// A fresh folder under the system temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
private:
    std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object, restoring the old value.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
private:
    std::string name_, old_;
    bool hadOld_ = false;
};

// Points the user's folders (home, XDG config, data and documents) at one fresh temporary
// folder for the lifetime of the object, so that nothing a test runs touches the real ones.
class ScopedTempHome {
public:
    ScopedTempHome();
    ~ScopedTempHome();
    const std::filesystem::path& path() const { return folder_.path(); }
private:
    TempDir folder_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Switches the process to a locale whose decimal separator is a comma (de_DE or
// similar) for the lifetime of the object. active() is false when the machine has none.
class ScopedCommaLocale {
public:
    ScopedCommaLocale();
    ~ScopedCommaLocale();
    bool active() const { return active_; }
private:
    std::string oldCollate_;
    bool active_ = false;
};

} // namespace tavrix::test
