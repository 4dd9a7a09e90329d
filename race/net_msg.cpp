// Network messages: the client's messages built byte by byte, the rider
// text written and read, the password proof and the cleaning of peer texts
// before they reach the message lines. No state of its own beyond the
// client's record; main thread only.
#include "race/net.h"

#include <cstdio>
#include <string>

#include "assets/con.h"
#include "assets/ripemd.h"
#include "assets/util.h"
#include "bike/frame.h"
#include "bike/rider.h"
#include "race/net_local.h"
#include "race/race.h"

namespace {

const char *or_empty(const char *s) {
    return s ? s : "";
}

// The text's bytes up to its length or a NUL, whichever comes first.
std::string bounded(const char *text, int32_t length) {
    std::string s;
    for (int32_t i = 0; text && i < length && text[i]; i++)
        s += text[i];
    return s;
}

// A received skin name when it is one of the data's skin images (bounded by
// the data, so a flood of names cannot grow the interned table), else NULL.
const char *known_skin(const std::string &name) {
    if (name.empty() || name.size() > size_t(NET_TEXTURE_MAX))
        return nullptr;
    if (!rider_skin_is_known(name.c_str(), "", nullptr))
        return nullptr;
    return util_intern(name.c_str());
}

void copy_clean(const std::string &s, int32_t max, char *out) {
    net_clean_text(reinterpret_cast<const uint8_t *>(s.data()), static_cast<int32_t>(s.size()), max,
                   out);
}

} // namespace

void net_clean_text(const uint8_t *text, int32_t length, int32_t max, char *out) {
    int32_t n = 0;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        length--;
    for (int32_t i = 0; i < length && n < max; i++) {
        uint8_t ch = text[i];
        if (ch == 0)
            break;
        out[n++] = ch < 0x20 || ch == 0x7f ? '?' : static_cast<char>(ch);
    }
    out[n] = 0;
}

int32_t net_format_rider_info(char *buf, int32_t size) {
    if (!buf || size <= 0)
        return 0;
    RaceSettings s{0, bike_info_table[0]->name, "999", nullptr, nullptr, nullptr, nullptr, nullptr,
                   0};
    if (race_settings_hook)
        race_settings_hook(&s);
    const char *f[7] = {
        or_empty(s.bike),          or_empty(s.rider_texture),  or_empty(s.bike_texture),
        or_empty(s.wheel_texture), or_empty(s.helmet_texture), or_empty(s.number),
        or_empty(s.name)};
    int64_t total = 6;
    for (const char *t : f)
        total += static_cast<int64_t>(std::strlen(t));
    int n;
    if (total < size)
        n = std::snprintf(buf, size_t(size), "%s|%s|%s|%s|%s\n%s\n%s", f[0], f[1], f[2], f[3], f[4],
                          f[5], f[6]);
    else
        n = std::snprintf(buf, size_t(size), "%s\n%s\n%s", f[0], f[5], f[6]);
    if (n < 0)
        return 0;
    return n < size ? n : size - 1;
}

void net_parse_rider_info(int32_t slot, const char *text, int32_t length) {
    if (slot < 0 || slot >= RACE_SLOTS)
        return;
    std::string t = bounded(text, length);
    size_t nl1 = t.find('\n');
    std::string first = t.substr(0, nl1);
    std::string number, name;
    if (nl1 != std::string::npos) {
        size_t nl2 = t.find('\n', nl1 + 1);
        number = t.substr(nl1 + 1, nl2 == std::string::npos ? std::string::npos : nl2 - nl1 - 1);
        if (nl2 != std::string::npos)
            name = t.substr(nl2 + 1, t.find('\n', nl2 + 1) - nl2 - 1);
    }
    std::string field[5];
    int k = 0;
    for (char ch : first) {
        if (ch == '|') {
            if (++k >= 5)
                break;
        } else {
            field[k] += ch;
        }
    }
    NetRiderText &b = net_rider_text[slot];
    copy_clean(field[0], NET_BIKE_MAX, b.bike);
    copy_clean(number, NET_NUMBER_MAX, b.number);
    copy_clean(name, NET_NAME_MAX, b.name);
    NetRider &r = net_riders[slot];
    r.bike = b.bike;
    r.number = b.number;
    r.name = b.name;
    r.rider_texture = known_skin(field[1]);
    r.bike_texture = known_skin(field[2]);
    r.wheel_texture = known_skin(field[3]);
    r.head_texture = known_skin(field[4]);
}

void net_password_proof(const char *password, uint32_t connection_id, uint8_t out[4]) {
    std::memset(out, 0, 4);
    if (!password)
        return;
    Rmd160Context ctx;
    rmd160_init(&ctx);
    rmd160_update(&ctx, password, std::strlen(password));
    uint8_t id[4];
    net_put32(id, connection_id);
    rmd160_update(&ctx, id, sizeof id);
    rmd160_final(&ctx);
    for (int i = 0; i < 4; i++)
        out[i] = ctx.digest[3 - i];
    std::memset(&ctx, 0, sizeof ctx);
}

int net_send(const void *data, int32_t length) {
    if (net_socket == -1)
        return 0;
    if (sock_send(net_socket, data, length, &net_client.server_address) >= 0)
        return 1;
    if (sock_error) {
        char line[160];
        std::snprintf(line, sizeof line, "sendto error (%.100s)", sock_error);
        con_print(line);
    }
    return 0;
}

int net_send_short(NetMessage kind, int with_value, uint32_t value) {
    uint8_t m[NET_SHORT_SIZE];
    m[0] = kind;
    net_put32(m + 1, static_cast<uint32_t>(net_slot));
    net_put32(m + 5, net_client.connection_id);
    net_put32(m + 9, value);
    return net_send(m, with_value ? NET_SHORT_SIZE : NET_DISCONNECT_SIZE);
}

void net_send_client_info() {
    uint8_t m[NET_CLIENT_INFO_HEAD + NET_CLIENT_INFO_TEXT] = {};
    m[0] = NET_MSG_CLIENT_INFO;
    net_put32(m + 1, static_cast<uint32_t>(net_slot));
    net_put32(m + 5, net_client.connection_id);
    net_password_proof(server_password, net_client.connection_id, m + 9);
    int32_t n = net_format_rider_info(reinterpret_cast<char *>(m + NET_CLIENT_INFO_HEAD),
                                      NET_CLIENT_INFO_TEXT);
    net_rider_text_changed = 0;
    net_send(m, NET_CLIENT_INFO_HEAD + n);
}

void net_send_state() {
    Rider *own = net_own_rider();
    if (!own)
        return;
    uint8_t m[NET_STATE_SIZE];
    m[0] = NET_MSG_STATE;
    net_put32(m + 1, static_cast<uint32_t>(net_slot));
    net_put32(m + 5, net_client.connection_id);
    net_put32(m + 9, net_client.race_id);
    net_put32(m + 13, net_client.last_server_time);
    net_put32(m + 17, static_cast<uint32_t>(race_tick));
    frame_encode(own, m + 21);
    net_send(m, NET_STATE_SIZE);
}
