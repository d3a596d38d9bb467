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
    WriteShort,
    LockRefused,
    LockBusy,
    LockBusyOnce,
    UnlockRefused,
    StatFails,
    OpenFails
  };
  Kind kind;
  int nth = 1;                   // which matching call (reads, writes, stats, opens)
  off_t offset = 0, length = 0;  // the byte range, for locks and unlocks; bytes of a short write
  int err = EIO;                 // the error of a failing write
  int times = 1;                 // how many writes in a row fail (WriteFails)

  // Whether the fault strikes a write.
  bool is_write() const { return kind == WriteFails || kind == WritesAllFail || kind == WriteShort; }

  void install(FaultSyscalls& f) const {
    switch (kind) {
      case ReadFails: f.fail(Call::Read, nth, EIO); break;
      case ReadsAllFail: f.fail(Call::Read, nth, EIO, 0); break;
      case ReadShort:
        // A read that stops early, as at the end of the file.
        f.short_read(nth, 10);
        f.short_read(nth + 1, 0);
        break;
      case WriteFails: f.fail(Call::Write, nth, err, times); break;
      case WritesAllFail: f.fail(Call::Write, nth, err, 0); break;
      case WriteShort:
        // A write that takes only part of the bytes, and the system then
        // refuses the rest.
        f.short_write(nth, static_cast<std::size_t>(length));
        f.fail(Call::Write, nth + 1, err, times);
        break;
      case LockRefused: f.fail_range(Call::Lock, offset, length, nth, ENOLCK); break;
      case LockBusy: f.fail_range(Call::Lock, offset, length, nth, EAGAIN, 0); break;
      case LockBusyOnce: f.fail_range(Call::Lock, offset, length, nth, EAGAIN); break;
      case UnlockRefused: f.fail_range(Call::Unlock, offset, length, nth, EIO); break;
      case StatFails: f.fail(Call::Stat, nth, EIO); break;
      case OpenFails: f.fail(Call::Open, nth, EACCES); break;
    }
  }
};

// The same write fault, striking the nth write instead of the first.
inline Fault at_write(Fault f, int nth) {
  f.nth = nth;
  return f;
}

inline Fault read_fails(int nth = 1) { return {Fault::ReadFails, nth}; }
inline Fault read_short(int nth = 1) { return {Fault::ReadShort, nth}; }
inline Fault write_fails(int nth = 1, int err = EIO, int times = 1) {
  return {Fault::WriteFails, nth, 0, 0, err, times};
}
inline Fault writes_all_fail(int err) { return {Fault::WritesAllFail, 1, 0, 0, err}; }
// A write that takes `bytes` and whose rest is refused with a full disk,
// once (times 1) or for good (times 0).
inline Fault write_short(off_t bytes, int times = 1) { return {Fault::WriteShort, 1, 0, bytes, ENOSPC, times}; }

// The ways a write fails that every write site has a row for: a short
// count (part of the bytes taken, the rest refused with a full disk), a full
// disk, a full quota, an I/O error. `name` goes into the row's name.
struct WriteFault {
  const char* name;
  Fault once;      // the first write fails, later ones get through
  Fault for_good;  // from the first write on, nothing more gets through
};
inline std::vector<WriteFault> write_faults(off_t short_bytes) {
  return {
      {"short", write_short(short_bytes), write_short(short_bytes, 0)},
      {"enospc", write_fails(1, ENOSPC), writes_all_fail(ENOSPC)},
      {"edquot", write_fails(1, EDQUOT), writes_all_fail(EDQUOT)},
      {"eio", write_fails(1, EIO), writes_all_fail(EIO)},
  };
}
inline Fault lock_refused(off_t o, off_t l, int nth = 1) { return {Fault::LockRefused, nth, o, l}; }
inline Fault lock_busy(off_t o, off_t l) { return {Fault::LockBusy, 1, o, l}; }
inline Fault lock_busy_once(off_t o, off_t l) { return {Fault::LockBusyOnce, 1, o, l}; }
inline Fault unlock_refused(off_t o, off_t l) { return {Fault::UnlockRefused, 1, o, l}; }
inline Fault stat_fails(int nth) { return {Fault::StatFails, nth}; }
inline Fault open_fails() { return {Fault::OpenFails, 1}; }

}  // namespace hardening
