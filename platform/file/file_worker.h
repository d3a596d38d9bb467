#pragma once
// One thread that makes a program's file calls for it, one call at a time,
// so that a call a network drive holds for a long time (a server that has
// stopped answering) never holds the program's screen and keys with it: the
// caller waits for the call as long as it likes, and in between draws,
// reads keys and tells the player what is going on.
//
// A call the kernel holds keeps the thread; the program can still give its
// screen back and tell the player. Destroying the worker waits for the call
// to return, so the process ends when the drive lets go of it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class FileWorker {
public:
  FileWorker();
  // Waits for a call still running, then ends the thread.
  ~FileWorker();
  FileWorker(const FileWorker&) = delete;
  FileWorker& operator=(const FileWorker&) = delete;

  // Hands `call` to the thread. false (and nothing done) while an earlier
  // call is still running.
  bool start(std::function<void()> call);
  // Waits until the running call has returned, at most `patience_us` of
  // real time; true when no call is running any more.
  bool wait_for(std::int64_t patience_us);
  // Whether a call is running now.
  bool busy();

private:
  void loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> call_;
  bool running_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace platform
