// TThreadTimer: an interval timer that calls its handler on a worker thread
// of its own (TTimerThread), so it needs no message loop. The remote
// session's keep-alive ping and the server's housekeeping run on it.
//
// A timer has a worker exactly while it is enabled with a non-zero interval
// and a handler. Every change of these three replaces the worker; the new
// one counts a full interval from the change, and each next interval starts
// after the handler returns.
//
// Threads: the timer is changed from one thread at a time (its owner's, or
// the worker's own from inside the handler). The handler runs on the worker
// and takes whatever locks its data needs. Stopping a worker (disabling,
// changing the timer, destroying it) waits for a running handler to return,
// unless it is done by the handler itself; so no handler runs once the
// timer is destroyed. Never stop or destroy a timer while holding a lock its
// handler takes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kt7 {

class TThreadTimer;

// The handler: a callable bound to its object, given the timer that fired.
using TTimerEvent = std::function<void(TThreadTimer* sender)>;

// The worker of one TThreadTimer: waits the interval, calls the owner's
// Timer, and repeats until stopped. Its thread is created held; Start lets it
// run, so everything the owner recorded before (the worker itself included)
// is visible to the first tick.
class TTimerThread {
 public:
  TTimerThread(TThreadTimer* owner, uint32_t interval);
  // Stops and waits for the thread unless it is the calling thread, which
  // is left to end by itself.
  ~TTimerThread();

  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  // Lets the thread run; the first interval counts from here.
  void Start();

  // Signals the worker to end; returns at once. A running handler finishes.
  void Stop();
  // Waits for the worker to end. Requires: Stop was called, and the caller
  // is not the worker itself.
  void Join();
  // True when called on this worker's own thread.
  bool IsCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  // The part the thread shares with its controller; it outlives a worker
  // object released from its own thread.
  struct Event {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool signalled = false;
  };

  static void Execute(std::shared_ptr<Event> event, TThreadTimer* owner, uint32_t interval);

  std::shared_ptr<Event> event_;
  std::thread thread_;
};

class TThreadTimer {
 public:
  // Interval 1,000 ms, no handler, disabled: no worker.
  TThreadTimer();
  // Disables the timer and stops its worker (see the threading note above).
  ~TThreadTimer();

  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  bool Enabled() const { return enabled_; }
  uint32_t Interval() const { return interval_; }  // milliseconds
  const TTimerEvent& OnTimer() const { return on_timer_; }
  bool HasWorker() const { return worker_ != nullptr; }

  // Each stores the value and restarts the timer; giving the value already
  // held changes nothing, except for SetOnTimer, which always restarts.
  void SetEnabled(bool value);
  void SetInterval(uint32_t milliseconds);
  void SetOnTimer(TTimerEvent handler);

  // Stops the current worker, then starts a new one when the timer is
  // enabled with a non-zero interval and a handler.
  void UpdateTimer();
  // Calls the handler when one is set. Called by the worker on each tick.
  void Timer();

 private:
  void StopWorker();
  void StartWorkerIfDue();

  uint32_t interval_ = 1000;
  std::unique_ptr<TTimerThread> worker_;  // the running worker, or none
  // Workers stopped from their own thread (by the handler): signalled, and
  // waited for by the next stop made from another thread.
  std::vector<std::unique_ptr<TTimerThread>> retired_;
  TTimerEvent on_timer_;
  bool enabled_ = false;
};

}  // namespace kt7
