// Key names: the names players type into the configuration turned into event
// codes and back, the aliases, and the interned name texts, all kept for the
// run. System key names come from SDL's keyboard layout once video is up.
#include "kobl/kobl_local.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <utility>

struct KeyName {
    int32_t scan;
    const char *name;
};

struct SpecialName {
    int32_t code;
    const char *name;
};

static const SpecialName SPECIAL_NAMES[] = {
    {KOBL_EVENT_CLOSE, "Close"},
    {KOBL_MOUSE_LEFT, "Mouse Left"},
    {KOBL_MOUSE_MIDDLE, "Mouse Middle"},
    {KOBL_MOUSE_RIGHT, "Mouse Right"},
};

// The fixed key table (PC set-1 scan codes, 0x100 for extended keys).
static const KeyName KEY_TABLE[] = {
    {0x01, "Esc"},        {0x0B, "0"},           {0x02, "1"},         {0x03, "2"},
    {0x04, "3"},          {0x05, "4"},           {0x06, "5"},         {0x07, "6"},
    {0x08, "7"},          {0x09, "8"},           {0x0A, "9"},         {0x1E, "A"},
    {0x30, "B"},          {0x2E, "C"},           {0x20, "D"},         {0x12, "E"},
    {0x21, "F"},          {0x22, "G"},           {0x23, "H"},         {0x17, "I"},
    {0x24, "J"},          {0x25, "K"},           {0x26, "L"},         {0x32, "M"},
    {0x31, "N"},          {0x18, "O"},           {0x19, "P"},         {0x10, "Q"},
    {0x13, "R"},          {0x1F, "S"},           {0x14, "T"},         {0x16, "U"},
    {0x2F, "V"},          {0x11, "W"},           {0x2D, "X"},         {0x15, "Y"},
    {0x2C, "Z"},          {0x0C, "-"},           {0x0D, "="},         {0x1A, "["},
    {0x1B, "]"},          {0x27, ";"},           {0x28, "'"},         {0x29, "`"},
    {0x2B, "\\"},         {0x33, ","},           {0x34, "."},         {0x35, "/"},
    {0x0E, "Backspace"},  {0x0F, "Tab"},         {0x1C, "Enter"},     {0x1D, "Left Ctrl"},
    {0x2A, "Left Shift"}, {0x36, "Right Shift"}, {0x39, "Space"},     {0x39, " "},
    {0x3A, "Caps Lock"},  {0x11D, "Right Ctrl"}, {0x152, "Insert"},   {0x153, "Delete"},
    {0x147, "Home"},      {0x14F, "End"},        {0x149, "Page Up"},  {0x151, "Page Down"},
    {0x148, "Up"},        {0x150, "Down"},       {0x14B, "Left"},     {0x14D, "Right"},
    {0x3B, "F1"},         {0x3C, "F2"},          {0x3D, "F3"},        {0x3E, "F4"},
    {0x3F, "F5"},         {0x40, "F6"},          {0x41, "F7"},        {0x42, "F8"},
    {0x43, "F9"},         {0x44, "F10"},         {0x57, "F11"},       {0x58, "F12"},
    {0x45, "Pause"},      {0x145, "Num Lock"},   {0x135, "Keypad /"}, {0x37, "Keypad *"},
    {0x4A, "Keypad -"},   {0x47, "Keypad 7"},    {0x48, "Keypad 8"},  {0x49, "Keypad 9"},
    {0x4E, "Keypad +"},   {0x4B, "Keypad 4"},    {0x4C, "Keypad 5"},  {0x4D, "Keypad 6"},
    {0x4F, "Keypad 1"},   {0x50, "Keypad 2"},    {0x51, "Keypad 3"},  {0x11C, "Keypad Enter"},
    {0x52, "Keypad 0"},   {0x53, "Keypad ."},
};

// system_names is indexed by scan code and may be rebuilt, so its texts are not handed out
// directly; interned holds the copies that callers can keep.
static struct {
    std::set<std::string> interned;
    std::vector<std::pair<std::string, std::string>> aliases;
    bool cursor_aliases_added;
    // System key names; built_with_video tells whether the layout was known.
    bool names_built;
    bool names_built_with_video;
    std::string system_names[KOBL_KEY_SCANCODES];
} keys;

