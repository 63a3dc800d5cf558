/*
 * Checks the GPU passes against CPU references after reading their results back. The colour
 * converter is compared with its own formula and with OpenCV, the bilateral filter with a
 * double-precision sum at four sigma pairs, and the scaler in fill and fit modes on a known grid.
 * Each test uploads an Image into a Texture, runs the pass and compares pixel by pixel within a
 * small tolerance.
 */
#include "opengl/image_filters.h"

#include <glbinding/gl/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

#include "gl_test.h"

namespace vantisol {
namespace {

// Clamps to [0, 1] and rounds to the nearest byte, halves away from zero: 0.5 gives 127.5 and so
// 128.
uint8_t ToByte(float value) { return uint8_t(std::lround(std::clamp(value, 0.f, 1.f) * 255)); }

TEST(ColorConverterTest, MatchesTheFormulaAndOpenCv) {
  const Size size{64, 16};
  Image yuy2 = test::RandomImage(size, Image::Format::kYUY2, 3);
  // Keep to the video range so that OpenCV's rounding of the same standard is comparable.
  for (int i = 0; i < size.width * size.height * 2; ++i)
    yuy2.data.get()[i] = uint8_t(16 + yuy2.data.get()[i] % 220);
  Texture input(yuy2), output(Image::Format::kRGBA);
  ColorConverter converter;
  converter.Convert(input, output);
  EXPECT_EQ(output.size(), size);
  EXPECT_EQ(output.internal_format(), Image::Format::kRGBA);
  const Image rgba = output.Download();

  cv::Mat packed(size.height, size.width, CV_8UC2, yuy2.data.get()), reference;
  cv::cvtColor(packed, reference, cv::COLOR_YUV2RGB_YUY2);
  const uint8_t* in = yuy2.data.get();
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      // Byte offset of the pair's first pixel, at two bytes per pixel: x = 5 in row 0 gives 8, so
      // U is at 9 and V at 11.
      const int even = (y * size.width + x - x % 2) * 2;
      const float Y = 1.1643f * (in[(y * size.width + x) * 2] / 255.f - 0.0625f);
      const float u = in[even + 1] / 255.f - 0.5f, v = in[even + 3] / 255.f - 0.5f;
      const uint8_t expected[3] = {ToByte(Y + 1.5958f * v), ToByte(Y - 0.39173f * u - 0.81290f * v),
                                   ToByte(Y + 2.017f * u)};
      const uint8_t* got = rgba.data.get() + (y * size.width + x) * 4;
      const uint8_t* cv_pixel = reference.ptr<uint8_t>(y) + x * 3;
      for (int c = 0; c < 3; ++c) {
        // Must lie within one of the shader's own formula and within three of OpenCV, whose
        // rounding differs.
        ASSERT_NEAR(got[c], expected[c], 1) << x << "," << y << " " << c;
        ASSERT_NEAR(got[c], cv_pixel[c], 3) << x << "," << y << " " << c;
      }
      ASSERT_EQ(got[3], 255);
    }
}

TEST(ColorConverterTest, BlackWhiteAndOffset) {
  Image yuy2(Size{4, 1}, Image::Format::kYUY2);
  // Two pixel pairs with neutral chroma 128: luma 16 must come out black in pixel 0, and luma 235
  // white in pixel 2, at bytes 8 to 10.
  const uint8_t values[8] = {16, 128, 16, 128, 235, 128, 235, 128};
  std::copy(values, values + 8, yuy2.data.get());
  Texture input(yuy2), output(Image::Format::kRGBA);
  ColorConverter converter;
  converter.Convert(input, output);
  Image rgba = output.Download();
  for (int c = 0; c < 3; ++c) {
    EXPECT_LE(rgba.data.get()[c], 3);
    EXPECT_GE(rgba.data.get()[8 + c], 252);
  }
  // Since 16/255 is about 0.0627, the luma cancels the 0.0625 and leaves the offset: 1.1643 * 0.1
  // * 255 is about 29.7 in each channel.
  converter.SetParams(1.0f, 0.1f);
  converter.Convert(input, output);
  rgba = output.Download();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgba.data.get()[c], 1.1643 * 0.1 * 255, 1.5);
}

