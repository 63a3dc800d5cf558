/*
 * Runs a program as a child process with its standard input and output on pipes, and reads that
 * output line by line under a deadline. Each public wait restarts the deadline through
 * StartWaiting. ReadMore is the only reader of the pipe: it fills buffer_ until data arrives, the
 * output ends or the deadline passes, and NextLine cuts lines from buffer_ and keeps each in
 * output_. Finish closes the input, drains what is left and hands over to Wait, which kills a
 * child still running at the deadline and gives its exit code. Standard error is inherited, not
 * read.
 */
#include "child_process.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent's environment, passed to posix_spawn so that the child gets the same variables.
extern char** environ;
#endif

namespace vantisol::test {

void ChildProcess::StartWaiting() { deadline_ = std::chrono::steady_clock::now() + limit_; }

std::string ChildProcess::ReadLine() {
  StartWaiting();
  return NextLine();
}

std::string ChildProcess::NextLine() {
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      // Dropping a '\r' before the '\n' lets lines compare the same whatever line ends the child
      // writes.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      output_ += line + "\n";
      return line;
    }
    // At the end of output or at the deadline, the unfinished last line is returned and kept; it
    // is often empty.
    if (!ReadMore()) {
      std::string rest;
      rest.swap(buffer_);
      output_ += rest;
      return rest;
    }
  }
}

bool ChildProcess::WaitFor(const std::string& line) {
  StartWaiting();
  for (;;) {
    const std::string next = NextLine();
    if (next == line) return true;
    // An empty result ends the wait only when nothing is buffered and nothing more can be read, so
    // a real empty line in the output lets the loop go on.
    if (next.empty() && buffer_.empty() && !ReadMore()) return false;
  }
}

int ChildProcess::Finish() {
  StartWaiting();
  // Closing the input gives the child end-of-file, its sign to finish; reading to the end keeps
  // the child from blocking on a full pipe before it exits.
  CloseInput();
  while (ReadMore()) {
  }
  buffer_.erase(std::remove(buffer_.begin(), buffer_.end(), '\r'), buffer_.end());
  output_ += buffer_;
  buffer_.clear();
  return Wait();
}

#if defined(_WIN32)

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, std::chrono::seconds limit)
    : limit_(limit) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_input = nullptr;
  HANDLE child_output = nullptr;
  if (!CreatePipe(&child_input, &input_, &inherit, 0) ||
      !CreatePipe(&output_pipe_, &child_output, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // The parent's ends must not be inherited: a child holding the write end of its own input would
  // never see end-of-file.
  SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output_pipe_, HANDLE_FLAG_INHERIT, 0);
  std::string command;
  // Each argument is quoted and followed by a blank, e.g. {a, b c} gives "a" "b c" .
  for (const std::string& argument : arguments) command += "\"" + argument + "\" ";
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = child_output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process_);
  // With the child's ends closed here, the output pipe ends once the child, and whatever inherited
  // that end, has exited.
  CloseHandle(child_input);
  CloseHandle(child_output);
  if (!started) throw std::runtime_error("CreateProcess failed for " + command);
}

