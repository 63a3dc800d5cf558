// The tools' command lines are read before anything needs a display: help and bad options answer
// on a machine without one. Running needs an X display with OpenGL 4.3: without one the tool says
// so and stops, instead of being ended by Qt or crashing on a missing context. What cannot be run
// (a scenario that cannot be used, a folder that cannot be made or written, the channel held by
// the program or another producer) is one error line on standard error, nothing on standard
// output, and exit code 2; a refused run leaves the producer's channel as it was, and no run
// leaves a file behind, also when it is ended by SIGINT or SIGTERM; one that ignored them when it
// started runs on to its end.
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "test_folder.h"
#include "watchdog.h"

namespace vantisol::tools {
namespace {

struct CommandCase {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // set on top of one without a display
  int exit_code;
  // Text the tool must print: on standard output when it succeeds, else on standard error; all it
  // prints there when the text ends with a line end. The other stream stays empty. kMadeFile in it
  // stands for the name of the scenario file the run made.
  std::string said;
  std::string tool = VANTISOL_PIPELINE_RUN;
  // The channel_probe command whose stand-in serves the frame channel meanwhile: "server" for
  // another producer, "program" for the program.
  std::string producer = "";
  // Planted at every name a scenario file of the rows before had, and by the tool's own process
  // just before it starts at the name its scenario file once had (pipeline_run_<pid>.json): "link"
  // (to a file of the test's) or "file". It must stay as it was: neither followed, nor written, nor
  // removed; the run makes a file of its own.
  std::string plant = "";
  // Sent to the tool, held stopped, once it runs: its first monitor line is out (such rows ask for
  // --monitor).
  int signal = 0;
  // Run by the tool's own process just before it starts.
  std::string shell = "";
};

const std::string kMadeFile = "<the scenario file made>";

std::string Read(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a refused run must leave alone of the producer's channel: the objects in the folder and
// the header's size and client byte.
std::string ChannelState(const std::string& objects) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(objects))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string state;
  for (const std::string& name : names) state += name + "\n";
  const std::string header = Read(objects + "/map.Vantisol%3A%3ASharedImageHeader");
  if (header.size() != 12) return state + "no header";
  int32_t size[2];
  std::memcpy(size, header.data(), sizeof(size));
  return state + "size " + std::to_string(size[0]) + "x" + std::to_string(size[1]) + " client " +
         std::to_string(int(header[8]));
}

// The names of the scenario files made in a folder, from inotify's reports of what was created.
class MadeScenarioFiles {
 public:
  explicit MadeScenarioFiles(const std::string& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CREATE), 0) << std::strerror(errno);
  }
  ~MadeScenarioFiles() { close(fd_); }
  MadeScenarioFiles(const MadeScenarioFiles&) = delete;
  MadeScenarioFiles& operator=(const MadeScenarioFiles&) = delete;

  // Those made since the last call.
  std::vector<std::string> Take() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    ssize_t size;
    while ((size = read(fd_, buffer, sizeof(buffer))) > 0) {
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name).rfind("pipeline_run_", 0) == 0)
          names.push_back(event->name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

// The state of a process as /proc tells it ('T' when stopped), or 0 when it is gone.
char State(pid_t pid) {
  const std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
  const auto end = stat.rfind(") ");
  return end == std::string::npos ? 0 : stat[end + 2];
}

// Polls until `condition` holds; false when the start's limit passed first.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + test::kStartLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ToolCommandLineTest, AnswersOrRefusesWithOneLine) {
  // The channel and the files of this test only.
  test::TemporaryFolder folder;
  // Closed to others, as a runtime folder is: Qt warns about any other.
  std::filesystem::permissions(folder.str(), std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", folder.str().c_str(), 1);
  const std::string missing = folder.str() + "/missing.json",
                    broken = folder.str() + "/broken.json";
  std::ofstream(broken) << R"({"paced": )";
  // A file that cannot be written: a folder has its name.
  const std::string blocked = folder.str() + "/blocked";
  std::filesystem::create_directories(blocked + "/frame0_color.png");
  const char* display = std::getenv("DISPLAY");
  const std::vector<std::string> shown = {"QT_QPA_PLATFORM=xcb",
                                          std::string("DISPLAY=") + (display ? display : "")};
  const std::string cannot_start = "error: CameraRealSense: Could not start the camera runtime: ";
  const std::string needs =
      "; pipeline_run needs an X display with OpenGL 4.3 (Xvfb will do: xvfb-run -a -s \"-noreset "
      "-screen "
      "0 1280x1024x24\" pipeline_run ...)";
  const std::string help = "  --frames N            output frames to run (300)";
  const std::vector<std::string> xcb = {"QT_QPA_PLATFORM=xcb"};
  const std::string stdout_file = folder.str() + "/stdout";
  // A temporary folder whose scenario file's name is one byte longer than a path may be.
  const std::string too_long =
      "/" + std::string(PATH_MAX - 1 - std::strlen("/pipeline_run_XXXXXX.json"), 'd');
  std::vector<CommandCase> cases = {
      {{"--help"}, xcb, 0, help},
      {{"--mode", "2", "--help"}, xcb, 0, help},
      {{"--no-such-option"}, xcb, 2, ""},
      {{"--frames"}, xcb, 2, ""},
      {{"--frames", "10", "--size", "640x480", "--seconds", "5", "--png-every", "0", "--bg-thresh",
        "-1", "--face-scale", "80", "120", "--help"},
       xcb,
       0,
       help},
      {{"--size", "640x480junk"},
       xcb,
       2,
       "--size wants WxH with whole numbers from 1 to 8192, not \"640x480junk\""},
      {{"--mode", "3"}, xcb, 2, "--mode wants a whole number from 0 to 2, not \"3\""},
      {{"--face-scale", "100", "abc"},
       xcb,
       2,
       "--face-scale wants a whole number from 80 to 120, not \"abc\""},
      {{"--frames", "1"}, xcb, 2, "error: no X display could be opened" + needs},
      // A display that is named but not there.
      {{"--frames", "1"},
       {"QT_QPA_PLATFORM=xcb", "DISPLAY=:9731"},
       2,
       "error: no X display could be opened" + needs},
      // Qt starts without X, but its contexts need one. (Qt's offscreen plug-in keeps its screen
      // to the end of the process, which the leak checker would report.)
      {{"--frames", "1"},
       {"ASAN_OPTIONS=detect_leaks=0", "QT_QPA_PLATFORM=offscreen"},
       2,
       "error: no OpenGL context could be made" + needs},
      {{"--frames", "1", "--scenario", missing},
       shown,
       2,
       cannot_start + "cannot open the scenario " + missing + ": No such file or directory"},
      {{"--frames", "1", "--scenario", broken},
       shown,
       2,
       cannot_start + "invalid JSON in the scenario " + broken},
      {{"--png-every", "1", "--out", "/dev/null/out"},
       xcb,
       2,
       "error: the folder /dev/null/out cannot be made: Not a directory"},
      // A temporary folder that is a file.
      {{"--frames", "1"},
       {"QT_QPA_PLATFORM=xcb", "TMPDIR=" + broken},
       2,
       "error: cannot make the scenario file " + broken +
           "/pipeline_run_XXXXXX.json: Not a directory"},
      // Refused before the name is copied anywhere.
      {{"--frames", "1"},
       {"QT_QPA_PLATFORM=xcb", "TMPDIR=" + too_long},
       2,
       "error: cannot make the scenario file " + too_long +
           "/pipeline_run_XXXXXX.json: File name too long\n"},
      // A scenario file that cannot be written: no file may grow, and trying does not end the run.
      {{"--frames", "1"},
       xcb,
       2,
       "error: cannot write the scenario file " + folder.str() + "/" + kMadeFile +
           ": File too large\n",
       VANTISOL_PIPELINE_RUN,
       "",
       "",
       0,
       "ulimit -f 0 && trap '' XFSZ"},
      {{"--frames", "1"},
       shown,
       2,
       "error: the program Vantisol is running (Already a server running!)",
       VANTISOL_PIPELINE_RUN,
       "program"},
      {{"--frames", "1"},
       shown,
       2,
       "error: another producer holds the frame channel (Already a server running!)",
       VANTISOL_PIPELINE_RUN,
       "server"},
      // Refused before its client registers, which would have changed what the program serves.
      {{"--frames", "30", "--client", "--size", "640x480"},
       shown,
       2,
       "error: the program Vantisol is running (Already a server running!)",
       VANTISOL_PIPELINE_RUN,
       "program"},
      // The client had started: its line goes with the error, not to standard output.
      {{"--frames", "1", "--client", "--scenario", broken},
       shown,
       2,
       cannot_start + "invalid JSON in the scenario " + broken},
      // Ended by a signal while running: the scenario file goes, and the signal ends the tool as
      // it would have.
      {{"--seconds", "600", "--monitor"},
       shown,
       128 + SIGTERM,
       "monitor 0 ",
       VANTISOL_PIPELINE_RUN,
       "",
       "link",
       SIGTERM},
      {{"--seconds", "600", "--monitor"},
       shown,
       128 + SIGINT,
       "monitor 0 ",
       VANTISOL_PIPELINE_RUN,
       "",
       "file",
       SIGINT},
      {{"--help"}, {}, 0, "usage: camera_dump [folder] [frames]", VANTISOL_CAMERA_DUMP},
      {{"/dev/null/out"},
       {},
       2,
       "error: the folder /dev/null/out cannot be made: Not a directory",
       VANTISOL_CAMERA_DUMP},
      {{folder.str(), "1", "junk"}, {}, 2, "unexpected argument junk", VANTISOL_CAMERA_DUMP},
      {{blocked, "1"},
       {},
       2,
       "error: cannot write " + blocked + "/frame0_color.png",
       VANTISOL_CAMERA_DUMP},
      // A store without the camera runtime.
      {{folder.str(), "1"},
       {"VANTISOL_REGISTRY=" + missing},
       2,
       "error: No camera found",
       VANTISOL_CAMERA_DUMP},
      {{folder.str(), "junk"},
       {},
       2,
       "frames wants a whole number from 1 to 100, not \"junk\"",
       VANTISOL_CAMERA_DUMP},
      {{folder.str(), "1"},
       {"VANTISOL_CAMERA_SCENARIO=" + missing},
       2,
       cannot_start + "cannot open the scenario " + missing,
       VANTISOL_CAMERA_DUMP},
  };
  // Every numeric option refuses a number with something after it, and names its range.
  const std::pair<const char*, const char*> ranges[] = {{"--frames", "1 to 2147483647"},
                                                        {"--png-every", "0 to 2147483647"},
                                                        {"--seconds", "0 to 604800"},
                                                        {"--cycle-effects", "0 to 604800"},
                                                        {"--mode", "0 to 2"},
                                                        {"--blur", "0 to 30"},
                                                        {"--gaze", "0 to 60"},
                                                        {"--undistortion", "0 to 40"},
                                                        {"--bg-thresh", "-1 to 5000"},
                                                        {"--face-scale", "80 to 120"}};
  for (const auto& [option, range] : ranges) {
    cases.push_back({{option, "7x"},
                     xcb,
                     2,
                     std::string(option) + " wants a whole number from " + range + ", not \"7x\""});
  }
  // Started with the signal ignored, as a shell starts a run in the background: it runs on.
  for (const auto& [signal, name] : {std::pair(SIGINT, "INT"), std::pair(SIGTERM, "TERM")}) {
    cases.push_back({{"--frames", "60", "--monitor"},
                     shown,
                     0,
                     "frames 60 in ",
                     VANTISOL_PIPELINE_RUN,
                     "",
                     "",
                     signal,
                     std::string("trap '' ") + name});
  }
  const std::string objects = folder.str() + "/vantisol", pid_file = folder.str() + "/pid";
  const std::string bait = folder.str() + "/bait";
  std::ofstream(bait) << "kept";
  MadeScenarioFiles made(folder.str());
  // The names the scenario files of the rows so far had: a run must foresee none.
  std::set<std::string> made_before;
  for (const CommandCase& c : cases) {
    std::string trace = c.tool;
    for (const std::string& text : c.environment) trace = text + " " + trace;
    for (const std::string& text : c.arguments) trace += " " + text;
    SCOPED_TRACE(trace + (c.plant.empty() ? "" : " (planted: " + c.plant + ")") +
                 (c.shell.empty() ? "" : " (after: " + c.shell + ")"));
    std::unique_ptr<test::ChildProcess> producer;
    std::string channel;
    if (!c.producer.empty()) {
      producer = std::make_unique<test::ChildProcess>(
          std::vector<std::string>{VANTISOL_CHANNEL_PROBE, c.producer});
      ASSERT_TRUE(producer->WaitFor("ready")) << producer->output();
      channel = ChannelState(objects);
    }
    std::vector<std::string> planted;
    if (!c.plant.empty()) {
      EXPECT_FALSE(made_before.empty()) << "no row before made a scenario file";
      for (const std::string& name : made_before) {
        planted.push_back(folder.str() + "/" + name);
        if (c.plant == "link")
          std::filesystem::create_symlink(bait, planted.back());
        else
          std::filesystem::copy_file(bait, planted.back());
      }
    }
    made.Take();
    // The temporary files of the runs are this test's too.
    std::vector<std::string> command = {
        "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "TMPDIR=" + folder.str()};
    command.insert(command.end(), c.environment.begin(), c.environment.end());
    // Standard error is read through the pipe, standard output from a file. A run gets as far as
    // the camera's start: the limit of a start. The shell that becomes the tool tells its id,
    // plants what the row asks for and runs the row's commands.
    const std::string plant = c.plant == "link"   ? "ln -s \"$TMPDIR/bait\" "
                              : c.plant == "file" ? "cp \"$TMPDIR/bait\" "
                                                  : "";
    std::filesystem::remove(pid_file);
    command.insert(command.end(),
                   {"/bin/sh", "-c", "exec /usr/bin/timeout \"$@\" 2>&1 >\"$0\"", stdout_file,
                    std::to_string(test::kStartLimit.count()), "/bin/sh", "-c",
                    "echo $$ >\"$0\" && " +
                        (plant.empty() ? "" : plant + "\"$TMPDIR/pipeline_run_$$.json\" && ") +
                        (c.shell.empty() ? "" : c.shell + " && ") + "exec \"$@\"",
                    pid_file, c.tool});
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    test::ChildProcess tool(command, test::kStartLimit);
    pid_t pid = 0;
    if (c.signal != 0 || !c.plant.empty()) {
      EXPECT_TRUE(WaitUntil([&] { return (pid = std::atoi(Read(pid_file).c_str())) > 0; }));
    }
    if (!c.plant.empty()) {
      planted.push_back(folder.str() + "/pipeline_run_" + std::to_string(pid) + ".json");
    }
    std::vector<std::string> names;
    const auto take_made = [&] {
      for (const std::string& name : made.Take()) {
        if (std::find(planted.begin(), planted.end(), folder.str() + "/" + name) == planted.end())
          names.push_back(name);
      }
    };
    if (c.signal != 0 && pid > 0) {
      EXPECT_TRUE(WaitUntil([&] {
        return ::kill(pid, 0) != 0 || Read(stdout_file).find("monitor 0 ") != std::string::npos;
      }));
      // Stopped first, so that the signal is known to come while the run holds its file, however
      // soon the run would have ended.
      ::kill(pid, SIGSTOP);
      EXPECT_TRUE(WaitUntil([&] {
        const char state = State(pid);
        return state != 'R' && state != 'S' && state != 'D';
      }));
      EXPECT_EQ(State(pid), 'T');
      EXPECT_EQ(Read(stdout_file).find("\nframes "), std::string::npos) << "the run had ended";
      take_made();
      EXPECT_EQ(names.size(), 1u);
      for (const std::string& name : names) {
        EXPECT_TRUE(std::filesystem::exists(folder.str() + "/" + name)) << name;
      }
      ::kill(pid, c.signal);
      ::kill(pid, SIGCONT);
    }
    EXPECT_EQ(tool.Finish(), c.exit_code) << tool.output();
    take_made();
    std::string said = c.said;
    if (const auto at = said.find(kMadeFile); at != std::string::npos) {
      EXPECT_EQ(names.size(), 1u);
      said.replace(at, kMadeFile.size(), names.empty() ? "" : names[0]);
    }
    const std::string output = Read(stdout_file);
    // A run ended by a signal has said on standard output what it had to say so far.
    const bool refused = c.exit_code != 0 && c.signal == 0;
    const std::string& stream = refused ? tool.output() : output;
    if (!said.empty() && said.back() == '\n') {
      EXPECT_EQ(stream, said);
    } else {
      EXPECT_NE(stream.find(said), std::string::npos)
          << "standard output: " << output << "\nstandard error: " << tool.output();
    }
    EXPECT_EQ(refused ? output : tool.output(), "");
    if (!c.plant.empty()) {
      EXPECT_FALSE(names.empty()) << "no scenario file of its own";
    }
    for (const std::string& file : planted) {
      EXPECT_EQ(Read(file), "kept") << file;
      EXPECT_EQ(std::filesystem::is_symlink(file), c.plant == "link") << file;
      std::filesystem::remove(file);
    }
    made_before.insert(names.begin(), names.end());
    if (producer) {
      EXPECT_EQ(ChannelState(objects), channel);
      // Asked whether a client is there, the producer would drop a client left registered, with a
      // warning.
      producer->Send("client");
      EXPECT_TRUE(producer->WaitFor("client 0"));
      EXPECT_EQ(producer->Finish(), 0);
      EXPECT_EQ(producer->output(), "ready\nclient 0\n");
    }
    // Removed once reported, so that each row reports its own.
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.str())) {
      if (entry.path().filename().string().rfind("pipeline_run_", 0) == 0)
        left.push_back(entry.path());
    }
    for (const auto& file : left) {
      ADD_FAILURE() << "left behind: " << file;
      std::filesystem::remove(file);
    }
  }
}

}  // namespace
}  // namespace vantisol::tools