// A sigma of 0, which the panel's spin boxes allow, is the Gaussian's limit: spatial 0 keeps only
// the centre, range 0 only the neighbours of the centre's own intensity.
TEST(BilateralFilterTest, MatchesCpuFormulaWithClampedEdgesAndItsLimitsAtSigmaZero) {
  const Size size{24, 17};
  Image image = test::RandomImage(size, Image::Format::kRGBA, 9);
  // Every third texel repeats its left neighbour, so that range 0 has matches to average.
  for (int i = 1; i < size.width * size.height; i += 3)
    std::copy_n(image.data.get() + 4 * (i - 1), 4, image.data.get() + 4 * i);
  Texture input(image), output(Image::Format::kRGBA);
  BilateralFilter filter;
  // Clamps coordinates as the shader does, so reads outside the image repeat its edge, and scales
  // the byte to [0, 1].
  const auto at = [&](int x, int y, int c) {
    x = std::clamp(x, 0, size.width - 1), y = std::clamp(y, 0, size.height - 1);
    return image.data.get()[(y * size.width + x) * 4 + c] / 255.0;
  };
  // Computed in float like the shader, so equal texels give a difference of exactly 0.
  const auto intensity = [&](int x, int y) {
    return 0.2126f * float(at(x, y, 0)) + 0.7152f * float(at(x, y, 1)) +
           0.0722f * float(at(x, y, 2));
  };
  // At sigma 0, only an exactly zero square weighs 1; this is the limit the filter reaches by
  // raising sigma to 1e-15.
  const auto falloff = [](double square, double sigma) {
    return sigma > 0 ? std::exp(-square / (2 * sigma * sigma)) : square == 0 ? 1.0 : 0.0;
  };
  for (const auto& [sigma_d, sigma_r] :
       {std::pair{1.5f, 0.2f}, {0.0f, 0.2f}, {1.5f, 0.0f}, {0.0f, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << "sigma spatial " << sigma_d << ", range " << sigma_r);
    filter.sigma_d = sigma_d;
    filter.sigma_r = sigma_r;
    filter.Filter(input, output);
    const Image result = output.Download();
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        double sum[4] = {0, 0, 0, 0}, weights = 0;
        for (int j = -5; j <= 5; ++j)
          for (int i = -5; i <= 5; ++i) {
            const float d = intensity(x, y) - intensity(x + i, y + j);
            const double w = falloff(i * i + j * j, sigma_d) * falloff(d * d, sigma_r);
            for (int c = 0; c < 4; ++c) sum[c] += w * at(x + i, y + j, c);
            weights += w;
          }
        for (int c = 0; c < 4; ++c)
          ASSERT_NEAR(result.data.get()[(y * size.width + x) * 4 + c], sum[c] / weights * 255, 1.0)
              << x << "," << y;
      }
  }
}

TEST(BilateralFilterTest, UniformStaysAndEdgeStaysSharp) {
  Image image(Size{20, 8}, Image::Format::kRGBA);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 20; ++x)
      for (int c = 0; c < 4; ++c) image.data.get()[(y * 20 + x) * 4 + c] = x < 10 ? 0 : 255;
  Texture input(image), output(Image::Format::kRGBA);
  BilateralFilter filter;
  // With the filter's default sigmas, the two flat halves average to themselves and the step at
  // column 10 must not blur: every byte comes back exactly.
  filter.Filter(input, output);
  const Image result = output.Download();
  for (int i = 0; i < 20 * 8 * 4; ++i) ASSERT_EQ(result.data.get()[i], image.data.get()[i]) << i;
}

TEST(TextureScaleTest, FillCropsAndFitKeepsTheBars) {
  Image source(Size{4, 3}, Image::Format::kRGBA);
  // Red is 20 times the source row and green 50 times the column; nearest interpolation makes each
  // target pixel copy a single texel.
  for (int i = 0; i < 12; ++i) {
    uint8_t* p = source.data.get() + 4 * i;
    p[0] = uint8_t(20 * (i / 4)), p[1] = uint8_t(50 * (i % 4)), p[2] = 0, p[3] = 255;
  }
  Texture small(source);
  small.SetInterpolation(Texture::Nearest);
  Image grey(Size{16, 9}, Image::Format::kRGBA);
  std::fill(grey.data.get(), grey.data.get() + 16 * 9 * 4, uint8_t(99));
  TextureScale scale;

  Texture target(grey);
  scale.Scale(small, target, TextureDraw::kFill);
  EXPECT_EQ(target.size(), (Size{16, 9}));
  Image result = target.Download();
  // Drawn 16 x 12 at y = -1: rows 0..8 map to source rows (y + 1) / 4.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint8_t* p = result.data.get() + (y * 16 + x) * 4;
      // Row 2 maps to source row 0 and row 3 to row 1; at width 16, each source column covers four
      // target columns.
      ASSERT_EQ(p[0], 20 * ((y + 1) / 4)) << x << "," << y;
      ASSERT_EQ(p[1], 50 * (x / 4)) << x << "," << y;
    }

  // Resets the target to grey so the bars left by the fit pass can be told apart.
  target.Assign(grey);
  scale.Scale(small, target, TextureDraw::kFit);
  result = target.Download();
  // Drawn 12 x 9 at x = 2: columns 0, 1, 14, 15 keep their grey.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint8_t* p = result.data.get() + (y * 16 + x) * 4;
      if (x < 2 || x >= 14) {
        ASSERT_EQ(p[0], 99) << x << "," << y;
      } else {
        // Scale 3 on both axes: column 5 reads source column (5 - 2) / 3 = 1, giving green 50.
        ASSERT_EQ(p[1], 50 * ((x - 2) / 3)) << x << "," << y;
        ASSERT_EQ(p[0], 20 * (y / 3)) << x << "," << y;
      }
    }
}

}  // namespace
}  // namespace vantisol
