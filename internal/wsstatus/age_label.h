// A duration as one short word of its largest unit: "45s", "2m", "3h", "4d".
//
// Used for ages ("created 3h ago"), idle times and the time left to a
// deadline. The caller measures the duration against its own clock:
//
//   std::string age = qm::wsstatus::WorkstationAgeLabel(now - created);
//
// Thread-safety: pure function; call from any thread.
#ifndef INTERNAL_WSSTATUS_AGE_LABEL_H_
#define INTERNAL_WSSTATUS_AGE_LABEL_H_

#include <chrono>
#include <string>

namespace qm::wsstatus {

// Seconds below a minute, minutes below an hour, hours below a day, else
// days, each rounded to the nearest whole number (halves away from zero)
// from the rounded count of the unit below: 89s is "1m", 90s "2m", 23.5h
// "1d". A negative duration is "0s".
std::string WorkstationAgeLabel(std::chrono::nanoseconds d);

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_AGE_LABEL_H_
