// How many metadata texts getinfo has; from this index on it answers the
// empty text.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kInfoTextCount = 8;
