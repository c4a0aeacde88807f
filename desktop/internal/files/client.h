// The file client: one HTTP/1.1 request per connection to the daemon's
// file-operations socket, addressed to a workstation's file mount, with the
// lookups the Terminals page asks for, folder listings and free names on
// top.
//
//   files::Engine engine(files::Config{.Socket = filesSocket, .Spawn = spawn});  // engine.h
//   auto ex = engine.doRequest(ctx, {"ns1", "w1"}, "PROPFIND", "/fs/home/u", {{"Depth", "1"}});
//   if (!ex) return ex.error();          // Is(errNoDaemon) when nothing answered the dial
//   (*ex)->Status(); (*ex)->Read(buf); ...
//   (*ex)->Close();                      // also on destruction
//
// The request's body goes out on a task of its own while the answer is
// read, so a refusal that comes before the body is through is seen at once.
// Ending the caller's context breaks off every pending read and write.
//
// Thread-safety: an Engine may be used from any number of threads; an
// exchange by one thread at a time.
#ifndef DESKTOP_INTERNAL_FILES_CLIENT_H_
#define DESKTOP_INTERNAL_FILES_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/files/relay.h"
#include "desktop/internal/relaywire/page_request.h"

namespace qm::files {

inline constexpr std::chrono::seconds dialBound{5};
inline constexpr std::chrono::seconds answerBound{5};
inline constexpr std::size_t sentenceBytes = 4096;

// Matched (with Is) by the failure of a dial that found no daemon; the
// error's text is the dial's own.
inline const base::Error errNoDaemon{"the daemon's file socket could not be dialled"};

// The workstation a request is for.
struct Target {
  std::string Namespace;
  std::string Workstation;
};

// Reads the next piece of a request body: 0 at its end.
using BodyReader = std::function<base::Expected<std::size_t>(std::span<char>)>;

// One answer of the daemon. Closing it ends the connection and waits for
// the request's writing task and the context watch.
class exchange {
 public:
  struct Parts;
  explicit exchange(std::unique_ptr<Parts> parts);
  exchange(const exchange&) = delete;
  exchange& operator=(const exchange&) = delete;
  ~exchange();

  int Status() const;
  // The first value of the answer's header field (any case), or empty.
  std::string Header(std::string_view name) const;
  // Body bytes: 0 at the end.
  base::Expected<std::size_t> Read(std::span<char> out);
  // The answer's first line: at most sentenceBytes of the body, trimmed,
  // cut at the first line end, trimmed again.
  std::string sentence();
  void Close();

 private:
  std::unique_ptr<Parts> parts_;
};

// What the page call "lookUpFile" answers.
struct LookupAnswer {
  int status = 0;
  std::string type;
  std::string body;
};

inline const base::Error errLookupRefused{
    "the Terminals page asks only for one entry's properties or the login user's home"};
inline const base::Error errLookupUnanswered{"the daemon did not answer a lookup"};
inline const base::Error errLookupTooLong{"the workstation's answer to a lookup was too long"};

inline constexpr std::chrono::seconds lookupBound{30};
inline constexpr std::size_t lookupBytes = 65536;
inline constexpr std::uint64_t listingBytes = std::uint64_t{1} << 30;


// Each "/"-separated element escaped as a URL path segment; the slashes
// stay as they are.
std::string escapePath(std::string_view path);

// Whether route names one file-system entry a lookup may ask about.
bool lookupEntry(std::string_view route);

// The names of a WebDAV multistatus document, read piece by piece from
// read (0 at the end) up to limit bytes; the first href (the folder itself)
// is passed over. A DOCTYPE, an external entity or bad XML is an error.
base::Expected<std::set<std::string>> parseNames(const BodyReader& read, std::uint64_t limit);

// name when it is not taken, else the first of "stem (2).ext", "stem (3).ext" ...
std::string FreeName(std::string_view name, const std::set<std::string>& taken);

// Where name's extension starts (its length when it has none); ".tar." counts
// as the start of a double extension.
std::size_t extensionStart(std::string_view name);

}  // namespace qm::files

#endif  // DESKTOP_INTERNAL_FILES_CLIENT_H_
