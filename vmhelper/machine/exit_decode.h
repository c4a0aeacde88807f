// Decoding of the exception syndromes a vCPU exits with: data aborts (the
// guest's loads and stores to device memory) and trapped system-register
// accesses, and the value a load leaves in its register.
//
//   DataAbort a = decodeDataAbort(syndrome);
//   if (a.write) dev.write(off, a.size, storeValue(a, reg(a.srt)));
//   else setReg(a.srt, loadValue(a, dev.read(off, a.size)));
//
// Pure functions over the syndrome's bits; nothing here trusts the guest.
#ifndef VMHELPER_MACHINE_EXIT_DECODE_H_
#define VMHELPER_MACHINE_EXIT_DECODE_H_

#include <cstdint>

namespace vz {

inline uint64_t exceptionClass(uint64_t syndrome) { return (syndrome >> 26) & 0x3F; }

struct DataAbort {
  bool valid = false;       // ISV: the fields below mean something
  int size = 1;             // bytes: 1, 2, 4 or 8
  unsigned srt = 0;         // the register loaded or stored; 31 is the zero register
  bool write = false;       // WnR
  bool signExtend = false;  // SSE
  bool sixtyFour = false;   // SF: the register is 64 bits wide
};
DataAbort decodeDataAbort(uint64_t syndrome);

// The register's value as stored: masked to the access size.
uint64_t storeValue(const DataAbort& abort, uint64_t reg);
// What the load leaves in its register from the device's value: masked to the
// access size and, with SSE, sign-extended to 64 bits (SF) or to 32 bits with
// the upper half zero.
uint64_t loadValue(const DataAbort& abort, uint64_t value);

struct SysRegTrap {
  bool read = false;
  unsigned rt = 0;
  unsigned op0 = 0, op1 = 0, crn = 0, crm = 0, op2 = 0;
};
SysRegTrap decodeSysRegTrap(uint64_t syndrome);
// The key under which a trapped access is warned about once: everything but Rt.
inline uint64_t sysRegKey(uint64_t syndrome) { return syndrome & 0x1FFFC1F; }

}  // namespace vz

#endif  // VMHELPER_MACHINE_EXIT_DECODE_H_
