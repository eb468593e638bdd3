#include "tests/windows/pe_image.h"

#include <cstdio>
#include <cstring>

namespace pe {

namespace {

// Positions in the optional header's data directory array, fixed by the PE format. A file may
// declare fewer directories, so each index is compared with the array's size before use.
constexpr std::uint32_t kDirExport = 0;
constexpr std::uint32_t kDirImport = 1;
constexpr std::uint32_t kDirResource = 2;
constexpr std::uint32_t kDirDelayImport = 13;

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
std::uint32_t align4(std::uint32_t n) { return (n + 3u) & ~3u; }

}  // namespace

Image::Image(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    if (bytes_.size() < 0x40 || bytes_[0] != 'M' || bytes_[1] != 'Z') throw FormatError("no MZ header");
    // The DOS header's field at 0x3C holds the file offset of the PE signature; the COFF header
    // follows that 4-byte signature.
    const std::uint32_t peOffset = u32(0x3C);
    if (u32(peOffset) != 0x00004550u) throw FormatError("no PE signature");
    const std::uint32_t coff = peOffset + 4;
    machine_ = u16(coff);
    const std::uint16_t sectionCount = u16(coff + 2);
    timeDateStamp_ = u32(coff + 4);
    const std::uint16_t optionalSize = u16(coff + 16);
    characteristics_ = u16(coff + 18);
    const std::uint32_t optional = coff + 20;
    optionalMagic_ = u16(optional);
    // The 64-bit format has another magic number and places later fields elsewhere, so this check
    // must come before the directory count and directories are read at the offsets below.
    if (optionalMagic_ != 0x10B) throw FormatError("not a PE32 optional header");
    sizeOfImage_ = u32(optional + 56);
    const std::uint32_t dirCount = u32(optional + 92);
    // In PE32 the directories start 96 bytes into the optional header and take 8 bytes each. The
    // usual 16 directories need 96 + 128 = 224 bytes.
    if (96 + dirCount * 8 > optionalSize) throw FormatError("data directories beyond the optional header");
    for (std::uint32_t i = 0; i < dirCount; ++i)
        directories_.push_back({u32(optional + 96 + i * 8), u32(optional + 100 + i * 8)});

    // The section table follows the optional header at its declared size, not at the end of the
    // directories that were read.
    const std::uint32_t table = optional + optionalSize;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::uint32_t s = table + i * 40;
        Section section;
        // A section name can fill all 8 bytes without a terminator; the ninth byte supplies one.
        char name[9] = {};
        // memcpy bypasses the bounds checks in u16 and u32, so the whole 40-byte entry is checked
        // first.
        if (s + 40 > bytes_.size()) throw FormatError("section table beyond the file");
        std::memcpy(name, &bytes_[s], 8);
        section.name = name;
        section.virtualSize = u32(s + 8);
        section.virtualAddress = u32(s + 12);
        section.rawSize = u32(s + 16);
        section.rawOffset = u32(s + 20);
        section.characteristics = u32(s + 36);
        sections_.push_back(section);
    }
}

Image Image::fromFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw FormatError("cannot open " + path);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // Closed before parsing, because the constructor can throw and the raw FILE pointer would not
    // be released by unwinding.
    std::fclose(f);
    return Image(std::move(bytes));
}

std::uint16_t Image::u16(std::uint32_t offset) const {
    // The subtraction is reached only when offset is within the size, so it cannot wrap; testing
    // offset + 2 instead could wrap for offsets near the 32-bit limit.
    if (offset > bytes_.size() || bytes_.size() - offset < 2) throw FormatError("read beyond the file");
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
}

std::uint32_t Image::u32(std::uint32_t offset) const {
    return u16(offset) | (static_cast<std::uint32_t>(u16(offset + 2)) << 16);
}

const Section* Image::sectionOf(std::uint32_t rva) const {
    for (const Section& s : sections_) {
        // A section with a virtual size of zero is measured by its raw size instead.
        const std::uint32_t extent = s.virtualSize ? s.virtualSize : s.rawSize;
        if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) return &s;
    }
    return nullptr;
}

// Maps an RVA to a file offset and requires length bytes of file data from there. With a section
// at 0x2000 whose data starts at 0x600, RVA 0x2010 gives 0x610. A section can be larger in memory
// than in the file, and addresses in that tail have no bytes to read, so they throw.
std::uint32_t Image::offsetOf(std::uint32_t rva, std::uint32_t length) const {
    const Section* s = sectionOf(rva);
    if (!s) throw FormatError("address outside every section");
    const std::uint32_t within = rva - s->virtualAddress;
    if (within + length > s->rawSize) throw FormatError("address beyond the section's file data");
    return s->rawOffset + within;
}

