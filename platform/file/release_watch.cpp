#include "platform/file/release_watch.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/file/shared_file.h"

namespace platform {

namespace {

std::atomic<int> g_left_waits{0};

struct Job {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::vector<unsigned char> seen;
  bool operator==(const Job& o) const { return offset == o.offset && length == o.length && seen == o.seen; }
};

}  // namespace

// The descriptor the program sleeps on, shared with every thread of the
// watch (one left to end on its own may still tell of a change).
struct ReleaseWatch::Signal {
  int fd = -1;
  Signal() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Signal() {
    if (fd >= 0) ::close(fd);
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void raise() const {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  bool take() const {
    std::uint64_t n = 0;
    ssize_t r;
    do {
      r = ::read(fd, &n, sizeof n);
    } while (r < 0 && errno == EINTR);
    return r == sizeof n && n > 0;
  }
};

struct ReleaseWatch::Worker {
  std::mutex m;
  std::condition_variable cv;
  Job job;        // the next wait, while has_job
  Job running;    // the wait in hand, while busy (the thread's own)
  Job asked;      // what the caller last asked for that the wait in hand stands for
  std::int64_t byte = -1;  // the byte the wait in hand sleeps on, once found
  bool has_job = false;
  bool busy = false;
  bool quit = false;
  bool left = false;  // left to end on its own: counted in g_left_waits
  std::thread thread;
};

namespace {

enum class Outcome { Changed, Nothing };

// A lock wait that failed after this long ended because of the drive.
constexpr std::chrono::milliseconds kLongWait{100};

// One wait: finds the byte held, looks whether the bytes changed already,
// and sleeps until the byte is let go. A descriptor the drive declared dead
// is dropped, and opened anew at the next wait.
Outcome wait_once(std::unique_ptr<SharedFile>& file, const std::string& path, const Job& j,
                  const std::function<void(std::int64_t)>& found) {
  if (!file) file = SharedFile::open(path, SharedFile::Access::ReadOnly);
  if (!file) return Outcome::Nothing;
  const auto drop_dead = [&file] {
    if (SharedFile::dead_handle(file->last_error())) file.reset();
  };
  SharedFile::HeldRange held;
  if (!file->held_range(j.offset, j.length, held)) {
    drop_dead();
    return Outcome::Nothing;  // nobody holds it: the caller's reads go on alone
  }
  found(held.offset);
  // A change made before this wait began lets its byte go before the wait
  // is asked for: the bytes tell of it instead. (The writer writes first,
  // and only then takes its next byte and lets this one go.)
  std::vector<unsigned char> now(j.seen.size());
  const long n = file->peek(now.data(), now.size(), 0);
  if (n < 0) {
    drop_dead();
    return Outcome::Nothing;
  }
  if (static_cast<std::size_t>(n) != j.seen.size() || std::memcmp(now.data(), j.seen.data(), now.size()) != 0)
    return Outcome::Changed;
  const auto began = std::chrono::steady_clock::now();
  const int err = file->wait_for_release(held.offset, 1);
  if (err == 0) return Outcome::Changed;
  drop_dead();
  // A drive that went away during a wait is worth a read at once: the
  // caller learns how the drive stands without a call of its own meanwhile.
  // A wait refused at once says nothing new (and must not wake the caller
  // after each of its reads).
  if (SharedFile::drive_error(err) && std::chrono::steady_clock::now() - began >= kLongWait) return Outcome::Changed;
  return Outcome::Nothing;
}

}  // namespace

std::unique_ptr<ReleaseWatch> ReleaseWatch::make(const std::string& path) {
  auto signal = std::make_shared<Signal>();
  if (signal->fd < 0) return nullptr;
  // The thread opens the file by a name that does not depend on the
  // working folder.
  std::string where = path;
  if (where.empty() || where[0] != '/') {
    char here[4096];
    if (::getcwd(here, sizeof here) != nullptr) where = std::string(here) + "/" + path;
  }
  return std::unique_ptr<ReleaseWatch>(new ReleaseWatch(std::move(signal), std::move(where)));
}

ReleaseWatch::ReleaseWatch(std::shared_ptr<Signal> signal, std::string path)
    : signal_(std::move(signal)), path_(std::move(path)) {}

ReleaseWatch::~ReleaseWatch() { leave_worker(); }

int ReleaseWatch::fd() const { return signal_->fd; }

bool ReleaseWatch::take_change() { return signal_->take(); }

bool ReleaseWatch::waiting() const {
  if (!worker_) return false;
  std::lock_guard<std::mutex> lock(worker_->m);
  return worker_->busy && worker_->byte >= 0;
}

int ReleaseWatch::left_waits() { return g_left_waits.load(); }

void ReleaseWatch::start_worker() {
  auto w = std::make_shared<Worker>();
  try {
    w->thread = std::thread([w, signal = signal_, path = path_] {
      // Named, so that a tracer can leave it alone: a thread asleep in a
      // network drive's lock wait cannot be stopped.
      pthread_setname_np(pthread_self(), kThreadName);
      std::unique_ptr<SharedFile> file;
      std::unique_lock<std::mutex> lock(w->m);
      for (;;) {
        w->cv.wait(lock, [&] { return w->quit || w->has_job; });
        if (w->quit) break;
        w->running = std::move(w->job);
        w->asked = w->running;
        w->byte = -1;
        w->has_job = false;
        w->busy = true;
        lock.unlock();
        const Outcome o = wait_once(file, path, w->running, [&w](std::int64_t byte) {
          std::lock_guard<std::mutex> found_lock(w->m);
          w->byte = byte;
        });
        if (o == Outcome::Changed) signal->raise();
        lock.lock();
        w->busy = false;
      }
      if (w->left) --g_left_waits;
    });
  } catch (const std::system_error&) {
    return;  // no thread: the caller's reads go on alone
  }
  worker_ = std::move(w);
}

void ReleaseWatch::leave_worker() {
  if (!worker_) return;
  std::shared_ptr<Worker> w = std::move(worker_);
  bool join = false;
  {
    std::lock_guard<std::mutex> lock(w->m);
    w->quit = true;
    // A thread between waits ends at once; one in a wait may never come
    // back from the kernel, and is left to end on its own.
    join = !w->busy;
    if (!join) {
      w->left = true;
      ++g_left_waits;
    }
  }
  w->cv.notify_all();
  if (join)
    w->thread.join();
  else
    w->thread.detach();
}

bool ReleaseWatch::still_held(std::int64_t byte) {
  // Asked from the caller's thread through a descriptor of its own: the
  // thread's may be asleep in the kernel.
  if (!query_) query_ = SharedFile::open(path_, SharedFile::Access::ReadOnly);
  if (!query_) return false;
  const SharedFile::Holder h = query_->holder(byte, 1);
  if (h == SharedFile::Holder::Unknown && SharedFile::dead_handle(query_->last_error())) query_.reset();
  return h == SharedFile::Holder::Someone;
}

void ReleaseWatch::arm(std::int64_t offset, std::int64_t length, const std::vector<unsigned char>& seen) {
  Job job{offset, length, seen};
  if (worker_) {
    std::unique_lock<std::mutex> lock(worker_->m);
    if (worker_->has_job) {
      worker_->job = std::move(job);  // not begun yet: the newer one instead
      return;
    }
    if (worker_->busy) {
      if (worker_->asked == job) return;  // the wait in hand still stands
      // The same range, and the byte the wait sleeps on is still held: its
      // release is the next change, whatever changed before (the caller has
      // read that). Only a byte let go without waking the wait means a
      // wait that may never end.
      const std::int64_t byte = worker_->byte;
      if (byte >= 0 && worker_->asked.offset == offset && worker_->asked.length == length) {
        lock.unlock();
        if (still_held(byte)) {
          lock.lock();
          if (worker_->busy && worker_->byte == byte) worker_->asked = std::move(job);
          return;
        }
        lock.lock();
      }
      // The wait in hand is on another range, or on a byte let go: a new
      // thread takes over.
      lock.unlock();
      if (left_waits() >= kMaxLeftWaits) return;
      leave_worker();
    }
  }
  if (!worker_) start_worker();
  if (!worker_) return;
  {
    std::lock_guard<std::mutex> lock(worker_->m);
    worker_->job = std::move(job);
    worker_->has_job = true;
  }
  worker_->cv.notify_all();
}

}  // namespace platform
