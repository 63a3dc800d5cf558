// Resident memory across presses of "Reset Pipeline" in the advanced panel: the window, its
// pipeline, render thread and GL contexts are made anew each time (MainWindowStarter, as the
// program runs it). Each case runs in a process of its own, so that it starts from a fresh heap:
//   default: the stored defaults, no client;
//   effects: background replacement, face undistortion and gaze correction on, with a
//            virtual-camera client in its own process taking the frames at 1280x720.
// Prints, per case, resident memory before the first press, after 1 and after N presses, the
// memory allocated and not freed (what a leak adds to), the allocator's arena count and the
// process's threads.
//   bench_reset [presses [NAME]]      (default 10) both cases, or one, each in a process of its own
//   bench_reset --case NAME [presses] one case, in this process

#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_folder.h"
#include "child_process.h"
#include "main_window/advanced_settings_widget.h"
#include "main_window/main_window.h"
#include "utils/logging.h"

namespace {

using Clock = std::chrono::steady_clock;

// The number of one "Name:" line of /proc/self/status (kilobytes for memory).
long StatusNumber(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(name);
  while (std::getline(status, line)) {
    if (line.compare(0, length, name) == 0) return std::atol(line.c_str() + length);
  }
  return 0;
}

// The allocator's arenas (the main one and one per set of threads), from malloc_info's report.
int Arenas() {
  char* text = nullptr;
  size_t size = 0;
  FILE* report = open_memstream(&text, &size);
  if (report == nullptr) return -1;
  malloc_info(0, report);
  std::fclose(report);
  int arenas = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++arenas;
  std::free(text);
  return arenas;
}

struct Sample {
  long resident_kb;
  long in_use_kb;  // the allocator's blocks handed out and not freed, of all arenas
  int arenas;
  long threads;
};

Sample Take() {
  const struct mallinfo2 info = mallinfo2();
  return {StatusNumber("VmRSS:"), long((info.uordblks + info.hblkhd) / 1024), Arenas(),
          StatusNumber("Threads:")};
}

// Runs the event loop until `done` holds or `seconds` have passed; false on the limit.
bool PumpUntil(const std::function<bool()>& done, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The frames the current window shows, counted from the moment it is watched.
class PreviewCounter {
 public:
  void Watch(vantisol::MainWindow* window) {
    frames_ = 0;
    QObject::connect(window, &vantisol::MainWindow::ImageUpdated, window, [this] { ++frames_; });
  }
  int frames() const { return frames_; }

 private:
  int frames_ = 0;
};

// A virtual-camera client in a process of its own (pipeline_run's): asks for 1280x720 and takes
// every new frame.
std::unique_ptr<vantisol::test::ChildProcess> StartClient(const QString& folder) {
  const std::string runner =
      (QCoreApplication::applicationDirPath() + "/../../tools/pipeline_run/pipeline_run")
          .toStdString();
  auto client = std::make_unique<vantisol::test::ChildProcess>(
      std::vector<std::string>{runner, "--client-process", "1280", "720", "0",
                               folder.toStdString()},
      std::chrono::seconds(60));
  if (!client->WaitFor("ready")) {
    std::fprintf(stderr, "bench_reset: the client did not start: %s\n", client->output().c_str());
    return nullptr;
  }
  return client;
}

// Frames each window makes before memory is read: start-up and the first effects' objects are
// behind it then.
constexpr int kSettleFrames = 45;
constexpr double kLimitSeconds = 180.0;

int RunCase(const std::string& name, int presses, const QString& folder) {
  const bool effects = name == "effects";
  if (!effects && name != "default") {
    std::fprintf(stderr, "bench_reset: unknown case %s\n", name.c_str());
    return 2;
  }
  QSettings().setValue("show_welcome", false);
  QSettings().setValue("background_path", QCoreApplication::applicationDirPath() +
                                              "/../../src/vantisol_server/background.jpg");
  if (effects) {
    QSettings().setValue("enable_background_replacement", true);
    QSettings().setValue("enable_face_undistortion", true);
    QSettings().setValue("enable_gaze_correction", true);
  }
  std::unique_ptr<vantisol::test::ChildProcess> client;
  if (effects && !(client = StartClient(folder))) return 1;

  PreviewCounter counter;
  vantisol::MainWindowStarter starter;
  counter.Watch(starter.window());
  if (!PumpUntil([&] { return counter.frames() >= kSettleFrames; }, kLimitSeconds)) {
    std::fprintf(stderr, "bench_reset: the first window made no frames\n");
    return 1;
  }
  std::vector<Sample> samples{Take()};
  for (int press = 1; press <= presses; ++press) {
    QPointer<vantisol::MainWindow> old = starter.window();
    old->advanced_settings()->reset_pipeline_button->click();
    if (!PumpUntil([&] { return old.isNull() && starter.window() != nullptr; }, kLimitSeconds)) {
      std::fprintf(stderr, "bench_reset: press %d made no new window\n", press);
      return 1;
    }
    counter.Watch(starter.window());
    if (!PumpUntil([&] { return counter.frames() >= kSettleFrames; }, kLimitSeconds)) {
      std::fprintf(stderr, "bench_reset: the window of press %d made no frames\n", press);
      return 1;
    }
    samples.push_back(Take());
  }
  if (client) {
    client->Finish();
    if (client->output().find("received 0 frames") != std::string::npos ||
        client->output().find("received ") == std::string::npos) {
      std::fprintf(stderr, "bench_reset: the client received no frame: %s\n",
                   client->output().c_str());
      return 1;
    }
  }
  const auto mb = [](long kb) { return kb / 1024.0; };
  const Sample& first = samples[1];
  const Sample& last = samples.back();
  std::printf(
      "%-8s resident MB: start %.0f, after 1 press %.0f, after %d %.0f; allocated MB %.1f, %.1f, "
      "%.1f; arenas %d, %d, %d; threads %ld, %ld, %ld\n",
      name.c_str(), mb(samples[0].resident_kb), mb(first.resident_kb), presses,
      mb(last.resident_kb), mb(samples[0].in_use_kb), mb(first.in_use_kb), mb(last.in_use_kb),
      samples[0].arenas, first.arenas, last.arenas, samples[0].threads, first.threads,
      last.threads);
  std::printf("%-8s resident MB per press:", name.c_str());
  for (const Sample& sample : samples) std::printf(" %.0f", mb(sample.resident_kb));
  std::printf("\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "--case") {
    // Each case in a fresh process; the presses are passed on.
    const std::string presses = args.empty() ? "10" : args[0];
    std::vector<std::string> names{"default", "effects"};
    if (args.size() > 1) names.assign(args.begin() + 1, args.end());
    int status = 0;
    const pid_t parent = getpid();
    for (const std::string& name : names) {
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0) {
        // Ended with this process, however it ends: SIGTERM lets the case remove its folder.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
        execl("/proc/self/exe", argv[0], "--case", name.c_str(), presses.c_str(), nullptr);
        _exit(127);
      }
      int child_status = 1;
      if (child < 0 || waitpid(child, &child_status, 0) != child || child_status != 0) {
        status = WIFEXITED(child_status) && WEXITSTATUS(child_status) == 2 ? 2 : 1;
      }
    }
    return status;
  }
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: bench_reset [presses] | --case default|effects [presses]\n");
    return 2;
  }
  const int presses = args.size() > 2 ? std::atoi(args[2].c_str()) : 10;
  if (presses < 1) {
    std::fprintf(stderr, "bench_reset: presses must be 1 or more\n");
    return 2;
  }
  el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
  QLoggingCategory::setFilterRules("*.debug=false");  // analytics' lines
  const vantisol::bench::Folder own(argv[0]);
  // The simulation's default scene at its own pace, whatever the user's environment names.
  own.SetScenario("{}");
  const QString folder = QString::fromStdString(own.str());
  // Nothing listens on the discard port: analytics and the update check fail at once, locally.
  setenv("VANTISOL_ANALYTICS_URL", "http://127.0.0.1:9/collect", 1);
  setenv("VANTISOL_UPDATE_BASE_URL", "http://127.0.0.1:9/software", 1);
  vantisol::SetApplicationInfo();
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder + "/config");
  return RunCase(args[1], presses, folder);
}
