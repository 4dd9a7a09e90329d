// Frame-step rules of the main loop: how much game time one pass simulates,
// when it sleeps first, the online drift correction and the frame-time
// histogram. Pure functions of their arguments; no state.
#include "frontend/main.h"

#include <algorithm>
#include <cmath>

#include "race/race.h"

MainFrameStep main_frame_step(double dt, double lock_fps, bool warp, bool online) {
    MainFrameStep r{0.0, 0.0};
    if (!online && lock_fps > 0.0) {
        double period = 1.0 / lock_fps;
        if (dt < period)
            r.sleep = period - std::max(dt, 0.0);
        r.step = period;
        return r;
    }
    if (!online && warp) {
        r.step = MAIN_WARP_TICKS * RACE_TICK;
        return r;
    }
    if (dt < RACE_TICK) {
        r.sleep = RACE_TICK - std::max(dt, 0.0);
        r.step = -1.0;
        return r;
    }
    r.step = std::min(dt, MAIN_STEP_CAP);
    return r;
}

double main_drift_factor(double d, bool before_drop) {
    if (d >= 0.0) {
        if (before_drop)
            return 1.0 + 3.0 * std::clamp(d, 0.0, 1.0);
        return 1.0 + 0.125 * std::clamp(8.0 * d, 0.0, 1.0);
    }
    return 0.5 + 0.5 * std::clamp(d + 1.0, 0.0, 1.0);
}

int32_t main_histogram_bucket(double dt) {
    for (int32_t i = 0; i < MAIN_HISTOGRAM_BUCKETS - 1; i++) {
        if (dt < static_cast<double>(1 << i) * RACE_TICK)
            return i;
    }
    return MAIN_HISTOGRAM_BUCKETS - 1;
}

int64_t main_tick_horizon_usec(int64_t now_usec, double play_clock, double tick_clock) {
    double behind = play_clock - tick_clock;
    return now_usec - static_cast<int64_t>(std::llround(behind * 1e6));
}