std::string Image::textAt(std::uint32_t rva) const {
    std::string text;
    for (std::uint32_t offset = offsetOf(rva, 1);; ++offset) {
        if (offset >= bytes_.size()) throw FormatError("unterminated name");
        if (bytes_[offset] == 0) return text;
        text.push_back(static_cast<char>(bytes_[offset]));
    }
}

Exports Image::exports() const {
    Exports out;
    if (directories_.size() <= kDirExport || directories_[kDirExport].rva == 0) return out;
    const Directory dir = directories_[kDirExport];
    out.directoryRva = dir.rva;
    out.directorySize = dir.size;
    out.timeDateStamp = u32At(dir.rva + 4);
    out.moduleName = textAt(u32At(dir.rva + 12));
    out.ordinalBase = u32At(dir.rva + 16);
    const std::uint32_t functionCount = u32At(dir.rva + 20);
    const std::uint32_t nameCount = u32At(dir.rva + 24);
    const std::uint32_t functions = u32At(dir.rva + 28);
    const std::uint32_t names = u32At(dir.rva + 32);
    const std::uint32_t ordinals = u32At(dir.rva + 36);
    // The address table is filled before the names, because each name is checked against its size
    // and takes its address from it.
    for (std::uint32_t i = 0; i < functionCount; ++i) out.addresses.push_back(u32At(functions + i * 4));
    for (std::uint32_t i = 0; i < nameCount; ++i) {
        ExportName e;
        e.name = textAt(u32At(names + i * 4));
        // The ordinal table runs parallel to the name table and holds indexes into the address
        // table, without the ordinal base. With base 1, index 2 is ordinal 3.
        e.ordinalIndex = u16At(ordinals + i * 2);
        if (e.ordinalIndex >= out.addresses.size()) throw FormatError("name ordinal beyond the address table");
        e.address = out.addresses[e.ordinalIndex];
        out.names.push_back(e);
    }
    return out;
}

// Walks an array of fixed-size descriptors up to the one that is all zeros, which ends the list;
// the directory's size is not consulted. Normal and delay imports differ only in the entry size
// and the position of the name's RVA.
std::vector<std::string> Image::dllNames(const Directory& dir, std::uint32_t entrySize,
                                         std::uint32_t nameField) const {
    std::vector<std::string> out;
    if (dir.rva == 0) return out;
    for (std::uint32_t entry = dir.rva;; entry += entrySize) {
        bool empty = true;
        for (std::uint32_t k = 0; k < entrySize; k += 4) empty = empty && u32At(entry + k) == 0;
        if (empty) return out;
        out.push_back(textAt(u32At(entry + nameField)));
    }
}

std::vector<std::string> Image::importedDlls() const {
    if (directories_.size() <= kDirImport) return {};
    return dllNames(directories_[kDirImport], 20, 12);
}

std::vector<std::string> Image::delayImportedDlls() const {
    if (directories_.size() <= kDirDelayImport) return {};
    return dllNames(directories_[kDirDelayImport], 32, 4);
}

// Descends the three levels of the resource tree: type, then id, then language. The first language
// listed is taken, whatever it is. An entry of the wrong kind at a level counts as not found.
std::optional<std::vector<std::uint8_t>> Image::resource(std::uint16_t type, std::uint16_t id) const {
    if (directories_.size() <= kDirResource || directories_[kDirResource].rva == 0) return std::nullopt;
    const std::uint32_t root = directories_[kDirResource].rva;
    // The high bit of an entry's offset marks another directory; without it the offset leads to a
    // data entry.
    constexpr std::uint32_t kSubdirectory = 0x80000000u;

    // The entry of one directory level with this integer id (or the first
    // entry when id is 0), as an offset from the resource root.
    auto find = [&](std::uint32_t directory, std::uint16_t wanted, bool first) -> std::optional<std::uint32_t> {
        const std::uint32_t named = u16At(root + directory + 12);
        const std::uint32_t numbered = u16At(root + directory + 14);
        for (std::uint32_t i = 0; i < named + numbered; ++i) {
            const std::uint32_t entry = root + directory + 16 + i * 8;
            const std::uint32_t name = u32At(entry);
            // The high bit in the name field marks a string name, which must not be compared with
            // an integer id.
            if (first || (!(name & 0x80000000u) && name == wanted)) return u32At(entry + 4);
        }
        return std::nullopt;
    };

    auto typeEntry = find(0, type, false);
    if (!typeEntry || !(*typeEntry & kSubdirectory)) return std::nullopt;
    auto nameEntry = find(*typeEntry & ~kSubdirectory, id, false);
    if (!nameEntry || !(*nameEntry & kSubdirectory)) return std::nullopt;
    auto langEntry = find(*nameEntry & ~kSubdirectory, 0, true);
    if (!langEntry || (*langEntry & kSubdirectory)) return std::nullopt;

    // Directory offsets count from the resource root, but the data entry holds an RVA of the
    // image, so it goes through offsetOf.
    const std::uint32_t dataRva = u32At(root + *langEntry);
    const std::uint32_t size = u32At(root + *langEntry + 4);
    const std::uint32_t offset = offsetOf(dataRva, size);
    return std::vector<std::uint8_t>(bytes_.begin() + offset, bytes_.begin() + offset + size);
}

