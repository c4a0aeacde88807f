// Lists served page by page, the way the daemon pages its list answers.
//
// A ListScript holds every item of one list; the fake cuts it into pages on
// demand, honouring the request's `limit` (absent or 0: everything left) and
// `continue` (the opaque token of the previous page):
//
//   daemon.ServeList(Route::Exact("GET", "/apis/workstations.example.test/v1/workstations"),
//                    ListScript{.kind = "WorkstationList",
//                               .api_version = "workstations.example.test/v1",
//                               .items = {R"({"metadata":{"name":"a"}})", ...},
//                               .metadata = R"({"currentRevision":42})",
//                               .headers = {{std::string(kListScopesHeader), "owner-self"}}});
//
// Every page is {"kind","apiVersion","metadata":{...,"continue"},"items":[...]};
// "continue" is left out on the last page. A token the list never issued is
// refused with 410 and reason "Expired", a `limit` that is not a count with
// 400 and reason "BadRequest", both as status documents.
//
// Thread-safety: ListScript is a value type; every method of ListPager may be
// called from any thread.
#ifndef TESTING_FAKE_DAEMON_LIST_PAGES_H_
#define TESTING_FAKE_DAEMON_LIST_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/fake_daemon/recorded_request.h"
#include "testing/fake_daemon/response.h"

namespace qmtest {

struct ListScript {
  std::string kind = "List";
  std::string api_version = "v1";
  // Each item is the JSON text of one object, served byte for byte in this
  // order.
  std::vector<std::string> items{};
  // A JSON object merged into the metadata of every page (currentRevision,
  // resourceVersion, remoteHeads ...).
  std::string metadata = "{}";
  // JSON objects merged into the metadata of page 0, 1, ... of a walk, after
  // `metadata` and after the fake's own "continue", so a page can carry its
  // own originErrors or even a scripted "continue".
  std::vector<std::string> page_metadata{};
  // Answers served instead of the page with that index (0 is the first page).
  // They are chosen from the request line, so every Failure works here.
  std::map<std::size_t, Response> page_answers{};
  // Header fields of every page's answer.
  std::vector<HeaderField> headers{};
  // The daemon's own bound on a page (0: none): a page never holds more items
  // than this, whatever the request asks.
  std::size_t max_limit = 0;
};

// Cuts one ListScript into pages and remembers the continue tokens it issued.
class ListPager {
 public:
  explicit ListPager(ListScript script);
  ListPager(const ListPager&) = delete;
  ListPager& operator=(const ListPager&) = delete;

  // The answer to one page request; only the query of `request` is read.
  Response Page(const RecordedRequest& request);

 private:
  struct Position {
    std::size_t offset = 0;
    std::size_t page = 0;
  };

  std::string TokenFor(Position next);

  const ListScript script_;
  const std::uint64_t salt_;
  std::mutex mu_;
  std::uint64_t issued_ = 0;                                          // guarded by mu_
  std::map<std::string, Position> tokens_;                            // guarded by mu_
  std::map<std::pair<std::size_t, std::size_t>, std::string> known_;  // guarded by mu_
};

}  // namespace qmtest

#endif  // TESTING_FAKE_DAEMON_LIST_PAGES_H_
