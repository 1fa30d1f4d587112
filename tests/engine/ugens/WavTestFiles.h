// Builders of WAVE files for the wave reader, player and recorder tests: the chunks laid out
// by hand, so that tests can damage any field.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace wavtest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void putId(Bytes& b, const char* id) {
    b.insert(b.end(), id, id + 4);
}
// A chunk with its pad byte after an odd size.
inline void chunk(Bytes& b, const char* id, const Bytes& body) {
    putId(b, id);
    put32(b, static_cast<uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
}
inline Bytes fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign = 0) {
    Bytes f;
    if (blockAlign == 0)
        blockAlign = static_cast<uint16_t>(channels * (bits / 8));
    put16(f, tag);
    put16(f, channels);
    put32(f, rate);
    put32(f, rate * blockAlign);
    put16(f, blockAlign);
    put16(f, bits);
    return f;
}
// A "smpl" body with one loop; end inclusive as the RIFF format stores it.
inline Bytes smplBody(uint32_t start, uint32_t endInclusive) {
    Bytes s;
    for (int i = 0; i < 7; ++i)
        put32(s, 0);
    put32(s, 1); // loops
    put32(s, 0); // sampler data
    put32(s, 0); // cue point id
    put32(s, 0); // type
    put32(s, start);
    put32(s, endInclusive);
    put32(s, 0);
    put32(s, 0);
    return s;
}
// A whole file: "fmt ", the chunks of `before`, "data", then `after` (raw chunk bytes).
inline Bytes wavFile(const Bytes& fmt, const Bytes& data, const Bytes& before = {}, const Bytes& after = {}) {
    Bytes body;
    putId(body, "WAVE");
    chunk(body, "fmt ", fmt);
    body.insert(body.end(), before.begin(), before.end());
    chunk(body, "data", data);
    body.insert(body.end(), after.begin(), after.end());
    Bytes file;
    putId(file, "RIFF");
    put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}
inline Bytes pcm16(const std::vector<int16_t>& samples) {
    Bytes d;
    for (int16_t s : samples)
        put16(d, static_cast<uint16_t>(s));
    return d;
}
inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline uint32_t read32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t read16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// The wave folder under a temporary home (ScopedTempHome makes it the documents folder too).
inline std::filesystem::path waveFolderIn(const std::filesystem::path& home) {
    return home / "Qor Audio" / "Tavrix";
}

} // namespace wavtest
