// The settings text read the way Windows' profile functions read it, so that
// one file means the same on both targets: lines end at LF or CR; blanks are
// space, tab, VT, FF and Ctrl-Z; a line starting with ';' is a comment; a
// header is '[' up to the first ']'; a line without '=' is a key without a
// value; names and values end at a NUL; only the first section of the name
// and the first line of each key count.
#include "platform/module_settings.h"

#include "platform/settings_encoding.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using Text = std::string_view;

// count characters of t from first on (fewer at its end): substr without its
// out-of-range exception, which would bring the exception runtime in.
Text part(Text t, std::size_t first, std::size_t count = Text::npos) {
    if (first > t.size()) first = t.size();
    return Text(t.data() + first, std::min(count, t.size() - first));
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }

Text trim(Text t) {
    while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
    return t;
}

Text upToNul(Text t) { return part(t, 0, t.find('\0')); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(Text a, Text b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

ModuleSettings parseText(Text text) {
    using namespace settings_names;
    ModuleSettings settings;
    bool seen[kSettingCount] = {};
    enum { Before, Inside } state = Before;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        const Text line = trim(part(text, 0, end));
        text.remove_prefix(end == Text::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close != Text::npos) {
                if (state == Inside) break;  // a later section of the same name is not read
                if (sameName(upToNul(trim(part(line, 1, close - 1))), kSection)) state = Inside;
                continue;
            }
        }
        if (state != Inside || line.front() == ';') continue;
        const std::size_t equals = line.find('=');
        const Text key = upToNul(trim(part(line, 0, equals)));
        Text value;
        if (equals != Text::npos) {
            value = trim(part(line, equals + 1));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = part(value, 1, value.size() - 2);
            value = upToNul(value);
        }
        const std::size_t k = settingIndex(key);
        if (k < kSettingCount && !seen[k]) {
            seen[k] = true;
            readSetting(settings, k, value);
        }
    }
    return settings;
}

}  // namespace

bool isSettingWord(std::string_view value, std::string_view word) { return sameName(value, word); }

std::size_t settingIndex(std::string_view name) {
    std::size_t k = 0;
    while (k < kSettingCount && !sameName(name, kSettingNames[k])) ++k;
    return k;
}

void readSetting(ModuleSettings& settings, std::size_t index, std::string_view value) {
    std::size_t k = 0;
#define SONDREL_SETTING(field, Name, initial, ...) \
    if (index == k++) settings.field = __VA_ARGS__::read(value, initial);
#include "platform/settings_list.h"
#undef SONDREL_SETTING
}

ModuleSettings parseModuleSettings(const unsigned char* bytes, std::size_t size) {
    std::size_t length = 0;
    char* text = settingsTextAsUtf8(bytes, size, length);
    if (!text) return ModuleSettings{};
    const ModuleSettings settings = parseText(Text(text, length));
    std::free(text);
    return settings;
}

std::string_view settingsStem(std::string_view moduleFileName, bool stripLib) {
    Text stem = part(moduleFileName, 0, moduleFileName.rfind('.'));
    if (stripLib && stem.size() > 3 && part(stem, 0, 3) == "lib") stem.remove_prefix(3);
    return stem;
}

ModuleSettings moduleSettingsIn(const char* path) {
    ModuleSettings settings;
    readSettingsFile(path, settings);
    return settings;
}

bool visitSettingsFiles(const char* modulePath, bool (*visit)(const char* path, void* context), void* context) {
#ifdef _WIN32
    const char* separators = "\\/";
    const bool stripLib = false;
#else
    const char* separators = "/";
    const bool stripLib = true;
#endif
    const Text module(modulePath);
    const std::size_t slash = module.find_last_of(separators);
    if (slash == Text::npos) return false;  // no folder known
    const Text folder = part(module, 0, slash + 1);
    const Text stem = settingsStem(part(module, slash + 1), stripLib);
    const Text extension = settings_names::kExtension;
    const Text fallback = settings_names::kDefaultFile;
    const std::size_t room = folder.size() + std::max(stem.size() + extension.size(), fallback.size()) + 1;
    auto* path = static_cast<char*>(std::malloc(room));
    if (!path) return false;
    char* name = path + folder.size();
    std::memcpy(path, folder.data(), folder.size());
    std::memcpy(name, stem.data(), stem.size());
    std::memcpy(name + stem.size(), extension.data(), extension.size());
    name[stem.size() + extension.size()] = '\0';
    bool done = visit(path, context);
    if (!done && Text(name) != fallback) {
        std::memcpy(name, fallback.data(), fallback.size());
        name[fallback.size()] = '\0';
        done = visit(path, context);
    }
    std::free(path);
    return done;
}

ModuleSettings moduleSettingsBeside(const char* modulePath) {
    ModuleSettings settings;
    visitSettingsFiles(
        modulePath,
        [](const char* path, void* into) { return readSettingsFile(path, *static_cast<ModuleSettings*>(into)); },
        &settings);
    return settings;
}
