#pragma once
// Carrying work over to the GTK main thread, where every window, web view and WebKit object
// lives, and waiting there for WebKit's asynchronous operations.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <gio/gio.h>
#include <glib-object.h>

#include "lib/result.h"

namespace tessaloom::shell {

// Queues a function on the default main context; never runs it on the calling thread.
void post_to_main(GSourceFunc fn, gpointer data);

// One value handed from the main thread to a waiting caller thread; the first value wins.
template <class T>
class Completion {
 public:
  void set(Result<T> value) {
    std::lock_guard lock(mutex_);
    if (value_) return;
    value_.emplace(std::move(value));
    ready_.notify_all();
  }
  Result<T> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return value_.has_value(); });
    return std::move(*value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<Result<T>> value_;
};

// Waits on the main thread for one asynchronous WebKit operation by iterating the main
// context until its callback has run; other sources keep being served meanwhile.
struct AsyncWait {
  GAsyncResult* result = nullptr;

  AsyncWait() = default;
  AsyncWait(const AsyncWait&) = delete;
  AsyncWait& operator=(const AsyncWait&) = delete;
  ~AsyncWait() {
    if (result) g_object_unref(result);
  }

  static void ready(GObject*, GAsyncResult* res, gpointer data) {
    static_cast<AsyncWait*>(data)->result = G_ASYNC_RESULT(g_object_ref(res));
  }
  GAsyncResult* wait() {
    while (!result) g_main_context_iteration(nullptr, TRUE);
    return result;
  }
};

// The hand-off from any thread to the main thread while its loop runs.
class MainThread {
 public:
  struct Task {
    std::function<void()> run;
    std::function<void()> cancel;  // when the loop ends before the task ran
  };

  enum class Phase { idle, running, stopped };

  // Called on the main thread before its loop runs: from now on tasks are carried there.
  void start();
  // Ends the hand-off; the answer is the tasks that did not run (the caller cancels them).
  std::deque<Task> stop();

  Phase phase() const;
  std::thread::id id() const;
  // True on the main thread while the hand-off is started.
  bool here() const;

  // Queues the task for the main thread; false when the loop is not running (not yet, or no
  // longer).
  bool post(Task task);

  // Runs fn on the main thread and returns its result: directly when already there,
  // otherwise queued and waited for.
  template <class T>
  Result<T> call(std::function<Result<T>()> fn) {
    if (here()) return fn();
    auto completion = std::make_shared<Completion<T>>();
    Task task{[completion, fn] { completion->set(fn()); }, [completion] { completion->set(fail(stopping_text())); }};
    if (!post(std::move(task))) return fail(phase() == Phase::idle ? not_started_text() : stopping_text());
    return completion->take();
  }

 private:
  static gboolean drain(gpointer data);
  static std::string not_started_text();
  static std::string stopping_text();

  mutable std::mutex mutex_;
  Phase phase_ = Phase::idle;
  std::deque<Task> queue_;
  guint drain_source_ = 0;
  std::thread::id thread_;
};

}  // namespace tessaloom::shell