std::u16string VersionNode::text() const {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2)
        out.push_back(static_cast<char16_t>(value[i] | (value[i + 1] << 8)));
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}

// The match is exact, including case. The pointer refers into children and is valid only while
// this node lives and its children are unchanged.
const VersionNode* VersionNode::child(const std::u16string& name) const {
    for (const VersionNode& c : children)
        if (c.key == name) return &c;
    return nullptr;
}

namespace {

// One node starting at `at`; its children end where its wLength says.
VersionNode parseNode(const std::vector<std::uint8_t>& b, std::uint32_t at, std::uint32_t limit) {
    auto word = [&](std::uint32_t o) -> std::uint16_t {
        if (o + 2 > limit) throw FormatError("version node beyond its parent");
        return static_cast<std::uint16_t>(b[o] | (b[o + 1] << 8));
    };
    VersionNode node;
    const std::uint32_t length = word(at);
    const std::uint32_t valueLength = word(at + 2);
    node.type = word(at + 4);
    // A node shorter than its 6-byte header is refused. This also guarantees that the loop over
    // the children moves forward, since a child of length 0 would be parsed again without end.
    if (length < 6 || at + length > limit) throw FormatError("version node length out of bounds");
    const std::uint32_t end = at + length;
    std::uint32_t p = at + 6;
    for (;; p += 2) {
        const std::uint16_t c = word(p);
        if (c == 0) break;
        node.key.push_back(static_cast<char16_t>(c));
    }
    // Skips the key's terminator and the padding to a 4-byte boundary, counted from the start of
    // the block. An 11-character key in a node at 0 ends at 6 + 24 = 30, so the value starts at
    // 32.
    p = align4(p + 2);
    // Text values count UTF-16 units, binary ones bytes.
    const std::uint32_t valueBytes = node.type == 1 ? valueLength * 2 : valueLength;
    if (p + valueBytes > end) throw FormatError("version value beyond its node");
    node.value.assign(b.begin() + p, b.begin() + p + valueBytes);
    p = align4(p + valueBytes);
    while (p < end) {
        VersionNode c = parseNode(b, p, end);
        // The node does not keep its length, so it is read again; parseNode has already checked
        // these two bytes. Padding between children is not part of that length, hence the
        // alignment.
        const std::uint32_t childLength = b[p] | (b[p + 1] << 8);
        node.children.push_back(std::move(c));
        p = align4(p + childLength);
    }
    return node;
}

}  // namespace

VersionNode parseVersionBlock(const std::vector<std::uint8_t>& block) {
    return parseNode(block, 0, static_cast<std::uint32_t>(block.size()));
}

FixedFileInfo fixedFileInfo(const VersionNode& root) {
    // The copy below needs exactly 13 fields of 4 bytes, which is 52 bytes.
    if (root.value.size() != sizeof(FixedFileInfo)) throw FormatError("VS_FIXEDFILEINFO of the wrong size");
    FixedFileInfo info;
    std::uint32_t fields[13];
    for (int i = 0; i < 13; ++i) {
        const std::uint8_t* v = &root.value[i * 4];
        // Puts the little-endian bytes together whatever the machine's own order. The top byte is
        // made unsigned first, so shifting it by 24 cannot reach the sign bit of an int.
        fields[i] = v[0] | (v[1] << 8) | (v[2] << 16) | (static_cast<std::uint32_t>(v[3]) << 24);
    }
    std::memcpy(&info, fields, sizeof info);
    return info;
}

// Lossy outside ASCII: every other UTF-16 unit becomes one question mark, so a surrogate pair
// gives two.
std::string narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

std::u16string widen(const std::string& text) {
    std::u16string out;
    // The step through unsigned char prevents sign extension where char is signed: byte 0xE9
    // becomes 0x00E9, not 0xFFE9.
    for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace pe
