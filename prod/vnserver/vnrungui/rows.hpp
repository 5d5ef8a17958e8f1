// The rows of the manager's three lists: one JobItem per loaded job, one
// TaskItem per task of the selected job, one LogItem per row of its log.
// They refer to the job server's live objects, so what a dialog changes in
// a job or task is what the lists show.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/fenra/list_rows.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/runner.hpp"

namespace vngui {

// A text as a list can show it: the window system takes no zero character
// (a program's output in a job log can hold one), so each becomes a blank.
std::string ListText(std::string_view text);
// What an edit that was given ListText(value) stands for when a dialog's OK
// reads it back as `now`: the value itself, while the operator left the
// edit as it was shown (so that OK does not write a blank for a zero
// character it could not show), else what the operator wrote.
std::string KeptText(const std::string& value, const std::string& now);

// None of the lists shows check boxes: the check state is always clear.
class UncheckedRow : public fenra::ListItem, public fenra::ListItemChecker {
 public:
  bool Checked() override { return false; }
  void SetChecked(bool) override {}
};

class JobItem : public UncheckedRow {
 public:
  JobItem(std::string name, std::string last_err, std::shared_ptr<serv::Job> job, int image)
      : name(std::move(name)), lastErr(std::move(last_err)), job(std::move(job)), image(image) {}
  int ImageIndex() override { return image; }
  std::vector<std::string> Text() override { return {ListText(name), ListText(lastErr)}; }

  std::string name;     // job file name, ".json" included
  std::string lastErr;  // empty when none
  std::shared_ptr<serv::Job> job;
  int image = 0;  // 0 idle, 1 running
};

class TaskItem : public UncheckedRow {
 public:
  explicit TaskItem(std::shared_ptr<serv::Runner> task)
      : name(task->TaskName()), details(task->String()), task(std::move(task)) {}
  int ImageIndex() override { return 0; }
  std::vector<std::string> Text() override { return {ListText(name), ListText(details)}; }

  std::string name;     // the task-type key
  std::string details;  // the task's one-line description
  std::shared_ptr<serv::Runner> task;
};

class LogItem : public UncheckedRow {
 public:
  // The first three fields of a log row; a damaged row with fewer shows
  // empty cells for the missing ones.
  explicit LogItem(const std::vector<std::string>& row);
  int ImageIndex() override { return 0; }
  std::vector<std::string> Text() override { return {timestamp, message1, message2}; }

  std::string timestamp, message1, message2;
};

}  // namespace vngui
