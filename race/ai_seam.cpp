// Stand-ins for the parts of the robot driver that are not written yet:
// personalities by name, no per-tick decisions (robots keep their controls),
// the line position from the point index, no line bookkeeping at the gates
// except the finished robot's slow-down. Each goes when the driver defines it.
#include "race/ai.h"

#include <cstring>

#include "bike/rider.h"
#include "kobl/kobl.h"

namespace {

const char *const personality_names[AI_PERSONALITIES] = {"empty", "wren", "falcon", "kite",
                                                         "tester"};

}  // namespace

void ai_set_personality(Rider *r, const char *name) {
    for (int i = 1; i < AI_PERSONALITIES; i++)
        if (name && std::strcmp(name, personality_names[i]) == 0) {
            r->personality = i;
            return;
        }
    kobl_log("auto pilot personality '%s' not found\n", name ? name : "");
    r->personality = 1;
}

void ai_update(Rider *) {}

float ai_line_position(const Rider *r) { return static_cast<float>(r->line_point_index); }

void ai_gate_record_path(Rider *) {}
void ai_gate_crash(Rider *) {}
void ai_gate_switch_point(Rider *, int32_t, int32_t) {}

void ai_gate_finished(Rider *r) {
    int32_t N = r->line_points.count;
    int32_t K = static_cast<int32_t>(ai_line_position(r));
    if (K < 0 || K >= N)
        return;
    LinePoint *pts = static_cast<LinePoint *>(r->line_points.data);
    for (int32_t j = K; j < N; j++)
        pts[j].speed *= static_cast<float>(N - j) / static_cast<float>(N - K) * 0.75f + 0.25f;
}
