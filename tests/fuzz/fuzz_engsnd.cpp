// libFuzzer target for the engine sound's files: the input up to the first
// NUL byte is a ".braap" file, the rest a SOUNDTABLE whose cells may name the
// one sample file of the private data folder ("@s.raw"); a few grain sets are
// then started on the table as the synthesis would.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/fs.h"
#include "bike/engsnd.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char dir[] = "/tmp/qv_fuzz_engsnd_XXXXXX";
    if (!mkdtemp(dir))
        return 0;
    std::string path = std::string(dir) + "/s.raw";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f) {
        for (int i = 0; i < 1000; i++) {
            int16_t v = static_cast<int16_t>((i * 97) % 20000 - 10000);
            std::fwrite(&v, sizeof v, 1, f);
        }
        std::fclose(f);
    }
    setenv("QV_HOME", dir, 1);
    setenv("XDG_DATA_HOME", dir, 1);
    fs_reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    size_t first = nul ? static_cast<size_t>(nul - data) : size;
    static EngineSound sound;
    Stream *s = fs_open_memory(data, first, 0);
    if (s) {
        sound.params = *engsnd_builtin(nullptr);
        engsnd_read_braap(s, &sound.params);
        fs_fclose(s);
    }
    size_t rest = nul ? size - first - 1 : 0;
    Stream *t = fs_open_memory(nul ? nul + 1 : data, rest, 0);
    SoundTable *table = t ? engsnd_read_table(t, "@fuzz.table") : nullptr;
    fs_fclose(t);
    if (table) {
        sound.params.sound_table = table;
        const float rpms[] = {-5000.0f, 0.0f, 900.0f, 6000.0f, 3.0e38f};
        for (float rpm : rpms) {
            engsnd_start_grains(&sound, rpm, rpm > 1000.0f ? 1.0f : 0.3f);
            for (const EngineGrain &g : sound.grain) {
                uint32_t i = g.phase >> ENGSND_PHASE_BITS;
                if (g.samples && i < uint32_t(g.sample_count))
                    (void)g.samples[i];
            }
        }
        sound.params.sound_table = nullptr;
        engsnd_free_table(table);
    }
    engsnd_free_tables();
    return 0;
}
