// The simulated runtime's frames agree with themselves and with their ground truth.
#include "pxc/simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "camera/camera_realsense.h"
#include "child_process.h"
#include "frame_limit.h"
#include "test_support.h"

namespace vantisol {
namespace {

// Holds the scenario and the one camera it yields; every test calls Open first, since Frame and
// Truth both use camera_.
class SimulationTest : public testing::Test {
 protected:
  // Drops the old camera before its scenario, so no camera outlives the scenario it came from; a
  // failed size check returns early and leaves camera_ empty. The four features are enabled so
  // that frames carry the faces, mapped depth and segmentation checked below.
  void Open(const std::string& json = "{}") {
    camera_.reset();
    scenario_.reset();
    scenario_ = std::make_unique<test::ScopedScenario>(json);
    auto cameras = CameraRealSense::GetCameras();
    ASSERT_EQ(cameras.size(), 1u);
    camera_ = std::move(cameras[0]);
    camera_->EnableFaceTracking();
    camera_->EnableDepthmap();
    camera_->EnableDepthProjection();
    camera_->EnableSegmentation(true);
  }
  // Calls Device, then Run number + 1 times because of the post-decrement, keeping the last frame:
  // Frame(0) runs once, Frame(10) eleven times.
  std::shared_ptr<const ImageData> Frame(int number) {
    auto internal = camera_->internal_camera();
    internal->Device();
    std::shared_ptr<const ImageData> frame;
    while (number-- >= 0) frame = internal->Run();
    return frame;
  }
  // Queries the ground-truth interface from the sense manager by its CUID; the cast takes the
  // returned instance to be of that type.
  PXCSimulationTruth* Truth() {
    return static_cast<PXCSimulationTruth*>(
        camera_->internal_camera()->sense_manager()->QueryInstance(PXCSimulationTruth::CUID));
  }

  // Declared before camera_, so on destruction the camera goes first, the same order Open keeps.
  std::unique_ptr<test::ScopedScenario> scenario_;
  std::unique_ptr<CameraRealSense> camera_;
};

TEST_F(SimulationTest, LandmarksProjectOntoTheirImagePositions) {
  Open();
  auto frame = Frame(10);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->faces.size(), 1u);
  const FaceData& face = frame->faces.begin()->second;
  EXPECT_FALSE(face.landmarks_invalid);
  ASSERT_GT(face.landmarks.size(), 20u);
  // K is read as a row-major 3 x 3 matrix: K[0] and K[4] are the focal lengths, K[2] and K[5] the
  // principal point.
  const auto& K = frame->color.calibration.K;
  for (const LandmarkData& l : face.landmarks) {
    // World positions are metres in the camera space of the frame (y down after the sign flip).
    const float u = K[0] * l.world[0] / l.world[2] + K[2];
    const float v = K[4] * l.world[1] / l.world[2] + K[5];
    EXPECT_NEAR(u, l.image[0], 0.5f);
    EXPECT_NEAR(v, l.image[1], 0.5f);
    EXPECT_GE(l.image[0], face.rect.x);
    EXPECT_LE(l.image[0], face.rect.x + face.rect.width);
  }
  // position is in metres and average_depth in millimetres, so a face at 0.6 m needs an average
  // between 480 and 720.
  EXPECT_NEAR(face.position[2] * 1000, face.average_depth, 120);
}

TEST_F(SimulationTest, MappedDepthAgreesWithTheFacesAverageDepth) {
  Open();
  auto frame = Frame(5);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->faces.size(), 1u);
  const FaceData& face = frame->faces.begin()->second;
  ASSERT_GT(face.average_depth, 300);
  const auto* mapped = reinterpret_cast<const uint16_t*>(frame->mapped_depth.data.get());
  const int w = frame->mapped_depth.size.width;
  std::vector<uint16_t> values;
  // The box's central part is all face.
  const Rectangle& r = face.rect;
  // Scans the middle third in each direction: a rect 90 high at y = 30 gives rows 60 to 89. Zero
  // depths are holes and are skipped.
  for (int y = r.y + r.height / 3; y < r.y + 2 * r.height / 3; ++y)
    for (int x = r.x + r.width / 3; x < r.x + 2 * r.width / 3; ++x)
      if (mapped[y * w + x]) values.push_back(mapped[y * w + x]);
  ASSERT_GT(values.size(), 100u);
  // Partial sort puts the median at the middle index, so a few outliers from the face's edge
  // cannot move it.
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  EXPECT_NEAR(values[values.size() / 2], face.average_depth, 40);
}

TEST_F(SimulationTest, SegmentationAlphaCoversThePerson) {
  Open();
  auto frame = Frame(3);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->segmentation.format, Image::Format::kBGRA);
  PXCSizeI32 size{};
  const uint8_t* mask = Truth()->QueryPersonMask(&size);
  ASSERT_EQ(size.width, frame->segmentation.size.width);
  const size_t n = size_t(size.width) * size.height;
  size_t person = 0, agree = 0;
  // The mask marks the person with 255; the alpha, byte 3 of each BGRA texel, must be opaque
  // exactly there, and the person must fill more than a twentieth of the image.
  for (size_t i = 0; i < n; ++i) {
    const bool alpha = frame->segmentation.data.get()[i * 4 + 3] == 255;
    person += mask[i] == 255;
    agree += alpha == (mask[i] == 255);
  }
  EXPECT_GT(person, n / 20);
  EXPECT_EQ(agree, n);
}

