// The version block Sondrel.dll carries, as both of its readers in the tests
// must find it: the file's own bytes, and Windows' version functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace expected_version {

inline constexpr std::uint32_t kVersionMS = 0x00010002;  // 1.2, file and product
inline constexpr std::uint32_t kVersionLS = 0x00000000;  // .0.0
inline constexpr std::uint32_t kFlagsMask = 0x3F;
inline constexpr std::uint32_t kFlags = 0;
inline constexpr std::uint32_t kOS = 4;    // VOS__WINDOWS32
inline constexpr std::uint32_t kType = 2;  // VFT_DLL
inline constexpr std::uint32_t kSubtype = 0;
inline constexpr std::uint16_t kLanguage = 0x0409;  // US English
inline constexpr std::uint16_t kCodePage = 1200;    // Unicode
inline constexpr char kStringTable[] = "040904b0";

inline const std::map<std::string, std::string> kStrings = {
    {"Comments", "varnholt.example/sondrel"},
    {"CompanyName", "Varnholt"},
    {"FileDescription", "Sondrel plugin for Trellane"},
    {"FileVersion", "1.2.0.0"},
    {"InternalName", "Sondrel.dll"},
    {"OriginalFilename", "Sondrel.dll"},
    {"ProductName", "Sondrel plugin"},
    {"ProductVersion", "1.2.0.0"},
};

}  // namespace expected_version
