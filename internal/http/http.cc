#include "internal/http/http.h"

namespace lumor::http {

void Init() {}

}  // namespace lumor::http
