// A thread that waits until the process ends, with a 256 KiB stack, as the
// self-test's print task and sampler do: the floors start two of them.
#pragma once

#include <pthread.h>

namespace bench {

inline void* WaitForever(void*) {
  static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  static pthread_cond_t never = PTHREAD_COND_INITIALIZER;
  pthread_mutex_lock(&mu);
  for (;;) pthread_cond_wait(&never, &mu);
  return nullptr;
}

inline bool StartIdleThread() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 256 << 10);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  const bool ok = pthread_create(&t, &attr, WaitForever, nullptr) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

}  // namespace bench
