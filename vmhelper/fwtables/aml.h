// Encoders for the ACPI Machine Language byte code the DSDT is written in:
// names, integers, strings, compressed EISA IDs, named objects, scopes,
// devices, methods, buffers, packages, Notify and the resource descriptors
// the machine needs. Each returns a byte list; objects are built by
// concatenating their parts.
//
//   using namespace vz::aml;
//   auto dev = device("PWRB", cat({nameDef("_HID", eisaID("PNP0C0C")),
//                                  nameDef("_UID", integer(0))}));
//   auto dsdtBody = scope("\\_SB", dev);
//
// The encoders serve only the monitor's fixed tables, so input they cannot
// encode (a package too long, a bad EISA ID, an empty range) is a programming
// error and stops the process.
#ifndef VMHELPER_FWTABLES_AML_H_
#define VMHELPER_FWTABLES_AML_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace vz::aml {

using Bytes = std::vector<uint8_t>;

// The parts concatenated in order.
Bytes cat(const std::vector<Bytes>& parts);

// The package-length encoding of length, the number of bytes that follow it.
Bytes pkgLength(size_t length);
// The first four bytes of s, padded with '_'.
Bytes nameSeg(std::string_view s);
// A name path: "\" for the root, segments separated by ".".
Bytes name(std::string_view path);
// The shortest integer encoding; 0 and 1 are Zero and One.
Bytes integer(uint64_t v);
Bytes string(std::string_view s);
// A compressed EISA ID ("PNP0C0F") as a DWord constant.
Bytes eisaID(std::string_view id);
Bytes nameDef(std::string_view path, const Bytes& value);
Bytes scope(std::string_view path, const Bytes& body);
Bytes device(std::string_view path, const Bytes& body);
// Not serialized, sync level 0.
Bytes method(std::string_view path, int args, const Bytes& body);
Bytes buffer(const Bytes& bytes);
Bytes package(const std::vector<Bytes>& elements);
Bytes notify(std::string_view path, uint64_t value);

// A resource template: the descriptors and the end tag, in a buffer.
Bytes resources(const std::vector<Bytes>& descriptors);
Bytes memory32Fixed(uint32_t base, uint32_t length);
// An extended interrupt descriptor for one global interrupt, consumer,
// active high.
Bytes interrupt(uint32_t gsi, bool edge);
Bytes wordBusNumber(uint16_t min, uint16_t max);
Bytes dwordMemory(uint32_t base, uint32_t length);
// The I/O port range 0 to length - 1, found at translation in CPU memory.
Bytes dwordIO(uint32_t length, uint32_t translation);

}  // namespace vz::aml

#endif  // VMHELPER_FWTABLES_AML_H_
