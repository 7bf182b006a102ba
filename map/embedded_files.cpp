// Looking up the built-in files of the browser map by target.
#include "embedded_files.h"

#include <cstring>

namespace kelvora {

// A dozen entries: a straight search costs less than anything cleverer.
const EmbeddedFile* FindEmbeddedFile(const char* target) {
    for (int i = 0; i < kEmbeddedFileCount; ++i) {
        if (std::strcmp(kEmbeddedFiles[i].target, target) == 0) return &kEmbeddedFiles[i];
    }
    return nullptr;
}

}  // namespace kelvora