static void build_system_names();
static bool match_key(const char *name, bool loose, int32_t *code);
static bool match_device_button(KoblWindow *window, const char *name, int32_t *code);
static bool parse_hex_code(const char *name, int32_t *code);

// After one alias step the name is tried exactly, loosely, as a hex code and as a device button,
// and the first hit wins. An exact match anywhere thus beats a loose one; "left_ctrl" fails the
// exact pass and finds "Left Ctrl" in the loose one. On failure *code is untouched.
int kobl_in_bind_key(KoblWindow *window, int32_t *code, const char *name) {
    if (!name)
        return 0;
    name = kobl_in_alias_target(name);
    build_system_names();
    int32_t found = 0;
    if (match_key(name, false, &found) || match_key(name, true, &found) ||
        parse_hex_code(name, &found) || match_device_button(window, name, &found)) {
        *code = found;
        return 1;
    }
    return 0;
}

const char *kobl_in_key_name(KoblWindow *window, int32_t code) {
    for (const SpecialName &s : SPECIAL_NAMES)
        if (s.code == code)
            return kobl_intern(s.name);
    char text[1100];
    // Outside the keyboard range the upper 16 bits select the device and the low byte the button:
    // 0x37CB0002 looks up id 0x37CB0000 and names button 2. A plain character has zero upper bits
    // and yields null.
    if (code < KOBL_KEY_BASE || code >= KOBL_KEY_BASE + KOBL_KEY_SCANCODES) {
        KoblInputDevice *device = kobl_dev_find_id(window, uint32_t(code) & 0xFFFF0000u);
        if (!device || device->id == 0)
            return nullptr;
        snprintf(text, sizeof text, "%.1000s button %d", device->name.c_str(), int(code & 0xFF));
        return kobl_intern(text);
    }
    int32_t scan = code - KOBL_KEY_BASE;
    build_system_names();
    if (!keys.system_names[scan].empty())
        return kobl_intern(keys.system_names[scan].c_str());
    // Reached for keys without a system name. The first entry with the scan code wins, so 0x39
    // gives "Space" rather than " ".
    for (const KeyName &k : KEY_TABLE)
        if (k.scan == scan)
            return kobl_intern(k.name);
    // parse_hex_code reads this spelling back, so a key without a name can still be bound by the
    // text returned here.
    snprintf(text, sizeof text, "0x%x", unsigned(scan));
    return kobl_intern(text);
}

// The first alias of a name stays and a later one is refused. The target is not checked, so it may
// name a device that does not exist yet.
int kobl_in_add_alias(const char *alias, const char *target) {
    if (!alias || !target)
        return 0;
    for (const auto &a : keys.aliases) {
        if (a.first == alias) {
            kobl_log("Second alias for '%s' ('%s') ignored\n", alias, target);
            return 0;
        }
    }
    try {
        keys.aliases.emplace_back(alias, target);
    } catch (const std::bad_alloc &) {
        kobl_log("Can't alias %s to %s -- out of memory\n", alias, target);
        return 0;
    }
    return 1;
}