ChildProcess::~ChildProcess() {
  if (running_) Kill();
  CloseInput();
  if (output_pipe_ != nullptr) CloseHandle(output_pipe_);
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

bool ChildProcess::ReadMore() {
  // An anonymous pipe has no timed read: look for data first.
  for (;;) {
    DWORD available = 0;
    // A failed peek, as on a pipe whose writer has gone, counts as the end of output.
    if (!PeekNamedPipe(output_pipe_, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) break;
    if (std::chrono::steady_clock::now() >= deadline_) {
      output_ += "[no output from the child in time]\n";
      return false;
    }
    Sleep(5);
  }
  char chunk[4096];
  DWORD count = 0;
  if (!ReadFile(output_pipe_, chunk, sizeof(chunk), &count, nullptr) || count == 0) return false;
  buffer_.append(chunk, count);
  return true;
}

void ChildProcess::Send(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void ChildProcess::CloseInput() {
  if (input_ == nullptr) return;
  CloseHandle(input_);
  input_ = nullptr;
}

int ChildProcess::Wait() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  if (WaitForSingleObject(process_.hProcess, DWORD(std::max<int64_t>(0, left.count()))) !=
      WAIT_OBJECT_0) {
    output_ += "[the child did not exit in time: killed]\n";
    // 128 + 9 is what the POSIX build reports for a child ended by SIGKILL.
    TerminateProcess(process_.hProcess, 128 + 9);
    WaitForSingleObject(process_.hProcess, INFINITE);
  }
  running_ = false;
  DWORD code = 0;
  GetExitCodeProcess(process_.hProcess, &code);
  return static_cast<int>(code);
}

void ChildProcess::Kill() {
  TerminateProcess(process_.hProcess, 9);
  // The deadline is restarted so that Wait has a full limit to see the terminated child go.
  StartWaiting();
  Wait();
}

#else

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, std::chrono::seconds limit)
    : limit_(limit) {
  int to_child[2];
  int from_child[2];
  // O_CLOEXEC keeps the parent's ends out of the child; the dup2 actions below give the child its
  // own copies on descriptors 0 and 1.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, so arguments[0] must be a path such as /bin/sh.
  const int result = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  input_ = to_child[1];
  output_pipe_ = from_child[0];
  if (result != 0) throw std::runtime_error("posix_spawn failed for " + arguments[0]);
  // A child that ends early must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  if (running_) Kill();
  CloseInput();
  close(output_pipe_);
}

bool ChildProcess::ReadMore() {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    pollfd ready{output_pipe_, POLLIN, 0};
    // The remainder is recomputed on each pass, so an interrupted poll still ends at the deadline;
    // a negative remainder becomes 0, a single check.
    const int result = poll(&ready, 1, int(std::max<int64_t>(0, left.count())));
    if (result > 0) break;
    if (result == 0) {
      output_ += "[no output from the child in time]\n";
      return false;
    }
    if (errno != EINTR) return false;
  }
  char chunk[4096];
  ssize_t count;
  do {
    count = read(output_pipe_, chunk, sizeof(chunk));
  } while (count < 0 && errno == EINTR);
  // A count of 0 is the end of output: every holder of the write end has closed it.
  if (count <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(count));
  return true;
}

void ChildProcess::Send(const std::string& line) {
  const std::string text = line + "\n";
  if (write(input_, text.data(), text.size()) < 0) return;
}

void ChildProcess::CloseInput() {
  if (input_ < 0) return;
  close(input_);
  input_ = -1;
}

int ChildProcess::Wait() {
  int status = 0;
  for (;;) {
    // Polling every 2 ms instead of blocking lets the deadline be checked.
    const pid_t result = waitpid(pid_, &status, WNOHANG);
    if (result == pid_ || (result < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline_) {
      output_ += "[the child did not exit in time: killed]\n";
      KillGroup();
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    usleep(2000);
  }
  running_ = false;
  // A child ended by a signal gives 128 plus that signal, e.g. 137 for SIGKILL (9).
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child that leads a process group of its own (as `timeout` makes itself) takes its group with
// it; otherwise its children would live on, holding the test's output open.
void ChildProcess::KillGroup() {
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

void ChildProcess::Kill() {
  KillGroup();
  StartWaiting();
  Wait();
}

OwnTestRun RunOwnTest(const std::string& name, const std::vector<std::string>& variables,
                      std::chrono::seconds limit) {
  // In the shell $0 is "sh" and "$@" is the rest. env sets the variables and runs the test binary,
  // and exec leaves no shell in between. 2>&1 sends its standard error into the captured output.
  // For example, {"A=1"} and "S.DISABLED_X" run env A=1 <this binary>
  // --gtest_also_run_disabled_tests --gtest_filter=S.DISABLED_X.
  std::vector<std::string> command{"/bin/sh", "-c", "exec env \"$@\" 2>&1", "sh"};
  command.insert(command.end(), variables.begin(), variables.end());
  // /proc/self/exe names the running test binary, so the test program reruns itself; the extra
  // flag is needed because the chosen test is a disabled one.
  command.insert(command.end(), {std::filesystem::read_symlink("/proc/self/exe").string(),
                                 "--gtest_also_run_disabled_tests", "--gtest_filter=" + name});
  ChildProcess child(command, limit);
  const int code = child.Finish();
  return {code, child.output()};
}

#endif

}  // namespace vantisol::test