TEST_F(SimulationTest, DepthLooksLikeADepthCamera) {
  Open();
  auto frame = Frame(2);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->depth.size, (Size{640, 480}));
  const auto* depth = reinterpret_cast<const uint16_t*>(frame->depth.data.get());
  int holes = 0, wall = 0;
  // No value may exceed 3000; there must be more than 100 zero holes and more than 10000 pixels
  // within 50 of 2000.
  for (int i = 0; i < 640 * 480; ++i) {
    EXPECT_LE(depth[i], 3000);
    holes += depth[i] == 0;
    wall += depth[i] > 1950 && depth[i] < 2050;
  }
  EXPECT_GT(holes, 100);
  EXPECT_GT(wall, 10000);
  const Calibration& c = frame->depth.calibration;
  EXPECT_NE(c.k1, 0);
  // Only the magnitude of the x translation is checked, not its sign.
  EXPECT_NEAR(std::fabs(c.T[0]), 0.025f, 1e-6f);
}

TEST_F(SimulationTest, SameSeedSameFrames) {
  Open(R"({"seed": 4})");
  auto a = Frame(2);
  Open(R"({"seed": 4})");
  auto b = Frame(2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // YUY2 and 16-bit depth both take two bytes per pixel, so each comparison covers the whole
  // image.
  const size_t bytes = size_t(a->color.size.width) * a->color.size.height * 2;
  EXPECT_EQ(std::memcmp(a->color.data.get(), b->color.data.get(), bytes), 0);
  EXPECT_EQ(std::memcmp(a->depth.data.get(), b->depth.data.get(), 640 * 480 * 2), 0);
}

TEST_F(SimulationTest, ColourGainChangesTheExposure) {
  Open();
  auto mean = [](const std::shared_ptr<const ImageData>& f) {
    double sum = 0;
    const size_t n = size_t(f->color.size.width) * f->color.size.height;
    for (size_t i = 0; i < n; ++i) sum += f->color.data.get()[i * 2];  // luma of YUY2
    return sum / n;
  };
  const double normal = mean(Frame(0));
  camera_->SetColorBrightness(120);  // SR300: gain
  const double bright = mean(Frame(0));
  // Raising the value to 120 must lift the mean luma of the next frame by more than a fifth.
  EXPECT_GT(bright, normal * 1.2);
}

TEST_F(SimulationTest, TheScriptRenamesLosesAndAddsFaces) {
  Open(R"({"rename_every": 0.2, "lose_face_at": 0.3, "lose_face_frames": 2,
           "second_person_enter": -1, "second_person_leave": 2.5, "period": 3})");
  std::vector<int> counts;
  std::vector<int> first_ids;
  auto internal = camera_->internal_camera();
  internal->Device();
  // Forty frames in a row on one device, recording each frame's face count and the id of its first
  // face; some frame must show two faces.
  for (int i = 0; i < 40; ++i) {
    auto frame = internal->Run();
    ASSERT_NE(frame, nullptr);
    counts.push_back(int(frame->faces.size()));
    if (!frame->faces.empty()) first_ids.push_back(frame->faces.begin()->first);
  }
  EXPECT_NE(std::find(counts.begin(), counts.end(), 2), counts.end());
  std::sort(first_ids.begin(), first_ids.end());
  first_ids.erase(std::unique(first_ids.begin(), first_ids.end()), first_ids.end());
  EXPECT_GE(first_ids.size(), 3u);  // renamed at least twice in 40 frames
}

// A consumer that falls behind (blur on a busy machine) is given the frame of now once it asks
// again, as a camera does: no frame after its stall is more than a frame older than the wall
// clock, or newer.
TEST_F(SimulationTest, AConsumerThatStallsGetsTheFrameOfNow) {
  test::ScopedScenario paced(R"({"paced": true})");
  // Each line waits for a frame: "ready" for the first.
  test::ChildProcess consumer({VANTISOL_CAMERA_PROBE}, test::kFrameLimit);
  ASSERT_TRUE(consumer.WaitFor("ready")) << consumer.output();
  consumer.Send("stall 2000");
  // One frame at 30 per second is 33333.3 microseconds, rounded up so the bound leans toward
  // passing.
  constexpr int64_t kFrame = 33334;  // microseconds, rounded up
  for (int i = 0; i < 5; ++i) {
    // Each reply reads "frame scene asked received": a scene up to one frame older than the
    // request passes, and a scene later than its receipt fails.
    const std::string line = consumer.ReadLine();
    std::istringstream fields(line);
    std::string word;
    int64_t scene = 0, asked = 0, received = 0;
    ASSERT_TRUE(fields >> word >> scene >> asked >> received && word == "frame")
        << consumer.output();
    EXPECT_GE(scene + kFrame, asked) << line;
    EXPECT_LE(scene, received) << line;
  }
  EXPECT_EQ(consumer.Finish(), 0) << consumer.output();
}

}  // namespace
}  // namespace vantisol
