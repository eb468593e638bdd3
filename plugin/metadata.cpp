// The host's metadata calls: constant texts and a type number.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "plugin/exports.h"
#include "plugin/version.h"

namespace {

constexpr const char* kQueryList = "ChannelPeak|ChannelCount|HardwareFlags|VolumeRange|SystemVolume|SystemMute";
constexpr const char* kChannelPeakLabels = "channel|use system vol. level|decay|gain|";
constexpr const char* kSystemVolumeLabels = "channel|untaper[0/1]|";
constexpr const char* kEmpty = "";

constexpr const char* kInfo[] = {
    "Sondrel plugin for Trellane",
    "element",
    SONDREL_VERSION_SHORT,
    "6/29/2010",
    "10/20/2011",
    "varnholt.example/sondrel",
    "sondrel@varnholt.example",
    "Outputs peak volume and\n\t\tother audio values",
};

// Equal ignoring case, where only A-Z fold to a-z.
bool equalsFoldingAscii(const char* text, const char* lowerName) {
    for (;; ++text, ++lowerName) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(*lowerName)) return false;
        if (c == '\0') return true;
    }
}

}  // namespace

SONDREL_EXPORT const char* SONDREL_CALL init() { return kQueryList; }

SONDREL_EXPORT const char* SONDREL_CALL getparam(const char* name) {
    if (equalsFoldingAscii(name, "channelpeak")) return kChannelPeakLabels;
    if (equalsFoldingAscii(name, "systemvolume")) return kSystemVolumeLabels;
    return kEmpty;
}

SONDREL_EXPORT const char* SONDREL_CALL getinfo(std::uint32_t index) {
    return index < std::size(kInfo) ? kInfo[index] : kEmpty;
}

SONDREL_EXPORT std::int32_t SONDREL_CALL dlltype() { return 1; }
