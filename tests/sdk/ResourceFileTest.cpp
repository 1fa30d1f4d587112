// Opening "res://" paths as in-memory files and other paths from disk; seek, read, size and
// the interface answers of the files.
#include "sdk/BundleInfo.h"
#include "sdk/Resources.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Holds the one reference of an opened file.
struct FileRef {
    gmpi::IProtectedFile2* file = nullptr;
    // Releasing here also covers a test that returns early on a failed ASSERT. A failed open
    // leaves the pointer null, and then there is nothing to release.
    ~FileRef() {
        if (file)
            file->release();
    }
};

// Expects the read position at the start, because the whole size must come back in one read. It
// leaves the position at the end, so a caller that reads again has to seek first.
std::string readAll(gmpi::IProtectedFile2* file) {
    int64_t size = -1;
    EXPECT_EQ(file->getSize(&size), 0);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // No real size equals -1, so a read that returns 0 without setting the count fails the
    // comparison below.
    int64_t got = -1;
    EXPECT_EQ(file->read(bytes.data(), size, &got), 0);
    EXPECT_EQ(got, size);
    return bytes;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // Binary mode keeps the bytes as given. The stream closes when the function returns, so the
    // file is complete before a test opens it.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(ResourceFile, ResPathsOpenEmbeddedFiles) {
    auto* manager = GmpiResourceManager::instance();
    EXPECT_EQ(manager, GmpiResourceManager::instance());
    EXPECT_FALSE(manager->findResourceUri());

    const std::string parameters = BundleInfo::getResource("parameters.kv.xml");
    // Without this check two empty results would compare equal and the test would pass with the
    // file absent from the table.
    ASSERT_FALSE(parameters.empty());
    FileRef found;
    ASSERT_EQ(manager->openResource("res://parameters.kv.xml", &found.file), 0);
    ASSERT_NE(found.file, nullptr);
    EXPECT_EQ(readAll(found.file), parameters);

    FileRef preset;
    ASSERT_EQ(manager->openResource("res://AI Mastering Maximizer.xmlpreset", &preset.file), 0);
    EXPECT_EQ(readAll(preset.file), BundleInfo::getResource("AI Mastering Maximizer.xmlpreset"));

    // A name not in the table still opens, as an empty file.
    FileRef missing;
    ASSERT_EQ(manager->openResource("res://no such file.xml", &missing.file), 0);
    ASSERT_NE(missing.file, nullptr);
    int64_t size = -1;
    EXPECT_EQ(missing.file->getSize(&size), 0);
    EXPECT_EQ(size, 0);
}

TEST(ResourceFile, OtherPathsAreDiskPaths) {
    auto* manager = GmpiResourceManager::instance();
    tavrix::test::TempDir dir;

    FileRef none;
    EXPECT_EQ(manager->openResource((dir.path() / "absent.xml").c_str(), &none.file), -1);
    // FileRef releases whatever pointer it holds, so a failed open must leave null behind.
    EXPECT_EQ(none.file, nullptr);
    EXPECT_EQ(manager->openResource(nullptr, &none.file), -1);

    const std::string text = "0123456789";
    writeFile(dir.path() / "ten.bin", text);
    FileRef disk;
    ASSERT_EQ(manager->openResource((dir.path() / "ten.bin").c_str(), &disk.file), 0);
    EXPECT_EQ(readAll(disk.file), text);
    // readAll left the position at the end. Origin 0 counts from the start, so offset 4 leaves the
    // six bytes "456789".
    EXPECT_EQ(disk.file->seek(4, 0), 0);
    char buffer[16] = {};
    int64_t got = 0;
    // The count of 100 is larger than the buffer. This works because read stops at the six bytes
    // left, so the test file must stay small enough for the 16 bytes.
    EXPECT_EQ(disk.file->read(buffer, 100, &got), 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "456789");
    EXPECT_EQ(disk.file->seek(0, 7), -1);

    // The scheme is case-sensitive: "RES://" names the folder "RES:" below the current one.
    const auto oldCwd = std::filesystem::current_path();
    // The current folder belongs to the whole process. Up to the line that restores it there are
    // EXPECT checks and no ASSERT, as an early return would leave later tests in a deleted folder.
    std::filesystem::current_path(dir.path());
    FileRef upperMissing;
    // An embedded file has this name, so a scheme match that ignored case would return 0 here.
    EXPECT_EQ(manager->openResource("RES://parameters.kv.xml", &upperMissing.file), -1);
    std::filesystem::create_directory(dir.path() / "RES:");
    writeFile(dir.path() / "RES:" / "parameters.kv.xml", "from disk");
    FileRef upper;
    EXPECT_EQ(manager->openResource("RES://parameters.kv.xml", &upper.file), 0);
    std::filesystem::current_path(oldCwd);
    ASSERT_NE(upper.file, nullptr);
    EXPECT_EQ(readAll(upper.file), "from disk");
}

