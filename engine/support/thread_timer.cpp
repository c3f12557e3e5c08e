// Interval timers on worker threads. Relies on std::thread, std::mutex and
// std::condition_variable only. What must never happen here: a handler that
// runs after its timer is gone, or a worker thread left running with nobody
// to wait for it. Every worker is therefore joined by the next stop made from
// another thread; only a worker stopped from inside its own handler is left
// to end by itself, and it touches nothing but its own event afterwards.
#include "engine/support/thread_timer.h"

#include <chrono>
#include <utility>

namespace kt7 {

// --- TTimerThread ---------------------------------------------------------

TTimerThread::TTimerThread(TThreadTimer* owner, uint32_t interval)
    : event_(std::make_shared<Event>()), thread_(&TTimerThread::Execute, event_, owner, interval) {}

// Notifies under the lock: once the lock is released the worker may run,
// tick and even free this object from its handler.
void TTimerThread::Start() {
  Event& event = *event_;
  std::lock_guard lock(event.mutex);
  event.started = true;
  event.cv.notify_all();
}

TTimerThread::~TTimerThread() {
  if (!thread_.joinable()) return;
  Stop();
  if (IsCurrentThread()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void TTimerThread::Stop() {
  Event& event = *event_;
  std::lock_guard lock(event.mutex);
  event.signalled = true;
  event.cv.notify_all();
}

void TTimerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TTimerThread::Execute(std::shared_ptr<Event> event, TThreadTimer* owner, uint32_t interval) {
  const auto period = std::chrono::milliseconds(interval);
  std::unique_lock lock(event->mutex);
  event->cv.wait(lock, [&] { return event->started || event->signalled; });
  for (;;) {
    // Signalled (stopped) ends the worker; a timeout is a tick.
    if (event->cv.wait_for(lock, period, [&] { return event->signalled; })) return;
    lock.unlock();
    try {
      owner->Timer();
    } catch (...) {
      // A failing handler ends its worker; nothing may escape a thread.
      return;
    }
    // The owner may be gone now (the handler may have freed it): only the
    // shared event is touched from here on.
    lock.lock();
  }
}

// --- TThreadTimer ---------------------------------------------------------

TThreadTimer::TThreadTimer() = default;

TThreadTimer::~TThreadTimer() {
  enabled_ = false;
  StopWorker();
  // What remains in retired_ is the calling worker itself (the timer freed
  // from its own handler); its destructor lets it end by itself.
}

void TThreadTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  StopWorker();
  enabled_ = value;
  StartWorkerIfDue();
}

void TThreadTimer::SetInterval(uint32_t milliseconds) {
  if (milliseconds == interval_) return;
  StopWorker();
  interval_ = milliseconds;
  StartWorkerIfDue();
}

void TThreadTimer::SetOnTimer(TTimerEvent handler) {
  StopWorker();
  on_timer_ = std::move(handler);
  StartWorkerIfDue();
}

void TThreadTimer::UpdateTimer() {
  StopWorker();
  StartWorkerIfDue();
}

void TThreadTimer::Timer() {
  // A copy: the handler may replace the handler or free the timer.
  TTimerEvent handler = on_timer_;
  if (handler) handler(this);
}

// The worker is stopped before the new value is stored, so a running handler
// never sees the timer's fields change under it.
void TThreadTimer::StopWorker() {
  if (worker_) {
    worker_->Stop();
    retired_.push_back(std::move(worker_));
  }
  std::erase_if(retired_, [](const std::unique_ptr<TTimerThread>& worker) {
    if (worker->IsCurrentThread()) return false;
    worker->Join();
    return true;
  });
}

void TThreadTimer::StartWorkerIfDue() {
  if (enabled_ && interval_ != 0 && on_timer_) {
    worker_ = std::make_unique<TTimerThread>(this, interval_);
    // Started only once recorded: a handler that changes the timer on the
    // first tick must find its own worker.
    worker_->Start();
  }
}

}  // namespace kt7
