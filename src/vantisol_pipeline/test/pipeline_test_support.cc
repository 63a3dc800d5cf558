/*
 * Gives the pipeline tests their inputs and references. CaptureFrames opens the single simulated
 * RealSense camera under a scenario, runs it frame by frame and pairs each kept frame with the
 * person mask and persons that the simulation's truth interface reports. PipelineRig builds a
 * VantisolPipeline whose camera factory yields a FeedCamera; Process emits a frame on that
 * camera's signal and waits, through mutex_ and condition_, for the output subscriber to store and
 * count the read-back image. CpuRgb, Compare and Eroded give the reference YUY2 conversion, the
 * per-pixel difference and the masks that confine it.
 */
#include "pipeline_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <opencv2/imgproc.hpp>

#include "camera/camera_realsense.h"
#include "frame_limit.h"
#include "opengl/locked_texture.h"
#include "pxc/simulation.h"
#include "test_support.h"
#include "watchdog.h"

namespace vantisol::test {

const char kTwoPeople[] =
    R"({"second_person_enter": 0, "second_person_leave": 60, "lose_face_at": 100,
        "rename_every": 100})";
const char kOnePerson[] =
    R"({"second_person_enter": 100, "second_person_leave": 101, "lose_face_at": 100,
        "rename_every": 100})";

std::vector<TrueFrame> CaptureAll(int count, int skip, const char* scenario) {
  auto frames = CaptureFrames(count, false, skip, scenario);
  EXPECT_EQ(frames.size(), size_t(count));
  // A short capture is emptied, so callers that index the frames see none rather than part of
  // them.
  if (frames.size() != size_t(count)) frames.clear();
  return frames;
}

std::vector<TrueFrame> CaptureFrames(int count, bool segmentation, int skip,
                                     const std::string& scenario) {
  ScopedScenario scoped(scenario);
  auto cameras = CameraRealSense::GetCameras();
  EXPECT_EQ(cameras.size(), 1u);
  if (cameras.empty()) return {};
  CameraRealSense& camera = *cameras[0];
  camera.EnableFaceTracking();
  camera.EnableDepthmap();
  // On, then off again unless segmentation is wanted: the same sequence that RunWithSize applies
  // to its own camera.
  camera.EnableSegmentation(true);
  if (!segmentation) camera.EnableSegmentation(false);
  auto internal = camera.internal_camera();
  internal->Device();
  auto* truth = static_cast<PXCSimulationTruth*>(
      internal->sense_manager()->QueryInstance(PXCSimulationTruth::CUID));
  EXPECT_NE(truth, nullptr);
  std::vector<TrueFrame> frames;
  // Runs skip + count times and drops the first skip frames: with skip 2 and count 3, Run is
  // called 5 times and frames 2, 3 and 4 are kept. A null frame still uses up a turn, so fewer
  // than count can come back.
  for (int i = 0; i < skip + count; ++i) {
    auto frame = internal->Run();
    EXPECT_NE(frame, nullptr);
    if (!frame || i < skip) continue;
    TrueFrame captured{frame, {}, {}, {}};
    PXCSizeI32 size{0, 0};
    const uint8_t* mask = truth ? truth->QueryPersonMask(&size) : nullptr;
    if (mask != nullptr) {
      captured.person_mask.assign(mask, mask + size_t(size.width) * size.height);
      captured.mask_size = Size{size.width, size.height};
    }
    const int persons = truth ? truth->QueryNumberOfPersons() : 0;
    for (int p = 0; p < persons; ++p) {
      PXCSimulationTruth::Person person{};
      if (truth->QueryPerson(p, &person) >= PXC_STATUS_NO_ERROR) captured.persons.push_back(person);
    }
    frames.push_back(captured);
  }
  return frames;
}

SimulatedScenario::SimulatedScenario(const std::string& json)
    : scenario_(std::make_shared<ScopedScenario>(json)) {}

SimulatedScenario::~SimulatedScenario() = default;

std::shared_ptr<const ImageData> WithFaces(const ImageData& frame,
                                           const std::map<int, FaceData>& faces) {
  return std::make_shared<const ImageData>(frame.color, frame.segmentation, frame.depth,
                                           frame.mapped_depth, faces, frame.latency);
}

