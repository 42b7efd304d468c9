#include "printer/command_port_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "numbers/run_error.h"
#include "numbers/visible_text.h"
#include "platform/descriptors_posix.h"
#include "platform/fatal_error.h"
#include "platform/signals_posix.h"

namespace cvrisk {
namespace {

using Clock = SteadyClock;

// Without a pidfd (a kernel before 5.3) the exit cannot be polled for: waits look for it this
// often.
constexpr std::chrono::milliseconds kExitLook{100};
// What a command gets to finish after its input is closed at the end of the run, and again
// after SIGTERM.
constexpr std::chrono::milliseconds kGrace{1000};

// A command that failed on its own (unknown queue, spooler down, not found, killed) means the
// printer could not be reached; a clean exit that left part of the copy is an input/output
// error.
std::uint8_t verdict(int wait_status, bool took_whole_copy) {
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) return kPrinterTimeout;
  return took_whole_copy ? 0 : kPrinterIoError;
}

// The set-up calls of posix_spawn fail only without memory or on a programming error.
void check_spawn_call(int result, const char* call) {
  if (result == 0) return;
  errno = result;
  fatal_error(call);
}

// What the command has not read yet of what was written into its pipe; `reader` is the pipe's
// read end.
std::size_t unread_bytes(int reader) {
  int unread = 0;
  if (ioctl(reader, FIONREAD, &unread) != 0 || unread < 0) return 0;
  return static_cast<std::size_t>(unread);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what a non-blocking pipe holds into `kept`, which keeps its last `limit` bytes; closes
// the pipe at its end.
void drain(int& fd, std::string& kept, std::size_t limit) {
  char buffer[1024];
  while (fd >= 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      kept.append(buffer, static_cast<std::size_t>(n));
      if (kept.size() > limit) kept.erase(0, kept.size() - limit);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) close_fd(fd);
      return;
    }
  }
}

// The lines of `text`, each without its line end and CR; empty lines left out.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// A spooler's request id: a queue's name, a dash and the job's number ("PDF-3").
bool is_request_id(std::string_view word) {
  const std::size_t dash = word.rfind('-');
  return dash != std::string_view::npos && dash > 0 && dash + 1 < word.size() &&
         word.find_first_not_of("0123456789", dash + 1) == std::string_view::npos;
}

// The last word of `line` that is a request id; empty when none is.
std::string_view request_id_in(std::string_view line) {
  std::string_view found;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    const std::string_view word = line.substr(start, end - start);
    if (is_request_id(word)) found = word;
    at = end;
  }
  return found;
}

}  // namespace

CommandPrinterPort::CommandPrinterPort(PosixSignals& signals, std::string command,
                                       WaitHook on_signal, std::chrono::milliseconds timeout,
                                       PrintDestination destination)
    : wait_(signals, std::move(on_signal)),
      command_(std::move(command)),
      timeout_(timeout),
      grace_(std::min(kGrace, timeout)),
      destination_(std::move(destination)) {}

CommandPrinterPort::~CommandPrinterPort() { end_job(); }

PrinterReply CommandPrinterPort::reply(std::uint8_t status) {
  if (ending_) return kRunMustEnd;
  if (status != 0) failed_ = true;
  return {status, false};
}

PrinterReply CommandPrinterPort::send(std::uint8_t byte) {
  if (job_.pid < 0 && !start()) return reply(kPrinterTimeout);
  for (;;) {
    // A command that has ended takes no more: this byte is part of the copy it did not take.
    if (reaped(false)) {
      const std::uint8_t status = verdict(job_.wait_status, false);
      close_job();
      return reply(status);
    }
    const ssize_t written = write(job_.input, &byte, 1);
    if (written == 1) {
      ++job_.sent;
      return {};
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) {
      // Not expected while the read end is held; the exit tells what happened.
      close_fd(job_.input);
      return reply(end_of_copy(false));
    }
    const Wake wake = wait_for(true);
    if (wake != Wake::Writable && wake != Wake::Exited) return reply(stalled(wake));
  }
}

PrinterReply CommandPrinterPort::end_copy() {
  if (job_.pid < 0) return {};  // nothing of this copy was sent
  close_fd(job_.input);
  const PrinterReply result = reply(end_of_copy(true));
  if (result == PrinterReply{}) ++copies_;
  return result;
}

std::uint8_t CommandPrinterPort::end_of_copy(bool all_sent) {
  const Wake wake = wait_for(false);
  if (wake != Wake::Exited) return stalled(wake);
  const std::uint8_t status =
      verdict(job_.wait_status, all_sent && unread_bytes(job_.input_reader) == 0);
  close_job();
  return status;
}

