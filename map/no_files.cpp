// No built-in files: what the link probe (app/CMakeLists.txt) has in place
// of the generated ones, whose notices are made from the probe's link.
#include "embedded_files.h"

namespace kelvora {

const EmbeddedFile kEmbeddedFiles[] = {{"", "", nullptr, 0}};
const int kEmbeddedFileCount = 0;

}  // namespace kelvora
