// The setting read by a small reader of our own, from beside the shared
// library that holds this code. It reads the file as Windows' profile
// functions do: section and key names in any case, blanks around names and
// values ignored, one pair of quotes around a value taken off, LF or CRLF.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/module_settings.h"

namespace {

constexpr std::size_t kLineRoom = 512;  // longer lines are read in part

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The text between first and last with blanks around it taken off.
void trim(const char*& first, const char*& last) {
    while (first < last && isBlank(*first)) ++first;
    while (last > first && isBlank(last[-1])) --last;
}

bool namesMatch(const char* first, const char* last, const char* name) {
    const std::size_t length = static_cast<std::size_t>(last - first);
    return length == std::strlen(name) && strncasecmp(first, name, length) == 0;
}

// Whether one line is the section header [name]; header tells whether it is
// a header at all.
bool isSection(const char* first, const char* last, const char* name, bool& header) {
    header = first < last && *first == '[';
    if (!header) return false;
    const char* close = static_cast<const char*>(std::memchr(first, ']', static_cast<std::size_t>(last - first)));
    if (!close) return false;
    const char* nameFirst = first + 1;
    const char* nameLast = close;
    trim(nameFirst, nameLast);
    return namesMatch(nameFirst, nameLast, name);
}

// The value of key= on this line, if the line holds that key.
bool valueOf(const char* first, const char* last, const char* key, const char*& valueFirst,
             const char*& valueLast) {
    const char* equals = static_cast<const char*>(std::memchr(first, '=', static_cast<std::size_t>(last - first)));
    if (!equals) return false;
    const char* keyLast = equals;
    trim(first, keyLast);
    if (!namesMatch(first, keyLast, key)) return false;
    valueFirst = equals + 1;
    valueLast = last;
    trim(valueFirst, valueLast);
    if (valueLast - valueFirst >= 2 && (*valueFirst == '"' || *valueFirst == '\'') && valueLast[-1] == *valueFirst) {
        ++valueFirst;
        --valueLast;
    }
    return true;
}

}  // namespace

bool followDefaultDeviceSetIn(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    char line[kLineRoom];
    bool inSection = false;
    bool on = false;
    bool firstLine = true;
    while (std::fgets(line, sizeof line, file)) {
        std::size_t length = std::strlen(line);
        const bool whole = length > 0 && line[length - 1] == '\n';
        if (whole) --length;
        const char* first = line;
        const char* last = line + length;
        if (firstLine && length >= 3 && std::memcmp(first, "\xEF\xBB\xBF", 3) == 0) first += 3;  // UTF-8 mark
        firstLine = false;
        trim(first, last);
        bool header = false;
        if (const bool match = isSection(first, last, "Sondrel", header); header) {
            inSection = match;
        } else if (inSection) {
            const char* valueFirst = nullptr;
            const char* valueLast = nullptr;
            if (valueOf(first, last, "FollowDefaultDevice", valueFirst, valueLast)) {
                on = valueLast - valueFirst == 1 && *valueFirst == '1';
                break;  // the first occurrence counts
            }
        }
        // The rest of a line longer than the room is skipped.
        if (!whole && length + 1 == sizeof line) {
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {}
        }
    }
    std::fclose(file);
    return on;
}

bool followDefaultDeviceConfigured() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&followDefaultDeviceConfigured), &info) || !info.dli_fname) return false;
    const char* slash = std::strrchr(info.dli_fname, '/');
    if (!slash) return false;  // no folder known
    const std::size_t folderLength = static_cast<std::size_t>(slash - info.dli_fname) + 1;
    const char name[] = "Sondrel.ini";
    auto* path = static_cast<char*>(std::malloc(folderLength + sizeof name));
    if (!path) return false;
    std::memcpy(path, info.dli_fname, folderLength);
    std::memcpy(path + folderLength, name, sizeof name);
    const bool on = followDefaultDeviceSetIn(path);
    std::free(path);
    return on;
}