TEST(ResourceFile, SeekAndReadOnTenBytes) {
    // Each step seeks, checks the seek's result and then reads from wherever the position is, even
    // after a refused seek.
    struct Step {
        int64_t offset;
        int32_t origin;
        int32_t seekResult;
        int64_t readMax;
        std::string expected;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // The position carries over between steps. Reading "012" leaves it at 3, +2 gives 5, reading
    // "56" leaves 7, and -1 gives 6. A seek beyond the end is not clamped: 20 - 15 = 5 reads
    // "56789", while a position clamped to 10 would end before the start.
    const Case cases[] = {
        {"end then read", {{0, 2, 0, 10, ""}}},
        {"offset 4 then 100 bytes", {{4, 0, 0, 100, "456789"}}},
        {"from the current position", {{0, 0, 0, 3, "012"}, {2, 1, 0, 2, "56"}, {-1, 1, 0, 1, "6"}}},
        {"back from the end", {{-3, 2, 0, 100, "789"}}},
        {"beyond the end", {{20, 0, 0, 100, ""}, {-15, 1, 0, 100, "56789"}}},
        {"before the start", {{-1, 0, 0, 100, ""}}},
        {"unknown origin keeps the position", {{3, 0, 0, 1, "3"}, {0, 3, -1, 2, "45"}, {0, -1, -1, 1, "6"}}},
        {"zero and negative counts", {{0, 0, 0, 0, ""}, {0, 1, 0, -5, ""}, {0, 1, 0, 1, "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* file = new ProtectedMemFile2("0123456789");
        for (const Step& step : c.steps) {
            EXPECT_EQ(file->seek(step.offset, step.origin), step.seekResult);
            char buffer[32] = {};
            int64_t got = -1;
            EXPECT_EQ(file->read(buffer, step.readMax, &got), 0);
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), step.expected);
        }
        int64_t size = 0;
        EXPECT_EQ(file->getSize(&size), 0);
        EXPECT_EQ(size, 10);
        // Some cases end with bytes left, for example at position 7 of 10, so this shows that a
        // null buffer and a null count are both accepted.
        EXPECT_EQ(file->read(nullptr, 10, nullptr), 0);
        EXPECT_EQ(file->release(), 0);
    }
}

TEST(ResourceFile, QueryInterfaceAnswersTheFileAndUnknownIdsOnly) {
    const gmpi::MpGuid protectedFile2 = {
        0xCEA854B2, 0xE0B9, 0x4858, {0x92, 0x31, 0x77, 0xF2, 0x0E, 0xB0, 0x10, 0x20}};
    const gmpi::MpGuid unknown = {
        0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // Changes one bit of the last byte, 0x20 to 0x21, so an id comparison that stops early would
    // wrongly accept it.
    gmpi::MpGuid other = protectedFile2;
    other.data4[7] ^= 1;

    auto* file = new ProtectedMemFile2("abc");
    struct Case {
        const gmpi::MpGuid* id;
        int32_t result;
    };
    const Case cases[] = {{&protectedFile2, 0}, {&unknown, 0}, {&other, -2}};
    // Mirrors the object's own count. The two answered queries raise it from 1 to 3 and the
    // refused one leaves it there.
    int32_t references = 1;
    for (const Case& c : cases) {
        // Starts as a non-null dummy that is not dereferenced, so the refused query has to write
        // null itself.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(file->queryInterface(*c.id, &out), c.result);
        if (c.result == 0) {
            EXPECT_EQ(out, static_cast<gmpi::IProtectedFile2*>(file));
            ++references;
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // The pair reads the count without changing it, since both calls return the new value.
        EXPECT_EQ(file->addRef(), references + 1);
        EXPECT_EQ(file->release(), references);
    }
    // Gives back the references the queries took, 3 to 2 to 1. The release after the loop drops
    // the first one and must return 0.
    while (references > 1)
        EXPECT_EQ(file->release(), --references);
    EXPECT_EQ(file->release(), 0);
}

} // namespace
