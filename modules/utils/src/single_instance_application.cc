#include "utils/single_instance_application.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "kernel_objects.h"
#include "utils/logging.h"

namespace vantisol::utils {

namespace {

std::string MarkerName(const std::string& name) { return "Vantisol_" + name + "_mutex"; }

// The marker when this caller is the first holder of `name`, else null.
platform::InstanceMarker* Claim(const std::string& name) {
  int error = 0;
  platform::InstanceMarker* mutex_handle = platform::CreateInstanceMarker(MarkerName(name), &error);
  if (error == 0) {
    VANTISOL_CHECK(mutex_handle != nullptr);
    return mutex_handle;
  }
  if (error != platform::kErrorAccessDenied && error != platform::kErrorAlreadyExists) {
    LOG(ERROR) << "Unknown error occurred: " << error;
  }
  return nullptr;
}

// The answers of IsFirstApplication, each with its claim while the process holds it.
struct FirstAnswers {
  struct Answer {
    bool first;
    platform::InstanceMarker* marker;
  };
  std::mutex mutex;
  std::map<std::string, Answer> answers;
  bool release_at_exit = false;
};

// Never destroyed: the answers hold for the whole process, also during static destruction.
FirstAnswers& Answers() {
  static auto* answers = new FirstAnswers;
  return *answers;
}

// At a normal end the claims are given up as a guard's are, removing their files; the answers
// stay. After a crash the system gives them up and the file is a leftover anyone may take.
void ReleaseAtExit() {
  FirstAnswers& all = Answers();
  std::lock_guard<std::mutex> lock(all.mutex);
  for (auto& [name, answer] : all.answers) {
    if (answer.marker != nullptr) platform::ReleaseInstanceMarker(answer.marker);
    answer.marker = nullptr;
  }
}

}  // namespace

bool IsFirstApplication(const std::string& name) {
  FirstAnswers& all = Answers();
  std::lock_guard<std::mutex> lock(all.mutex);
  const auto cached = all.answers.find(name);
  if (cached != all.answers.end()) return cached->second.first;
  platform::InstanceMarker* marker = Claim(name);
  if (marker != nullptr && !all.release_at_exit) {
    // Registered after the object folder's own statics are made, so it runs before they go.
    all.release_at_exit = std::atexit(ReleaseAtExit) == 0;
  }
  all.answers[name] = {marker != nullptr, marker};
  return marker != nullptr;
}

InstanceGuard::InstanceGuard(const std::string& name) : marker_(Claim(name)) {}

InstanceGuard::~InstanceGuard() {
  if (marker_ != nullptr) platform::ReleaseInstanceMarker(marker_);
}

bool InstanceGuard::IsHeld(const std::string& name) {
  return platform::InstanceMarkerHeld(MarkerName(name));
}

}  // namespace vantisol::utils
