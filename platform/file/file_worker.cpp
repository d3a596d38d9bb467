#include "platform/file/file_worker.h"

#include <signal.h>

#include <chrono>
#include <utility>

namespace platform {

FileWorker::FileWorker() {
  // The thread takes no signal meant for the program (a quit or a window
  // change): those go to the thread that draws and reads keys.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  thread_ = std::thread([this] { loop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

FileWorker::~FileWorker() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    changed_.notify_all();
  }
  // A call still inside the drive is waited for: what it was given to work
  // on must outlive it.
  thread_.join();
}

bool FileWorker::start(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (running_ || quit_) return false;
  call_ = std::move(call);
  running_ = true;
  changed_.notify_all();
  return true;
}

bool FileWorker::wait_for(std::int64_t patience_us) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::microseconds(patience_us < 0 ? 0 : patience_us),
                           [this] { return !running_; });
}

bool FileWorker::busy() {
  std::lock_guard lock(mutex_);
  return running_;
}

void FileWorker::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || running_; });
    if (!running_) return;  // told to quit while idle
    std::function<void()> call = std::move(call_);
    lock.unlock();
    call();
    lock.lock();
    running_ = false;
    changed_.notify_all();
    if (quit_) return;
  }
}

}  // namespace platform
