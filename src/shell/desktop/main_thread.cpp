/*
 * Hands tasks from any thread to the GTK main thread. start records the calling thread and opens
 * the queue. post appends a task and keeps at most one idle source pending, and drain uses that
 * source to run the whole queued batch on the default main context. stop closes the queue, removes
 * a pending source and returns the unrun tasks to the caller. One mutex guards the phase, the
 * queue, the source id and the thread id.
 */
#include "shell/desktop/main_thread.h"

namespace tessaloom::shell {

// The source is attached to the default context and unreffed at once, so the context holds the
// only reference until the source is removed.
void post_to_main(GSourceFunc fn, gpointer data) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, fn, data, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

std::string MainThread::not_started_text() { return "窗口尚未打开，桌面程序还未启动"; }
std::string MainThread::stopping_text() { return "程序正在退出，窗口操作已取消"; }

void MainThread::start() {
  std::lock_guard lock(mutex_);
  thread_ = std::this_thread::get_id();
  phase_ = Phase::running;
}

std::deque<MainThread::Task> MainThread::stop() {
  std::deque<Task> abandoned;
  std::lock_guard lock(mutex_);
  phase_ = Phase::stopped;
  abandoned.swap(queue_);
  // Removing the pending idle source keeps drain from running later against a queue that has
  // already been handed back to the caller.
  if (drain_source_ != 0) {
    g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  return abandoned;
}

MainThread::Phase MainThread::phase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

std::thread::id MainThread::id() const {
  std::lock_guard lock(mutex_);
  return thread_;
}

bool MainThread::here() const {
  std::lock_guard lock(mutex_);
  return phase_ != Phase::idle && std::this_thread::get_id() == thread_;
}

bool MainThread::post(Task task) {
  std::lock_guard lock(mutex_);
  if (phase_ != Phase::running) return false;
  queue_.push_back(std::move(task));
  if (drain_source_ == 0) drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::drain, this, nullptr);
  return true;
}

gboolean MainThread::drain(gpointer data) {
  auto* main = static_cast<MainThread*>(data);
  std::deque<Task> batch;
  {
    std::lock_guard lock(main->mutex_);
    // Swapping and clearing drain_source_ under the lock, then running outside it, lets a task in
    // this batch call post and schedule a fresh drain without deadlock.
    batch.swap(main->queue_);
    main->drain_source_ = 0;
  }
  for (Task& task : batch) task.run();
  return G_SOURCE_REMOVE;
}

}  // namespace tessaloom::shell
