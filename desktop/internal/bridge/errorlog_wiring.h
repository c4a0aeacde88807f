// The App's Errors page log: opened once in the home folder when the App is
// built, on the App's clock, so that entries and their expiry follow the
// same time as everything else the App shows.
//
//   errorLog_ = openErrorLog(host_);    // in the constructor
//   errorLog_.Flush();                  // after each push (flushErrorLog)
//   errorLog_.FinalFlush();             // in Close, after every task ended
//
// Thread-safety: a pure function; the Log it gives is safe from any thread.
#ifndef DESKTOP_INTERNAL_BRIDGE_ERRORLOG_WIRING_H_
#define DESKTOP_INTERNAL_BRIDGE_ERRORLOG_WIRING_H_

#include "desktop/internal/bridge/errorlog/log.h"
#include "desktop/internal/bridge/host.h"

namespace qm::bridge {

// The log of desktop-errors.json in qm::Home(). A file that cannot be read
// is logged and the log starts empty.
errorlog::Log openErrorLog(const Host& host);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_ERRORLOG_WIRING_H_
