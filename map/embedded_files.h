// The files of the browser map that are built into the program: the page, its
// scripts and styles, Leaflet, topojson-client and the world-atlas basemap, as
// byte arrays generated at build time (map/embed_files.py), so the program
// needs no file beside it and the page no server but this one.
#pragma once

#include <cstddef>

namespace kelvora {

struct EmbeddedFile {
    const char* target;         // the request target it is served at, "/map.js"
    const char* contentType;    // its media type, with the charset for text
    const unsigned char* data;  // its bytes, for the life of the process
    size_t length;              // bytes in `data`
};

extern const EmbeddedFile kEmbeddedFiles[];  // generated
extern const int kEmbeddedFileCount;         // entries in kEmbeddedFiles

// The file served at `target` (a terminated text compared whole, case and
// all, as paths are), or null when none is.
const EmbeddedFile* FindEmbeddedFile(const char* target);

}  // namespace kelvora
