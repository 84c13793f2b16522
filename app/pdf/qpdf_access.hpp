#pragma once
// Internal to the PDF core: the bridge between Object and the library's handle.

#define POINTERHOLDER_TRANSITION 4
#include "object.hpp"

#include <qpdf/QPDFObjectHandle.hh>

namespace zelvora::pdf {

struct Object::Access {
  static QPDFObjectHandle &handle(Object &o) {
    return *reinterpret_cast<QPDFObjectHandle *>(o.storage_);
  }
  static const QPDFObjectHandle &handle(const Object &o) {
    return *reinterpret_cast<const QPDFObjectHandle *>(o.storage_);
  }
  static Object wrap(QPDFObjectHandle h) {
    Object o;
    handle(o) = std::move(h);
    return o;
  }
};

inline QPDFObjectHandle qpdf_handle(const Object &o) { return Object::Access::handle(o); }
inline Object wrap(QPDFObjectHandle h) { return Object::Access::wrap(std::move(h)); }

} // namespace zelvora::pdf