std::uint8_t CommandPrinterPort::stalled(Wake wake) {
  if (wake == Wake::EndOfRun) {
    ending_ = true;
    return 0;
  }
  end_command();
  close_job();
  return kPrinterTimeout;
}

std::string CommandPrinterPort::finish() {
  end_job();
  std::string told = prefixed_messages(messages_);
  const std::string shown = destination_.shown.empty() ? "'|" + visible_text(command_) + "'"
                                                       : visible_text(destination_.shown);
  told += copies_sent(copies_, shown, output_);
  if (failed_) {
    told += "cvrisk: lpstat -p -d lists the printers\n";
    told += kChooseAnotherPrinter;
  }
  return told;
}

void CommandPrinterPort::end_job() {
  if (job_.pid < 0) return;
  close_fd(job_.input);
  // What was sent stays sent: the command may still hand it on.
  if (wait_for(false, Clock::now() + grace_) != Wake::Exited) end_command();
  close_job();
}

bool CommandPrinterPort::start() {
  if (command_.find_first_not_of(" \t") == std::string::npos) return false;
  int input[2];
  int errors[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (pipe2(input, O_CLOEXEC) != 0) return false;
  if (pipe2(errors, O_CLOEXEC) != 0 ||
      (destination_.request_ids && pipe2(output, O_CLOEXEC) != 0)) {
    for (int fd : {input[0], input[1], errors[0], errors[1]}) {
      if (fd >= 0) close(fd);
    }
    return false;
  }

  // The command sees the pipe, /dev/null and the error pipe, and no other descriptor.
  posix_spawn_file_actions_t actions;
  check_spawn_call(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
  check_spawn_call(posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO),
                   "posix_spawn_file_actions_adddup2");
  if (output[1] >= 0) {
    check_spawn_call(posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO),
                     "posix_spawn_file_actions_adddup2");
  } else {
    check_spawn_call(
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
        "posix_spawn_file_actions_addopen");
  }
  check_spawn_call(posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO),
                   "posix_spawn_file_actions_adddup2");
  check_spawn_call(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1),
                   "posix_spawn_file_actions_addclosefrom_np");
  // A session of its own: no controlling terminal, so the break key and a hang-up reach
  // cvrisk alone, and the whole group can be ended at once. SIGPIPE and SIGXFSZ are ignored
  // here, and an ignored signal would stay ignored across exec.
  posix_spawnattr_t attributes;
  check_spawn_call(posix_spawnattr_init(&attributes), "posix_spawnattr_init");
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  check_spawn_call(posix_spawnattr_setsigdefault(&attributes, &defaults),
                   "posix_spawnattr_setsigdefault");
  sigset_t none;
  sigemptyset(&none);
  check_spawn_call(posix_spawnattr_setsigmask(&attributes, &none), "posix_spawnattr_setsigmask");
  check_spawn_call(
      posix_spawnattr_setflags(&attributes,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
      "posix_spawnattr_setflags");

  std::string shell = "sh";
  std::string option = "-c";
  char* argv[] = {shell.data(), option.data(), command_.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(errors[1]);
  if (output[1] >= 0) close(output[1]);
  if (spawned != 0) {
    close(input[0]);
    close(input[1]);
    close(errors[0]);
    if (output[0] >= 0) close(output[0]);
    return false;
  }
  job_ = Job{};
  job_.pid = pid;
  job_.input = input[1];
  job_.input_reader = input[0];
  job_.errors = errors[0];
  job_.output = output[0];
  job_.last_taken = Clock::now();
  job_.exit_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));  // -1: see exit_look
  set_non_blocking(job_.input);
  set_non_blocking(job_.errors);
  if (job_.output >= 0) set_non_blocking(job_.output);
  return true;
}

