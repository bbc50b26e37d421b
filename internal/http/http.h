// The http component's start-up.
#ifndef LUMOR_INTERNAL_HTTP_HTTP_H_
#define LUMOR_INTERNAL_HTTP_HTTP_H_

namespace lumor::http {

// Takes the component logger (the default logger with "service" = "http").
void Init();

}  // namespace lumor::http

#endif  // LUMOR_INTERNAL_HTTP_HTTP_H_
