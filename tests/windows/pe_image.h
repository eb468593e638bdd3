// A small reader of 32-bit PE files, enough to check what the built DLL
// carries: its headers, export directory, import list and version resource.
// It works on the file's bytes alone and never loads the module, so a file
// that the loader would refuse can still be examined.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pe {

// Raised for a file that is not a well-formed PE32 image.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Section {
    std::string name;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawOffset = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t characteristics = 0;
};

struct ExportName {
    std::string name;
    std::uint16_t ordinalIndex = 0;  // index into the address table (ordinal - base)
    std::uint32_t address = 0;       // RVA the name leads to
};

struct Exports {
    std::string moduleName;
    std::uint32_t ordinalBase = 0;
    std::vector<std::uint32_t> addresses;  // the address table, by ordinal - base
    std::vector<ExportName> names;         // in the order of the name table
    std::uint32_t directoryRva = 0;        // an address inside [rva, rva+size) is a forwarder
    std::uint32_t directorySize = 0;
    std::uint32_t timeDateStamp = 0;
};

// One node of a version resource (VS_VERSIONINFO, StringFileInfo, a string
// table, a String, VarFileInfo, Var).
struct VersionNode {
    std::u16string key;
    std::uint16_t type = 0;  // 1: the value is text, 0: binary
    std::vector<std::uint8_t> value;
    std::vector<VersionNode> children;

    // The value as UTF-16 text, without trailing NULs.
    std::u16string text() const;
    // The first child with this key, or null.
    const VersionNode* child(const std::u16string& name) const;
};

class Image {
public:
    explicit Image(std::vector<std::uint8_t> bytes);
    static Image fromFile(const std::string& path);

    std::uint16_t machine() const { return machine_; }
    std::uint16_t characteristics() const { return characteristics_; }
    std::uint32_t timeDateStamp() const { return timeDateStamp_; }  // the link time, if the linker wrote one
    std::uint16_t optionalMagic() const { return optionalMagic_; }
    std::uint32_t sizeOfImage() const { return sizeOfImage_; }
    const std::vector<Section>& sections() const { return sections_; }

    // The section holding an RVA, or null.
    const Section* sectionOf(std::uint32_t rva) const;

    Exports exports() const;
    // The DLL names of the import directory, in file order.
    std::vector<std::string> importedDlls() const;
    // The DLL names of the delay-load import directory, in file order.
    std::vector<std::string> delayImportedDlls() const;
    // The raw bytes of the resource of this type and integer id (first
    // language found), if present.
    std::optional<std::vector<std::uint8_t>> resource(std::uint16_t type, std::uint16_t id) const;

private:
    struct Directory {
        std::uint32_t rva = 0;
        std::uint32_t size = 0;
    };

    std::uint32_t offsetOf(std::uint32_t rva, std::uint32_t length) const;
    std::uint16_t u16(std::uint32_t offset) const;
    std::uint32_t u32(std::uint32_t offset) const;
    std::uint16_t u16At(std::uint32_t rva) const { return u16(offsetOf(rva, 2)); }
    std::uint32_t u32At(std::uint32_t rva) const { return u32(offsetOf(rva, 4)); }
    std::string textAt(std::uint32_t rva) const;
    std::vector<std::string> dllNames(const Directory& dir, std::uint32_t entrySize,
                                      std::uint32_t nameField) const;

    std::vector<std::uint8_t> bytes_;
    std::uint16_t machine_ = 0;
    std::uint16_t characteristics_ = 0;
    std::uint32_t timeDateStamp_ = 0;
    std::uint16_t optionalMagic_ = 0;
    std::uint32_t sizeOfImage_ = 0;
    std::vector<Directory> directories_;
    std::vector<Section> sections_;
};

// Parses a VS_VERSIONINFO block (the bytes of an RT_VERSION resource).
VersionNode parseVersionBlock(const std::vector<std::uint8_t>& block);

// VS_FIXEDFILEINFO, as laid out in the value of the root node.
struct FixedFileInfo {
    std::uint32_t signature, structVersion;
    std::uint32_t fileVersionMS, fileVersionLS;
    std::uint32_t productVersionMS, productVersionLS;
    std::uint32_t fileFlagsMask, fileFlags;
    std::uint32_t fileOS, fileType, fileSubtype;
    std::uint32_t fileDateMS, fileDateLS;
};
FixedFileInfo fixedFileInfo(const VersionNode& root);

std::string narrow(const std::u16string& text);  // ASCII only; others become '?'
std::u16string widen(const std::string& text);

}  // namespace pe