// Relaxes case and the kind of blank but not the length: "Page_Up" equals "page up", while two
// blanks do not match one. Letters beyond ASCII are compared byte for byte. Both texts must be
// non-null.
int kobl_in_loose_equal(const char *a, const char *b) {
    auto fold = [](unsigned char c) -> unsigned char {
        if (c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            return ' ';
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    };
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    for (; *p && *q; p++, q++)
        if (fold(*p) != fold(*q))
            return 0;
    return *p == 0 && *q == 0;
}

// A std::set leaves its elements in place as it grows, so the pointer stays good for the run, and
// equal texts share one pointer. Callers must expect null when memory runs out.
const char *kobl_intern(const char *text) {
    if (!text)
        return nullptr;
    try {
        return keys.interned.emplace(text).first->c_str();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void kobl_in_default_cursor_aliases() {
    if (keys.cursor_aliases_added)
        return;
    keys.cursor_aliases_added = true;
    kobl_in_add_alias("cursor-left", "Mouse Left");
    kobl_in_add_alias("cursor-middle", "Mouse Middle");
    kobl_in_add_alias("cursor-right", "Mouse Right");
}

// An alias whose target is itself an alias is not followed further. The result may point into the
// alias list, whose texts can move when it grows, so use it before the next kobl_in_add_alias.
const char *kobl_in_alias_target(const char *name) {
    for (const auto &a : keys.aliases)
        if (a.first == name)
            return a.second.c_str();
    return name;
}

// The names the keyboard layout gives each key; keys without one keep the
// empty text. Rebuilt once SDL video is up, since the layout needs it.
static void build_system_names() {
    bool video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    // Names built before video was up are replaced once it is; names built with video are kept
    // from then on.
    if (keys.names_built && (keys.names_built_with_video || !video))
        return;
    for (int32_t scan = 0; scan < KOBL_KEY_SCANCODES; scan++) {
        keys.system_names[scan].clear();
        int sc = kobl_key_to_sdl_scancode(KOBL_KEY_BASE + scan);
        if (sc == SDL_SCANCODE_UNKNOWN)
            continue;
        const char *name = "";
        if (video)
            name = SDL_GetKeyName(SDL_GetKeyFromScancode(SDL_Scancode(sc)));
        // SDL's scancode name needs no layout, so it serves before video is up and for keys whose
        // layout name is empty. The text is copied because SDL may reuse the buffer behind
        // SDL_GetKeyName.
        if (!name || !name[0])
            name = SDL_GetScancodeName(SDL_Scancode(sc));
        keys.system_names[scan] = name ? name : "";
    }
    keys.names_built = true;
    keys.names_built_with_video = video;
}

static bool match_key(const char *name, bool loose, int32_t *code) {
    auto same = [&](const char *candidate) {
        return loose ? kobl_in_loose_equal(name, candidate) != 0 : strcmp(name, candidate) == 0;
    };
    for (const SpecialName &s : SPECIAL_NAMES) {
        if (same(s.name)) {
            *code = s.code;
            return true;
        }
    }
    // Layout names go before the fixed table: on an AZERTY keyboard "A" means the key that types
    // A, not the table's 0x1E. The table still catches short names such as "Esc", which SDL calls
    // "Escape".
    for (int32_t scan = 0; scan < KOBL_KEY_SCANCODES; scan++) {
        const std::string &sys = keys.system_names[scan];
        if (!sys.empty() && same(sys.c_str())) {
            *code = KOBL_KEY_BASE + scan;
            return true;
        }
    }
    for (const KeyName &k : KEY_TABLE) {
        if (same(k.name)) {
            *code = KOBL_KEY_BASE + k.scan;
            return true;
        }
    }
    return false;
}

// %n stores how many characters were read, so the test for the closing zero refuses trailing text:
// "0x1e" gives KOBL_KEY_BASE + 30, while "0x1e+" is no match.
static bool parse_hex_code(const char *name, int32_t *code) {
    unsigned value = 0;
    int used = 0;
    if (sscanf(name, "0x%x%n", &value, &used) != 1 || name[used] != 0)
        return false;
    if (value >= unsigned(KOBL_KEY_SCANCODES))
        return false;
    *code = KOBL_KEY_BASE + int32_t(value);
    return true;
}

// Reads both the alias form "Joystick1.key[2]" and the form "Joystick1 button 2" that
// kobl_in_key_name writes.
static bool match_device_button(KoblWindow *window, const char *name, int32_t *code) {
    if (!window)
        return false;
    char device_name[KOBL_DEVICE_NAME_MAX + 1];
    int n = -1;
    if (sscanf(name, "%63[^.].key[%d]", device_name, &n) != 2 &&
        sscanf(name, "%63s button %d", device_name, &n) != 2)
        return false;
    if (n < 0 || n >= KOBL_DEVICE_BUTTONS_MAX)
        return false;
    KoblInputDevice *device = kobl_dev_find(window, device_name);
    if (!device || n >= device->key_count)
        return false;
    // Binding one button switches events on for the whole device: device_button then reports
    // changes of its other buttons as well.
    device->keys_active = device->ops->activate_keys(device);
    *code = int32_t(device->id) + n;
    return true;
}