CommandPrinterPort::Wake CommandPrinterPort::wait_for(bool for_input,
                                                      std::optional<Clock::time_point> grace_end) {
  for (;;) {
    if (reaped(false)) return Wake::Exited;
    if (!grace_end && wait_.run_must_end()) return Wake::EndOfRun;
    const Clock::time_point deadline = grace_end ? *grace_end : look_at_progress();
    if (Clock::now() >= deadline) return Wake::Deadline;
    // No event tells that the command took a byte: while it has some left, it is looked at
    // ten times within the time-out.
    Clock::time_point until = exit_look(deadline);
    if (!grace_end && job_.taken < job_.sent) until = std::min(until, Clock::now() + timeout_ / 10);
    pollfd fds[4] = {{for_input ? job_.input : -1, POLLOUT, 0},
                     {job_.errors, POLLIN, 0},
                     {job_.output, POLLIN, 0},
                     {job_.exit_fd, POLLIN, 0}};
    if (wait_.until(fds, until, !grace_end) == PrinterWait::End::Ready) {
      if (fds[1].revents != 0 || fds[2].revents != 0) read_errors();
      if (fds[0].revents != 0) return Wake::Writable;
    }
  }
}

Clock::time_point CommandPrinterPort::look_at_progress() {
  const std::size_t unread = std::min(unread_bytes(job_.input_reader), job_.sent);
  if (job_.sent - unread > job_.taken) {
    job_.taken = job_.sent - unread;
    job_.last_taken = Clock::now();
  }
  return job_.last_taken + timeout_;
}

Clock::time_point CommandPrinterPort::exit_look(Clock::time_point deadline) const {
  return job_.exit_fd >= 0 ? deadline : std::min(deadline, Clock::now() + kExitLook);
}

void CommandPrinterPort::end_command() {
  // The leader is not reaped before the SIGKILL, so the group's number cannot have been reused.
  kill(-job_.pid, SIGTERM);
  const auto deadline = Clock::now() + grace_;
  while (!exited_unreaped() && Clock::now() < deadline) {
    pollfd fds[3] = {{job_.errors, POLLIN, 0}, {job_.output, POLLIN, 0}, {job_.exit_fd, POLLIN, 0}};
    if (wait_.until(fds, exit_look(deadline), false) == PrinterWait::End::Ready &&
        (fds[0].revents != 0 || fds[1].revents != 0)) {
      read_errors();
    }
  }
  kill(-job_.pid, SIGKILL);
  reaped(true);
}

bool CommandPrinterPort::exited_unreaped() const {
  if (job_.exited) return true;
  siginfo_t info{};
  int result = 0;
  do {
    result = waitid(P_PID, static_cast<id_t>(job_.pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result != 0 && errno == EINTR);
  // Not our child any more counts as gone: there is nothing to wait for.
  return result != 0 || info.si_pid == job_.pid;
}

bool CommandPrinterPort::reaped(bool block) {
  if (job_.exited) return true;
  int status = 0;
  pid_t result;
  do {
    result = waitpid(job_.pid, &status, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == job_.pid) {
    job_.exited = true;
    job_.wait_status = status;
  } else if (result < 0) {
    job_.exited = true;  // not our child any more: nothing to wait for
    job_.wait_status = W_EXITCODE(127, 0);
  }
  return job_.exited;
}

void CommandPrinterPort::read_errors() {
  drain(job_.errors, messages_, kMessageLimit);
  drain(job_.output, output_, kMessageLimit);
}

void CommandPrinterPort::close_job() {
  read_errors();
  close_fd(job_.input);
  close_fd(job_.input_reader);
  close_fd(job_.errors);
  close_fd(job_.output);
  close_fd(job_.exit_fd);
  job_ = Job{};
}

std::string prefixed_messages(std::string_view messages) {
  std::string result;
  for (const std::string_view line : lines_of(messages)) {
    result += "cvrisk: printer command: ";
    result += visible_text(line);
    result += '\n';
  }
  return result;
}

std::string copies_sent(int copies, std::string_view destination, std::string_view output) {
  std::vector<std::string> ids;
  std::string rest;
  for (const std::string_view line : lines_of(output)) {
    const std::string_view id = request_id_in(line);
    if (id.empty()) {
      rest.append(line).append("\n");
    } else {
      ids.push_back(visible_text(id));
    }
  }
  if (copies == 0) return prefixed_messages(rest);
  std::string told = "cvrisk: " + std::to_string(copies) + (copies == 1 ? " copy" : " copies") +
                     " sent to " + std::string(destination);
  if (!ids.empty()) {
    std::string listed = ids.front();
    for (std::size_t i = 1; i < ids.size(); ++i) listed += ", " + ids[i];
    const std::string words = ids.size() == 1 ? " (request id " : " (request ids ";
    if (ids.size() > 2 && told.size() + words.size() + listed.size() + 1 > kMessageWidth) {
      listed = ids.front() + ", ..., " + ids.back();
    }
    told += words + listed + ")";
  }
  return told + "\n" + prefixed_messages(rest);
}

}  // namespace cvrisk
