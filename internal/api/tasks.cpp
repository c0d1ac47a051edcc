// Background tasks: numbering, the table, progress, finishing, the status
// route and the sweeper that drops finished tasks.
#include <fmt/format.h>

#include "api/api.h"
#include "api/firstscreen.h"
#include "api/http.h"
#include "netx/netx.h"
#include "loader/loader.h"
#include "util/log.h"

namespace api {

// The three values change under one lock, so status() cannot pair a new stage with the previous
// stage's counts.
void Task::update(const std::string& stage, std::int64_t done, std::int64_t total) {
  std::lock_guard<std::mutex> l(mu_);
  stage_ = stage;
  done_ = done;
  total_ = total;
}

// A non-empty note hides the stage in status() without overwriting it; an empty note brings the
// latest stage back.
void Task::wait(const std::string& note) {
  std::lock_guard<std::mutex> l(mu_);
  waiting_ = note;
}

void Task::setText(const std::string& text) {
  std::lock_guard<std::mutex> l(mu_);
  text_ = text;
}

// The first outcome stands: later calls return without changing anything. Both pointers null means
// plain success, and doneOK_ is set for failures too, so it means ended rather than succeeded.
void Task::finish(const std::string* err, const json* result) {
  std::lock_guard<std::mutex> l(mu_);
  if (doneOK_) return;
  // What the task wrote is in place before anyone can see it finished.
  noteChange();
  if (err) err_ = *err;
  if (result) result_ = std::make_shared<const json>(*result);
  doneOK_ = true;
}

void Task::fail(const std::string& err) { finish(&err, nullptr); }
void Task::fail(const std::string& err, const json& result) { finish(&err, &result); }
void Task::succeed() { finish(nullptr, nullptr); }
void Task::succeed(const json& result) { finish(nullptr, &result); }

bool Task::finished() const {
  std::lock_guard<std::mutex> l(mu_);
  return doneOK_;
}

// One lock covers the whole snapshot. It reads doneOK_ directly because finished() and
// cancellable() would lock mu_ again on the same thread, which std::mutex does not allow.
json Task::status() const {
  std::lock_guard<std::mutex> l(mu_);
  return json{{"ok", true},
              {"id", ID},
              {"stage", waiting_.empty() ? stage_ : waiting_},
              {"done", done_},
              {"total", total_},
              {"text", text_},
              {"error", err_},
              {"finished", doneOK_},
              {"result", result_ ? *result_ : json(nullptr)},
              {"cancellable", cancelPoints_.load() > 0 && !doneOK_}};
}

bool Task::cancellable() const { return cancelPoints_.load() > 0 && !finished(); }

// A count instead of a flag lets cancel points overlap: after two entries and one exit it is 1,
// and the task can still be cancelled.
void Task::cancelPoint(bool entering) { cancelPoints_ += entering ? 1 : -1; }

// This only raises a flag. The running work has to notice it through cancelled(), so the task
// stays unfinished until the work returns.
bool Task::cancel() {
  if (!cancellable()) return false;
  cancelled_ = true;
  return true;
}

// Marks already queued keep their time; the new period counts from the next mark that is set.
void Server::setTaskSweepPeriod(std::chrono::milliseconds period) {
  std::lock_guard<std::mutex> l(sweepMu_);
  sweepPeriod_ = period;
}

// The task enters the table before its mark is queued, because the sweeper discards for good a
// mark whose id it cannot find. The two locks are never nested here, as the sweeper takes tasksMu_
// while holding sweepMu_.
std::shared_ptr<Task> Server::newTask(const std::string& kind) {
  std::uint64_t n = ++taskSeq_;
  auto t = std::make_shared<Task>(fmt::format("t{}", n), kind);
  {
    std::unique_lock<std::shared_mutex> l(tasksMu_);
    tasks_[t->ID] = t;
  }
  {
    std::lock_guard<std::mutex> l(sweepMu_);
    sweepAt_.emplace(std::chrono::steady_clock::now() + sweepPeriod_, t->ID);
    if (!sweepThread_.joinable() && !sweepStop_) sweepThread_ = std::thread([this] { sweeper(); });
  }
  sweepCv_.notify_all();
  return t;
}

std::shared_ptr<Task> Server::findTask(const std::string& id) const {
  std::shared_lock<std::shared_mutex> l(tasksMu_);
  auto it = tasks_.find(id);
  return it == tasks_.end() ? nullptr : it->second;
}

std::shared_ptr<Task> Server::startTask(const std::string& kind, std::function<Status(Task&)> work) {
  auto t = newTask(kind);
  {
    // Counted before the thread exists, so the count cannot read zero while a started task has yet
    // to run.
    std::lock_guard<std::mutex> l(workMu_);
    ++workers_;
  }
  // The thread is detached and keeps its own reference to the task, but only a plain pointer to
  // the server, which must therefore outlive the work.
  std::thread([this, t, work = std::move(work)] {
    // A request of the task that waits on a silent host names it.
    netx::ScopedWaitNote note({[t](const std::string& text) { t->wait(text); }, [t] { t->wait(""); }});
    // A loader installer run on this thread asks the task whether the
    // player cancelled, and offers the cancel while it runs.
    std::weak_ptr<Task> weak = t;
    loader::SetThreadTaskCancel({[weak] {
                                   auto task = weak.lock();
                                   return task && task->cancelled();
                                 },
                                 [weak](bool entering) {
                                   if (auto task = weak.lock()) task->cancelPoint(entering);
                                 }});
    // The same for the batches of files it downloads: a cancel starts no
    // further file.
    netx::ScopedTaskCancel batchCancel({[weak] {
                                          auto task = weak.lock();
                                          return task && task->cancelled();
                                        },
                                        [weak](bool entering) {
                                          if (auto task = weak.lock()) task->cancelPoint(entering);
                                        }});
    Status st;
    // An exception leaving a thread's function would end the process, so each one becomes a failed
    // Status.
    try {
      st = work(*t);
    } catch (const std::exception& e) {
      st = Error(e.what());
    } catch (...) {
      st = Error("内部错误");
    }
    loader::SetThreadTaskCancel({});
    // Success is tested first: work that completes despite a late cancel is still reported as
    // succeeded.
    if (st.ok()) t->succeed();
    else if (t->cancelled()) t->fail("已取消");
    else t->fail(util::MaskSecrets(st.error().text()));
    // The count drops only after the outcome is stored, so zero means the started tasks have their
    // final status.
    std::lock_guard<std::mutex> l(workMu_);
    if (--workers_ == 0) workCv_.notify_all();
  }).detach();
  return t;
}

// Each task wakes at its own period marks after it was made; at the first mark
// that finds it finished it leaves the table. One thread serves every task.
void Server::sweeper() {
  std::unique_lock<std::mutex> l(sweepMu_);
  while (!sweepStop_) {
    if (sweepAt_.empty()) {
      sweepCv_.wait(l);
      continue;
    }
    auto next = sweepAt_.begin()->first;
    // After each wait the loop starts over, since an earlier mark or a stop may have arrived
    // meanwhile.
    if (std::chrono::steady_clock::now() < next) {
      sweepCv_.wait_until(l, next);
      continue;
    }
    std::string id = sweepAt_.begin()->second;
    sweepAt_.erase(sweepAt_.begin());
    auto t = findTask(id);
    if (!t) continue;
    if (t->finished()) {
      std::unique_lock<std::shared_mutex> tl(tasksMu_);
      tasks_.erase(id);
    } else {
      // Counted from the old mark, not from now, so marks do not drift. With a period of 10
      // minutes, a task finishing at minute 12 leaves at minute 20.
      sweepAt_.emplace(next + sweepPeriod_, id);
    }
  }
}

Status Server::taskStatus(const httplib::Request& req, httplib::Response& res) {
  constexpr std::string_view prefix = "/api/tasks/";
  std::string id = pathAfter(req.path, prefix);
  constexpr std::string_view cancelSuffix = "/cancel";
  // The id must be longer than the suffix: "t5/cancel" gives "t5", while "/cancel" alone is looked
  // up as an ordinary id.
  if (id.size() > cancelSuffix.size() && id.ends_with(cancelSuffix)) {
    if (readMethod(req)) return methodNotAllowed();
    auto t = findTask(id.substr(0, id.size() - cancelSuffix.size()));
    if (!t) {
      writeJSON(res, 200, json{{"ok", true}, {"missing", true}});
      return {};
    }
    if (t->finished()) {
      writeJSON(res, 200, json{{"ok", true}, {"finished", true}});
      return {};
    }
    if (!t->cancel()) return Error("这个任务现在不能取消");
    if (Logs) Logs(fmt::format("任务 {} 已取消", t->ID));
    writeJSON(res, 200, json{{"ok", true}, {"cancelled", true}});
    return {};
  }
  auto t = findTask(id);
  if (!t) {
    writeJSON(res, 200, json{{"ok", true}, {"missing", true}});
    return {};
  }
  writeJSON(res, 200, t->status());
  return {};
}

}  // namespace api
