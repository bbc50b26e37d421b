// The settings component's start-up and the process-wide registry.
#include "internal/settings/settings.h"

#include <string>

#include "internal/settings/fatal.h"
#include "internal/settings/registry.h"
#include "pkg/base/env.h"

namespace lumor::settings {
namespace {

// Set once by Init on the start-up thread, before any other thread reads
// it; read-only afterwards.
const Settings* g_settings = nullptr;

}  // namespace

void Init() {
  // The distribution-name sets are constant data (platform.cc); the hooks
  // and the system-information reader are those of this build, over "/".
  Options options;
  options.root = base::Root("/");
  options.hooks = DefaultHooks(options.root);
  options.env = base::LookupEnv;
  auto* s = new Settings(std::move(options));  // lives for the whole process
  base::Status st = s->LoadSettings();
  g_settings = s;
  if (!st) FatalStartup(st.error().message());
}

std::string Get(SettingName name) {
  return g_settings == nullptr ? std::string() : g_settings->Get(name);
}

std::string DataDir() { return Get(SettingName::DirData); }

}  // namespace lumor::settings