PipelineRig::PipelineRig(Size output_size, bool start) : output_size_(output_size) {
  // The factory runs inside RunWithSize; camera is a plain pointer into the FeedCamera that the
  // pipeline then owns, so it stays usable only while pipeline lives.
  pipeline = std::make_unique<VantisolPipeline>([this] {
    ++factory_calls;
    auto feed = std::make_unique<FeedCamera>();
    camera = feed.get();
    std::vector<std::unique_ptr<Camera>> cameras;
    cameras.push_back(std::move(feed));
    return cameras;
  });
  pipeline->output_signal_.connect(
      [this](std::shared_ptr<LockedTexture> texture, LatencyCalculator) {
        if (before_read) before_read(texture);
        Image image;
        {
          // The texture stays locked only for the download and is released before mutex_ is taken,
          // so the two locks are never held together here.
          auto loan = texture->Lock();
          image = loan->Download(Image::Format::kRGB);
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          last_ = image;
          ++outputs_;
        }
        condition_.notify_all();
      });
  // The other stages are checked on the whole picture; the automatic camera's tests turn it on.
  pipeline->SetAutomaticCamera(false);
  if (start) Start();
}

// Stopping waits for the frame in flight.
PipelineRig::~PipelineRig() {
  test::Bounded(
      "stopping the render thread", [this] { pipeline.reset(); }, test::kFrameLimit);
}

void PipelineRig::Start() {
  pipeline->SetSharedContext();
  test::Bounded(
      "the render thread's start-up hand-shake", [this] { pipeline->InitializeOpenglContext(); },
      test::kStartLimit);
  pipeline->RunWithSize(output_size_, false);
}

Image PipelineRig::Process(std::shared_ptr<const ImageData> frame) {
  // Read before emitting so that an output landing during the wait still counts: with 4 outputs
  // before, the wait ends at 5.
  const int before = outputs();
  camera->frame_signal_(std::move(frame));
  const bool done = WaitForOutputs(before + 1);
  EXPECT_TRUE(done) << "no output within " << test::kFrameLimit.count() << " s";
  std::lock_guard<std::mutex> lock(mutex_);
  return done ? last_ : Image();
}

bool PipelineRig::WaitForOutputs(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return condition_.wait_for(lock, test::kFrameLimit, [&] { return outputs_ >= count; });
}

int PipelineRig::outputs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return outputs_;
}

Image CpuRgb(const Image& yuy2) {
  Image rgb(yuy2.size, Image::Format::kRGB);
  const uint8_t* in = yuy2.data.get();
  uint8_t* out = rgb.data.get();
  const auto byte = [](float value) {
    return uint8_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255));
  };
  for (int y = 0; y < yuy2.size.height; ++y)
    for (int x = 0; x < yuy2.size.width; ++x) {
      const size_t pixel = size_t(y) * yuy2.size.width + x;
      // YUY2 stores a pixel pair as Y0 U Y1 V; pair is the pair's first pixel, so for x = 5 it is
      // pixel - 1 and the chroma comes from bytes pair * 2 + 1 and pair * 2 + 3.
      const size_t pair = pixel - x % 2;
      // Video range: luma byte 16 maps to 0, and 235 to (235 / 255 - 0.0625) * 1.1643, about 1.0,
      // which byte then clamps to 255.
      const float Y = 1.1643f * (in[pixel * 2] / 255.0f - 0.0625f);
      const float u = in[pair * 2 + 1] / 255.0f - 0.5f, v = in[pair * 2 + 3] / 255.0f - 0.5f;
      out[pixel * 3] = byte(Y + 1.5958f * v);
      out[pixel * 3 + 1] = byte(Y - 0.39173f * u - 0.81290f * v);
      out[pixel * 3 + 2] = byte(Y + 2.017f * u);
    }
  return rgb;
}

Difference Compare(const Image& a, const Image& b, int tolerance,
                   const std::vector<uint8_t>* where) {
  Difference result;
  EXPECT_EQ(a.size, b.size);
  if (a.size != b.size) return result;
  const long pixels = long(a.size.width) * a.size.height;
  for (long i = 0; i < pixels; ++i) {
    if (where != nullptr && (*where)[i] == 0) continue;
    int worst = 0;
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(a.data.get()[i * 3 + c] - b.data.get()[i * 3 + c]));
    result.max = std::max(result.max, worst);
    result.over += worst > tolerance ? 1 : 0;
  }
  return result;
}

std::vector<uint8_t> Eroded(const std::vector<uint8_t>& mask, Size size, int radius, bool invert) {
  cv::Mat in(size.height, size.width, CV_8UC1, const_cast<uint8_t*>(mask.data()));
  cv::Mat source = invert ? (in == 0) : (in != 0);
  cv::Mat out;
  // A (2r + 1)-square kernel with a zero border: with radius 2 a pixel survives only if all 25
  // pixels around it are set, so a band radius pixels wide at the image edge is cleared too.
  cv::erode(source, out,
            cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1)),
            cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  return std::vector<uint8_t>(out.data, out.data + out.total());
}

}  // namespace vantisol::test
