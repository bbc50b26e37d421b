#include "internal/config/config.h"

namespace lumor::config {

void Init() {}

}  // namespace lumor::config
