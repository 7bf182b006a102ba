// Placeholder until the parser lands.
#include "http_connection.h"

namespace kelvora {

int32_t HttpConnection::ParseRequest(char*, int32_t) { return -1; }

}  // namespace kelvora
