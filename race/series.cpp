// Points series: reading the ".series" files of the game data and their
// standings files, the round positions, and recording an event's finishing
// order into the standings. Owns series_list for the whole run; depends on
// the track list, the classification and the stream layer.
#include "race/series.h"

#include <cstring>
#include <string>

#include "assets/fs.h"
#include "assets/util.h"
#include "bike/rider.h"
#include "kobl/kobl.h"
#include "race/laptime.h"
#include "race/race.h"
#include "race/results.h"
#include "track/track.h"

std::vector<Series> series_list;
// An index into series_list, or -1 when no series is being raced.
int32_t series_current = -1;
// The event being raced. Its result is recorded only if it equals the series' events_done.
int32_t series_current_event = -1;
int32_t series_verbosity = 0;

namespace {

constexpr const char *SERIES_EXTENSION = ".series";
constexpr const char *STANDINGS_SUFFIX = "_standings";
constexpr int32_t ROBOT_NUMBER_MAX = 999999;

// A string in double quotes of up to SERIES_WORD_MAX characters, else one
// word of up to that many characters.
bool read_text(Stream *s, std::string *out) {
    out->clear();
    int c;
    while ((c = fs_peekc(s)) == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
           c == '\v')
        fs_getc(s);
    if (c == '"') {
        fs_getc(s);
        // Characters beyond the limit are read but dropped, so that the stream still ends up
        // behind the closing quote and the next field is read from the right place.
        while ((c = fs_getc(s)) != -1 && c != '"')
            if (out->size() < static_cast<size_t>(SERIES_WORD_MAX))
                out->push_back(static_cast<char>(c));
        // A text that runs into the end of the file without its closing quote is refused.
        return c == '"';
    }
    char word[SERIES_WORD_MAX + 1];
    // The width leaves room for the closing zero and must not exceed SERIES_WORD_MAX, so the two
    // have to be changed together.
    if (fs_scanf(s, "%1023s", word) != 1)
        return false;
    *out = word;
    return true;
}

bool read_int(Stream *s, int32_t *out) {
    return fs_scanf(s, " %d", out) == 1;
}

int32_t skill_of(const char *word) {
    if (std::strcmp(word, "Novice") == 0)
        return 0;
    if (std::strcmp(word, "Amateur") == 0)
        return 1;
    // Any other word, misspelt ones included, lands here rather than failing the file.
    return 2;
}

bool read_event(Stream *s, SeriesEvent *e) {
    std::string name, track;
    if (!read_text(s, &name) || !read_text(s, &track))
        return false;
    // A track that isn't in the track list fails the event, and with it the whole series in
    // series_read.
    int32_t t = track_list_find(track.c_str());
    if (t < 0)
        return false;
    *e = SeriesEvent{};
    e->name = util_intern(name.c_str());
    e->track = t;
    if (!read_int(s, &e->minutes) || !read_int(s, &e->laps))
        return false;
    for (int k = 0; k < SERIES_POINTS_READ; k++)
        if (!read_int(s, &e->moto_points[k]))
            return false;
    for (int k = 0; k < SERIES_POINTS_READ; k++)
        if (!read_int(s, &e->round_points[k]))
            return false;
    return true;
}

bool ends_with(const char *s, const char *suffix) {
    size_t n = std::strlen(s), m = std::strlen(suffix);
    // The length test must come first; otherwise a name shorter than the suffix would be compared
    // from before its start.
    return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

// Writes one line per completed event with the places counted from 1: positions 0, 2, 1 become "1
// 3 2". series_read_standings takes the 1 off again.
void write_standings(const Series &se) {
    Stream *s = fs_fopen_replace(se.standings_path);
    if (!s)
        return;
    for (int32_t e = 0; e < se.events_done && e < se.event_count; e++) {
        // Runs to rider_count inclusive: the robots fill the entries below it and the local rider
        // has the last one.
        for (int32_t i = 0; i <= se.rider_count; i++)
            fs_printf(s, "%d ", se.events[e].positions[i] + 1);
        fs_puts(s, "\n");
    }
    fs_fcommit(s);
}

} // namespace

// Reads title, rider count, skill word, robot numbers, event count and events, in that order. All
// of it goes into a local series that is moved out at the end, so a file that fails halfway leaves
// *out untouched.
int series_read(Stream *s, Series *out) {
    std::string title;
    if (!read_text(s, &title))
        return 0;
    int32_t n = 0;
    char skill[SERIES_WORD_MAX + 1];
    if (fs_scanf(s, " %d %1023s", &n, skill) != 2)
        return 0;
    // The count covers the robots; the local rider needs one more place. The sum is made in 64
    // bits so that the largest int32_t can't overflow.
    if (n < 0 || int64_t(n) + 1 > SERIES_MAX_RIDERS)
        return 0;
    Series se{};
    se.title = util_intern(title.c_str());
    se.rider_count = n;
    se.skill = skill_of(skill);
    for (int32_t i = 0; i < n; i++)
        if (!read_int(s, &se.robot_numbers[i]) || se.robot_numbers[i] < 0 ||
            se.robot_numbers[i] > ROBOT_NUMBER_MAX)
            return 0;
    int32_t e = 0;
    if (!read_int(s, &e) || e < 1 || e > SERIES_MAX_EVENTS)
        return 0;
    se.event_count = e;
    se.events.resize(static_cast<size_t>(e));
    for (int32_t k = 0; k < e; k++)
        if (!read_event(s, &se.events[k]))
            return 0;
    *out = std::move(se);
    return 1;
}

// A null stream means no standings yet, and the series starts at its first event. Reading stops at
// the first number that is missing or out of range.
void series_read_standings(Stream *s, Series *se) {
    se->events_done = 0;
    if (!s)
        return;
    const int32_t riders = se->rider_count + 1;
    for (int32_t e = 0; e < se->event_count; e++) {
        // Places are collected here and copied once the line is complete, so a broken line is
        // dropped whole and the events before it still count.
        int32_t pos[SERIES_MAX_RIDERS];
        for (int32_t i = 0; i < riders; i++) {
            int32_t v = 0;
            if (!read_int(s, &v) || v < 1 || v > riders)
                return;
            pos[i] = v - 1;
        }
        std::memcpy(se->events[e].positions, pos, sizeof(int32_t) * riders);
        se->events_done = e + 1;
    }
}

// Adds up moto points event by event. An event whose first round_points entry is not 0 closes a
// round: riders are placed by their points since the last one.
void series_compute_rounds(Series *se) {
    const int32_t riders = se->rider_count + 1;
    int64_t totals[SERIES_MAX_RIDERS] = {};
    for (int32_t e = 0; e < se->events_done && e < se->event_count; e++) {
        SeriesEvent &ev = se->events[e];
        for (int32_t i = 0; i < riders; i++) {
            int32_t p = ev.positions[i];
            // A place outside the points table scores nothing.
            totals[i] += p >= 0 && p < SERIES_MAX_RIDERS ? ev.moto_points[p] : 0;
        }
        if (ev.round_points[0] == 0)
            continue;
        for (int32_t place = 0; place < riders; place++) {
            int32_t best = -1;
            for (int32_t i = 0; i < riders; i++) {
                if (totals[i] <= SERIES_ROUND_SPENT)
                    continue;
                // On equal totals the better place in the closing event wins: with 25 + 20 against
                // 20 + 25, the rider who took the 25 in the second event is ahead.
                if (best < 0 || totals[i] > totals[best] ||
                    (totals[i] == totals[best] && ev.positions[i] < ev.positions[best]))
                    best = i;
            }
            if (best < 0)
                break;
            ev.round_positions[best] = place;
            // Marks the rider as placed, so the search for the next place passes over it. Placed
            // riders all leave the round with this same total, which keeps the next round's
            // comparison fair.
            totals[best] = SERIES_ROUND_SPENT;
        }
    }
}

int series_load_all() {
    series_list.clear();
    for (const char *const *l = fs_list(); l && *l; l++) {
        if (!ends_with(*l, SERIES_EXTENSION))
            continue;
        std::string path = std::string("@") + *l;
        Stream *s = fs_fopen(path.c_str(), "rb");
        if (!s)
            continue;
        Series se{};
        int ok = series_read(s, &se);
        fs_fclose(s);
        // A file that can't be read is left out without stopping the others.
        if (!ok)
            continue;
        if (series_verbosity > 0) {
            kobl_log("series %s (%s)\n", *l, se.title);
            for (const SeriesEvent &e : se.events)
                kobl_log("  event %s (%s)\n", track_folders[e.track], e.name);
        }
        // The suffix follows the full file name: "@a.series" has its standings in
        // "@a.series_standings".
        se.standings_path = util_intern((path + STANDINGS_SUFFIX).c_str());
        Stream *st = fs_fopen(se.standings_path, "rb");
        series_read_standings(st, &se);
        fs_fclose(st);
        // Has to follow the standings, since it works on the events they mark as done.
        series_compute_rounds(&se);
        series_list.push_back(std::move(se));
    }
    // The list was rebuilt, so an old index could point at a different series.
    series_current = -1;
    return 1;
}

void series_record_event_results() {
    if (series_current < 0)
        return;
    if (series_current >= static_cast<int32_t>(series_list.size())) {
        series_current = series_current_event = -1;
        return;
    }
    Series &se = series_list[static_cast<size_t>(series_current)];
    // The result counts only for the next open event of the series. Otherwise the selection is
    // dropped and the standings stay as they are.
    if (se.events_done != series_current_event || se.events_done >= se.event_count) {
        series_current = series_current_event = -1;
        return;
    }
    SeriesEvent &ev = se.events[static_cast<size_t>(se.events_done)];
    const int32_t n = se.rider_count;
    bool taken[SERIES_MAX_RIDERS] = {};
    // Riders not found in the race keep this value, the last place: with 3 robots and the local
    // rider, the places are 0 to 3 and an absentee gets 3.
    for (int32_t i = 0; i <= n; i++)
        ev.positions[i] = n;
    // The next free place. It advances only for riders matched to the series, so others in the
    // race take no place away from them.
    int32_t r = 0;
    const ClassEntry *list = results_final ? final_classification : classification;
    for (int32_t k = 0; k < classification_count; k++) {
        int32_t slot = list[k].slot;
        Rider *rider = rider_slots[slot];
        if (!rider)
            continue;
        // Before the results are final, the local rider must have finished without a cutting
        // penalty to be placed; otherwise the last place set above remains.
        if (rider_control[slot] == RIDER_LOCAL &&
            (results_final || (laptime_check_finished(rider) && results_cut_penalty(rider) == 0)))
            ev.positions[n] = r++;
        const char *plate = rider_get_number_text(rider);
        for (int32_t i = 0; i < n; i++) {
            // Robots are recognised by the text of their number plate. An entry is used once, so
            // if a number is listed twice, the second rider with it gets the second entry.
            if (taken[i] || std::to_string(se.robot_numbers[i]) != plate)
                continue;
            taken[i] = true;
            ev.positions[i] = r++;
            break;
        }
    }
    // Raised before the two calls that follow, because both look only at events below this count.
    se.events_done += 1;
    series_compute_rounds(&se);
    series_current = series_current_event = -1;
    write_standings(se);
}
