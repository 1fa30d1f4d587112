/*
 * Each object changes the disk, the environment or the locale in its constructor and undoes it in
 * its destructor. Environment and locale belong to the whole process, so overlapping objects have
 * to end in reverse order of creation.
 */
#include "tests/support/TestEnv.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <random>

namespace tavrix::test {

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("tavrix-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::error_code ec;
        // True only when this call made the folder, so a name already taken leads to a new draw.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // hadOld_ tells a variable set to an empty text from one that was not set. The text is copied
    // because setenv may invalidate the pointer.
    if (const char* old = std::getenv(name_.c_str())) {
        old_ = old;
        hadOld_ = true;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (hadOld_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedTempHome::ScopedTempHome() {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "HOME"})
        env_.push_back(std::make_unique<ScopedEnv>(name, folder_.path().string()));
}

ScopedTempHome::~ScopedTempHome() {
    // The old values come back before the folder goes.
    env_.clear();
}

ScopedCommaLocale::ScopedCommaLocale() {
    if (const char* old = std::setlocale(LC_ALL, nullptr))
        oldCollate_ = old;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            const std::lconv* lc = std::localeconv();
            // A locale that loads may still use a point, so the separator itself decides.
            if (lc && lc->decimal_point && std::strcmp(lc->decimal_point, ",") == 0) {
                try {
                    std::locale::global(std::locale(name));
                } catch (...) {
                }
                std::setlocale(LC_ALL, name);
                active_ = true;
                return;
            }
        }
    }
    std::setlocale(LC_ALL, oldCollate_.c_str());
}

ScopedCommaLocale::~ScopedCommaLocale() {
    std::locale::global(std::locale::classic());
    // Comes after the C++ locale, because setting a named global locale also changes the C one.
    std::setlocale(LC_ALL, oldCollate_.empty() ? "C" : oldCollate_.c_str());
}

} // namespace tavrix::test
