/*
 * Lets several connections be read side by side while one ticket is spent at most once. Each
 * reader passes through started, may try spend, and finishes with ended, all under one mutex. A
 * settling thread waits for a winner or for no readers, closes the remaining connections, then
 * waits until every reader has ended.
 */
#include "desktop/internal/bridge/terminal_admissions.h"

#include <algorithm>
#include <utility>

namespace qm::bridge {

void terminalAdmissions::started(const std::shared_ptr<base::Socket>& conn) {
  std::shared_ptr<base::Socket> dropped;
  {
    std::lock_guard lock(mu_);
    ++reading_;
    conns_.push_back(conn);
    // With a limit of 2, a third connection pushes out the oldest.
    if (conns_.size() > limit_) {
      dropped = conns_.front();
      conns_.erase(conns_.begin());
    }
  }
  // Its reader still counts until it ends; closing only breaks its read.
  if (dropped) dropped->Close();
}

bool terminalAdmissions::spend() {
  std::lock_guard lock(mu_);
  // exchange returns the old value, so only the first caller gets true.
  return !std::exchange(spent_, true);
}

void terminalAdmissions::ended(const std::shared_ptr<base::Socket>& conn,
                               terminalAdmission result) {
  std::lock_guard lock(mu_);
  --reading_;
  std::erase(conns_, conn);
  // A spent ticket makes a winner even when the connection was refused, so the result may hold no
  // websocket.
  if (result.spent) {
    winner_ = conn;
    admitted_ = std::move(result);
  }
  changed_.notify_all();
}

void terminalAdmissions::settle() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return winner_ || reading_ == 0; });
  // The winner is not closed here, because ended already took it off the list.
  for (const auto& c : conns_) c->Close();
  changed_.wait(lock, [&] { return reading_ == 0; });
}

std::shared_ptr<base::Socket> terminalAdmissions::winner() {
  std::lock_guard lock(mu_);
  return winner_;
}

}  // namespace qm::bridge
