// How NonNullList and NonNullMap are read and written: as the plain
// containers, except that empty ones are written as [] and {} and never
// count as empty. Include it from the .cc file that codes such a record.
#ifndef BASE_JSON_NON_NULL_CODEC_H_
#define BASE_JSON_NON_NULL_CODEC_H_

#include <string>

#include "base/json/non_null.h"
#include "base/json/record.h"

namespace base {

template <class T>
struct JSONCodec<NonNullList<T>> {
  using Base = JSONCodec<std::vector<T>>;
  static Expected<> Decode(const nlohmann::json& v, NonNullList<T>& out, DecodeContext& ctx) {
    return Base::Decode(v, out, ctx);
  }
  static nlohmann::json Encode(const NonNullList<T>& v) { return Base::EncodeEvenIfEmpty(v); }
  static void Write(const NonNullList<T>& v, std::string& out) { Base::WriteEvenIfEmpty(v, out); }
  static bool IsEmpty(const NonNullList<T>&) { return false; }
};

template <class T>
struct JSONCodec<NonNullMap<T>> {
  using Base = JSONCodec<std::map<std::string, T>>;
  static Expected<> Decode(const nlohmann::json& v, NonNullMap<T>& out, DecodeContext& ctx) {
    return Base::Decode(v, out, ctx);
  }
  static nlohmann::json Encode(const NonNullMap<T>& v) { return Base::EncodeEvenIfEmpty(v); }
  static void Write(const NonNullMap<T>& v, std::string& out) { Base::WriteEvenIfEmpty(v, out); }
  static bool IsEmpty(const NonNullMap<T>&) { return false; }
};

}  // namespace base

#endif  // BASE_JSON_NON_NULL_CODEC_H_
