// The notices that announce an arriving share, and the place each opens.
//
//   std::string id = EncodeShareNoticeID({.Namespace = "team", .Name = "ws1"});
//   // {"share":{"namespace":"team","name":"ws1"}}
//   base::Expected<shareTarget> t = DecodeShareNoticeID(id);  // strict
//
// Thread-safety: value types and pure functions; shareNoticeGate guards
// itself with its own mutex, never taken together with the App lock.
#ifndef DESKTOP_INTERNAL_BRIDGE_SHARE_NOTICE_H_
#define DESKTOP_INTERNAL_BRIDGE_SHARE_NOTICE_H_

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/record.h"

namespace qm::bridge {

extern const base::Error errNoticeAction;
extern const base::Error errNoticePlace;
extern const base::Error errNoticeText;
extern const base::Error errNoticeID;

// The argument of the page call "postShareNotice".
struct shareNoticeRequest {
  std::string Title{};
  std::string Body{};
  std::string Action{};
  std::string Namespace{};
  std::string Name{};
  std::string Session{};

  static const base::FieldSet<shareNoticeRequest>& JSONFields() {
    using T = shareNoticeRequest;
    static const base::FieldSet<T> fields{
        {"title", &T::Title},         {"body", &T::Body}, {"action", &T::Action},
        {"namespace", &T::Namespace}, {"name", &T::Name}, {"session", &T::Session},
    };
    return fields;
  }
};

// A workstation, or a terminal session on it, that a notice opens.
struct shareTarget {
  std::string Namespace{};
  std::string Name{};
  std::string Session{};

  bool valid() const;
  friend bool operator==(const shareTarget&, const shareTarget&) = default;
};

// Holds a chosen place until the page can open it.
struct shareNoticeGate {
  std::mutex mu;
  bool loaded = false;
  std::optional<shareTarget> pending{};
};

// 1 to 253 bytes of valid UTF-8, no white space at either end, no control
// character and no U+FFFD.
bool noticeName(std::string_view text);

// {"share":{"namespace":...,"name":...,"session":...}}, compact, session
// left out when empty.
std::string EncodeShareNoticeID(const shareTarget& t);
// The target of an id written by EncodeShareNoticeID: one object, no
// unknown key, nothing after it, names that pass noticeName; else
// errNoticeID.
base::Expected<shareTarget> DecodeShareNoticeID(std::string_view id);

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_SHARE_NOTICE_H_
