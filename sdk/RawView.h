// A read-only view of a raw value's bytes (see engine/patch/RawValues.h for the layouts), as
// parameter fields are handed out and reported. The bytes belong to whoever made the view.
#pragma once

#include <cstdint>
#include <string_view>

struct RawView {
    const void* data = nullptr;
    std::int64_t size = 0;
};

inline RawView rawViewOf(std::string_view bytes) {
    return RawView{bytes.data(), static_cast<std::int64_t>(bytes.size())};
}
