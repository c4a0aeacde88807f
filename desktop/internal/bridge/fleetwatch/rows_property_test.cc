// Random event sequences against a small model of the daemon: whatever the
// timing of list loads, the merged rows must show what the daemon holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "desktop/internal/bridge/fleetwatch/objects_test_util.h"
#include "desktop/internal/bridge/fleetwatch/rows.h"

namespace qm::fleetwatch {
namespace {

using testobj::Ev;
using testobj::Obj;

// The daemon's side: every object of every control plane, and the events
// their changes send.
class fakeStore {
 public:
  explicit fakeStore(std::mt19937& rng) : rng_(rng) {}

  // Creates, changes or deletes one object and returns the event.
  api::WatchEvent Step() {
    static const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
    // "" and "self" are both this computer; "hub" is another control plane.
    static const std::vector<std::string> origins = {"", "self", "hub", "hub"};
    const std::string name = names[pick(names.size())];
    std::string origin = origins[pick(origins.size())];
    if (origin == "self") origin = "";
    const auto k = std::make_pair(name, origin);
    auto it = objects_.find(k);
    if (it == objects_.end()) {
      api::Object o = Obj({.name = name,
                           .origin = pick(2) ? origin : (origin.empty() ? "self" : origin),
                           .uid = "u" + std::to_string(++uids_),
                           .rv = std::to_string(++rv_)});
      objects_[k] = o;
      return Ev("ADDED", o);
    }
    if (pick(3) == 0) {
      api::Object gone = it->second;
      objects_.erase(it);
      // A delete frame may or may not carry the uid.
      if (pick(4) == 0) gone.Metadata.UID.clear();
      return Ev("DELETED", gone);
    }
    it->second.Metadata.ResourceVersion = std::to_string(++rv_);
    it->second.Status = nlohmann::json{{"n", rv_}};
    return Ev("MODIFIED", it->second);
  }

  // What a list shows: one object per identity, this computer's own first.
  std::map<Identity, api::Object> Visible() const {
    std::map<Identity, api::Object> out;
    for (const auto& [k, o] : objects_) {
      const Identity id{"ns", k.first};
      if (k.second.empty() || !out.contains(id)) out[id] = o;
    }
    return out;
  }

  // A list answer: the visible objects in any order, sometimes with an
  // older copy of one listed before it.
  std::vector<api::Object> List() {
    std::vector<api::Object> out;
    for (auto& [k, o] : Visible()) out.push_back(o);
    std::shuffle(out.begin(), out.end(), rng_);
    if (!out.empty() && pick(3) == 0) {
      api::Object older = out.back();
      older.Metadata.ResourceVersion = "0";
      out.insert(out.begin(), older);
    }
    return out;
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  std::mt19937& rng_;
  std::map<std::pair<std::string, std::string>, api::Object> objects_;
  int uids_ = 0;
  int rv_ = 0;
};

std::map<Identity, api::Object> visibleRows(const Rows& rows) {
  std::map<Identity, api::Object> out;
  for (const api::Object& o : rows.Snapshot()) {
    EXPECT_TRUE(out.emplace(key(o), o).second) << "row twice: " << o.Metadata.Name;
  }
  return out;
}

// One load in flight: its ticket and, once taken, the list it will install.
struct load {
  uint64_t ticket = 0;
  std::optional<std::vector<api::Object>> list;
};

TEST(RowsPropertyTest, RowsFollowTheStoreWhateverTheLoadTiming) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto chance = [&](int percent) {
      return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };
    fakeStore store(rng);
    Rows rows;
    std::optional<load> inFlight;
    std::optional<load> overtaken;

    for (int step = 0; step < 50; ++step) {
      if (!inFlight && chance(15)) {
        // Sometimes a second load overtakes the first; the first must then
        // install nothing.
        if (chance(20)) overtaken = load{rows.Begin(), store.List()};
        inFlight = load{rows.Begin(), std::nullopt};
      }
      if (inFlight && !inFlight->list && chance(30)) inFlight->list = store.List();
      if (inFlight && inFlight->list && chance(30)) {
        if (overtaken) {
          EXPECT_FALSE(rows.Install(overtaken->ticket, *overtaken->list));
          overtaken.reset();
        }
        if (chance(10)) {
          rows.Abandon(inFlight->ticket);
        } else {
          EXPECT_TRUE(rows.Install(inFlight->ticket, *inFlight->list));
        }
        EXPECT_FALSE(rows.Loading());
        inFlight.reset();
      } else {
        rows.Apply(store.Step());
      }
      ASSERT_EQ(visibleRows(rows), store.Visible()) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace qm::fleetwatch
