// Random bytes from the system's source on Windows: BCryptGenRandom with the
// system's preferred generator.
#include "platform.h"

#include <bcrypt.h>

namespace kelvora {

bool SystemRandom(void* out, size_t length) {
    auto* p = static_cast<unsigned char*>(out);
    while (length > 0) {
        ULONG piece = length > 0x10000 ? 0x10000 : static_cast<ULONG>(length);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        p += piece;
        length -= piece;
    }
    return true;
}

}  // namespace kelvora
