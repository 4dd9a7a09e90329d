// Sample data generator: one function per kind of data, each writing its files
// below the output folder given on the command line. Every generator is
// deterministic and uses nothing but this project's own code and tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A generator writes its files below out_dir (which ends in "/") and returns
// true on success; on failure it prints one line to standard error.
using MkdataGenerator = bool (*)(const std::string &out_dir);

struct MkdataEntry {
    const char *name;
    MkdataGenerator run;
};

// Writes bytes to out_dir + rel, creating parent folders.
bool mkdata_write_file(const std::string &path, const std::vector<uint8_t> &bytes);
bool mkdata_write_text(const std::string &path, const std::string &text);
// Makes every missing folder of path (not the last component).
bool mkdata_make_parents(const std::string &path);

// ".saf" archives (saf_write.cpp): a text header of "<size> <name>" lines
// ended by "-", then the members back to back.
struct MkdataSafMember {
    std::string name;
    std::vector<uint8_t> data;
};
std::vector<uint8_t> mkdata_saf_build(const std::vector<MkdataSafMember> &members);
bool mkdata_saf_write(const std::string &path, const std::vector<MkdataSafMember> &members);

// gzip files (gzip_write.cpp): deflated data with a header written here.
// Optional header fields: a stored name (FNAME), extra bytes (FEXTRA), a
// comment (FCOMMENT) and the header CRC (FHCRC). mtime 0 keeps output fixed.
struct MkdataGzipOptions {
    std::string name;
    bool extra = false;
    std::vector<uint8_t> extra_bytes;
    std::string comment;
    bool header_crc = false;
    uint32_t mtime = 0;
    int level = 9;
};
std::vector<uint8_t> mkdata_gzip_build(const std::vector<uint8_t> &data,
                                       const MkdataGzipOptions &options = {});
bool mkdata_gzip_write(const std::string &path, const std::vector<uint8_t> &data,
                       const MkdataGzipOptions &options = {});

// The game-data marker archive "zzzz.saf" (gen_marker.cpp): fixed content
// whose digest the game checks at start-up.
std::vector<uint8_t> mkdata_marker_bytes();
bool mkdata_gen_marker(const std::string &out_dir);

// Sample tracks (gen_track.cpp): the flat test track "tracks/flat" with the
// shared track assets, and the motocross track "tracks/quarry".
bool mkdata_gen_track_flat(const std::string &out_dir);
bool mkdata_gen_track_mx(const std::string &out_dir);

// Font images (gen_fonts.cpp): "font.png" (the 94 characters "!" to "~"),
// "numbers.png" and "numbers-condensed.png" (digits), glyphs from DejaVu.
bool mkdata_gen_fonts(const std::string &out_dir);
// Sample VK models below "models/" (gen_models.cpp): rigid, legacy, with
// level-of-detail variants, and skinned with chrome and glow parts.
bool mkdata_gen_models(const std::string &out_dir);
// Heads-up-display and menu images and test textures (gen_images.cpp):
// "tach.png", "shifter.png", "pitboard.png", "title.ppm" and "textures/...".
bool mkdata_gen_images(const std::string &out_dir);

// Bike and rider data (gen_bike.cpp): the ".shp" hulls of the bike table,
// the part models of every stem, wheels, rider models and default skins.
bool mkdata_gen_bike(const std::string &out_dir);
// Engine sounds (gen_sound.cpp): the class default ".braap" files
// "default<class>.braap", the grain tables "sounds/four_stroke.table" and
// "sounds/two_stroke.table" and their raw 16-bit grain samples.
bool mkdata_gen_sound(const std::string &out_dir);
// Sample points series (gen_series.cpp): "series/sample.series" over the
// sample tracks.
bool mkdata_gen_series(const std::string &out_dir);
