#include "internal/artifacts/artifacts.h"

namespace lumor::artifacts {

void Init() {}

}  // namespace lumor::artifacts
