// POV-Ray export of the loaded track: "track.pov" in the home folder's copy
// of the track folder declares the statue meshes, the statues, the billboards
// (as calls of macros named after their textures) and the ground as a height
// field of "terrain.png". Main thread only; no state of its own.
#pragma once

#include <string>

struct Stream;

// File written into the track folder.
constexpr const char *POV_FILE_NAME = "track.pov";
// Height image the ground declaration reads (written by the terrain save).
constexpr const char *POV_TERRAIN_IMAGE = "terrain.png";

// Writes the loaded track as POV_FILE_NAME through a whole-file rewrite.
// 1 when written; 0 with "Can't open 'track.pov'" on the message lines when
// no track of the track list is loaded, its folder name holds a control
// character, or the file can't be created or written.
int pov_export_track();
// Writes a file name as a POV-Ray identifier (pov_ident).
void pov_write_ident(Stream *s, const char *name);
// The identifier of a file name: one leading "@" skipped, from the last "/"
// (included) on, up to the last "." after it; "_" first when it starts with
// a digit; every character but ASCII letters and digits becomes "_".
std::string pov_ident(const char *name);
// 1 when word is a reserved word of POV-Ray 3.7.
int pov_is_reserved(const char *word);
// 1 when a texture name (after one leading "@") is not empty and made of
// safe path characters only: ASCII letters, digits, "_", "-", "." and "/".
int pov_texture_name_ok(const char *name);
