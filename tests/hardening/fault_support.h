#pragma once
// Helpers of the fault-injection tables: the faults a row can name, installed on the
// system-call seam.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file/testing/fault_syscalls.h"
#include "platform/file/testing/temp_dir.h"

namespace hardening {

using platform::testing::Bytes;
using platform::testing::Call;
using platform::testing::FaultSyscalls;
using platform::testing::read_bytes;
using platform::testing::TempDir;
using platform::testing::write_bytes;

// The fault of a row, installed on a FaultSyscalls.
struct Fault {
  enum Kind {
    ReadFails,
    ReadsAllFail,
    ReadShort,
    WriteFails,
    WritesAllFail,
    LockRefused,
    LockBusy,
    LockBusyOnce,
    UnlockRefused,
    StatFails,
    OpenFails
  };
  Kind kind;
  int nth = 1;                   // which matching call (reads, writes, stats, opens)
  off_t offset = 0, length = 0;  // the byte range, for locks and unlocks

  void install(FaultSyscalls& f) const {
    switch (kind) {
      case ReadFails: f.fail(Call::Read, nth, EIO); break;
      case ReadsAllFail: f.fail(Call::Read, nth, EIO, 0); break;
      case ReadShort:
        // A read that stops early, as at the end of the file.
        f.short_read(nth, 10);
        f.short_read(nth + 1, 0);
        break;
      case WriteFails: f.fail(Call::Write, nth, EIO); break;
      case WritesAllFail: f.fail(Call::Write, nth, EIO, 0); break;
      case LockRefused: f.fail_range(Call::Lock, offset, length, nth, ENOLCK); break;
      case LockBusy: f.fail_range(Call::Lock, offset, length, nth, EAGAIN, 0); break;
      case LockBusyOnce: f.fail_range(Call::Lock, offset, length, nth, EAGAIN); break;
      case UnlockRefused: f.fail_range(Call::Unlock, offset, length, nth, EIO); break;
      case StatFails: f.fail(Call::Stat, nth, EIO); break;
      case OpenFails: f.fail(Call::Open, nth, EACCES); break;
    }
  }
};

inline Fault read_fails(int nth = 1) { return {Fault::ReadFails, nth}; }
inline Fault read_short(int nth = 1) { return {Fault::ReadShort, nth}; }
inline Fault write_fails(int nth = 1) { return {Fault::WriteFails, nth}; }
inline Fault lock_refused(off_t o, off_t l, int nth = 1) { return {Fault::LockRefused, nth, o, l}; }
inline Fault lock_busy(off_t o, off_t l) { return {Fault::LockBusy, 1, o, l}; }
inline Fault lock_busy_once(off_t o, off_t l) { return {Fault::LockBusyOnce, 1, o, l}; }
inline Fault unlock_refused(off_t o, off_t l) { return {Fault::UnlockRefused, 1, o, l}; }
inline Fault stat_fails(int nth) { return {Fault::StatFails, nth}; }
inline Fault open_fails() { return {Fault::OpenFails, 1}; }

}  // namespace hardening
