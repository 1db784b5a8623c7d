// The trace: one JSON line per event, the oracle for what the members' programs cannot see.
#include "medium.h"

namespace medium {

void Medium::trace(Time t, const Member *m, const char *event, const std::string &fields) {
  if (!trace_) return;
  if (m)
    std::fprintf(trace_, "{\"t_us\":%llu,\"dev\":\"%#010x\",\"ev\":\"%s\"%s}\n", (unsigned long long)(t / kUs), m->id,
                 event, fields.c_str());
  else
    std::fprintf(trace_, "{\"t_us\":%llu,\"dev\":null,\"ev\":\"%s\"%s}\n", (unsigned long long)(t / kUs), event,
                 fields.c_str());
  std::fflush(trace_);
}

} // namespace medium
