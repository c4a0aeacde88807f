// The throwing read_some/write_some forms that Beast's synchronous stream
// concepts require beside the error_code forms. A stream adapter derives from
// this and brings the names in:
//
//   class MyStream : public base::ThrowingStreamForms<MyStream> {
//    public:
//     using ThrowingStreamForms::read_some;
//     using ThrowingStreamForms::write_some;
//     template <class B> std::size_t read_some(const B&, boost::system::error_code&);
//     template <class B> std::size_t write_some(const B&, boost::system::error_code&);
//   };
//
// Our code only calls the error_code forms; these exist for the concepts.
#ifndef BASE_NET_THROWING_STREAM_FORMS_H_
#define BASE_NET_THROWING_STREAM_FORMS_H_

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>

namespace base {

template <class Derived>
class ThrowingStreamForms {
 public:
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = static_cast<Derived*>(this)->read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = static_cast<Derived*>(this)->write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
};

}  // namespace base

#endif  // BASE_NET_THROWING_STREAM_FORMS_H_
