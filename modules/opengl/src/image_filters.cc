/*
 * Runs three GPU passes that render one texture into another through an offscreen framebuffer:
 * YUY2 to RGB conversion, bilateral smoothing and scaling. The converter and the filter share
 * DrawFullScreen, which sizes the output to the input, attaches it to the class's framebuffer and
 * draws a quad with the class's shader. The scaler attaches its target and hands the drawing to
 * draw_. Each class makes its framebuffer in the constructor and deletes it in the destructor, so
 * a GL context must be current for both, and every pass rebinds the default framebuffer when done.
 */
#include "opengl/image_filters.h"

#include <glbinding/gl/gl.h>

#include <algorithm>

using namespace gl;

namespace vantisol {

namespace {

// Each input texel holds one YUY2 pixel: red is its luma, and green is U on even columns and V on
// odd ones, so both pixels of a pair read U at the even column and V at the next (column 5 reads
// columns 4 and 5). With the video-range BT.601 coefficients, luma 235 gives 1.1643 * (0.9216 -
// 0.0625) = 1.0, and luma 16 gives about 0.
const char kConversionShader[] = R"(#version 430
uniform sampler2D input_texture;
uniform float y_scale;
uniform float y_offset;
out vec4 color;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  int even = p.x - p.x % 2;
  float y = texelFetch(input_texture, p, 0).r;
  float u = texelFetch(input_texture, ivec2(even, p.y), 0).g - 0.5;
  float v = texelFetch(input_texture, ivec2(even + 1, p.y), 0).g - 0.5;
  y = 1.1643 * (y * y_scale + y_offset - 0.0625);
  color = vec4(y + 1.5958 * v, y - 0.39173 * u - 0.81290 * v, y + 2.017 * u, 1.0);
}
)";

// Weights an 11 x 11 window by a spatial Gaussian on the offset and a range Gaussian on the luma
// difference, then divides by the summed weights; the centre always weighs 1, so that sum is never
// 0.
const char kBilateralShader[] = R"(#version 430
uniform sampler2D input_texture;
uniform float sigma_d;
uniform float sigma_r;
out vec4 color;
const int kRadius = 5;
float Intensity(vec4 c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 last = textureSize(input_texture, 0) - 1;
  vec4 centre = texelFetch(input_texture, p, 0);
  float centre_intensity = Intensity(centre);
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  for (int j = -kRadius; j <= kRadius; ++j) {
    for (int i = -kRadius; i <= kRadius; ++i) {
      // Neighbours outside the image repeat the edge.
      vec4 n = texelFetch(input_texture, clamp(p + ivec2(i, j), ivec2(0), last), 0);
      // The centre matches itself exactly, however its intensity was rounded apart.
      float d = i == 0 && j == 0 ? 0.0 : centre_intensity - Intensity(n);
      float w = exp(-float(i * i + j * j) / (2.0 * sigma_d * sigma_d)
                    - d * d / (2.0 * sigma_r * sigma_r));
      sum += w * n;
      weights += w;
    }
  }
  color = sum / weights;
}
)";

// Output and input must be different textures, since OpenGL leaves sampling a texture that is
// being rendered to undefined. The inner scope ends the shader and texture bindings before the
// framebuffer is unbound.
void DrawFullScreen(GLuint framebuffer, Shader& shader, const ScreenQuad& quad,
                    const Texture& input, Texture& output) {
  output.Resize(input.size());
  ViewportGuard viewport(input.size());
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output.id(), 0);
  {
    const auto in_use = shader.ScopedEnable();
    auto bound = input.ScopedBind(shader.GetTextureUnit("input_texture"));
    quad.Draw(glGetAttribLocation(shader.program(), "position_in"));
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

ColorConverter::ColorConverter()
    : shader_(kConversionShader, kPassThroughVertexShader, std::string()) {
  glGenFramebuffers(1, &framebuffer_);
}

ColorConverter::~ColorConverter() { glDeleteFramebuffers(1, &framebuffer_); }

void ColorConverter::SetParams(float y_scale, float y_offset) {
  y_scale_ = y_scale;
  y_offset_ = y_offset;
}

// The uniforms are set on every call, so SetParams takes effect at the next Convert.
void ColorConverter::Convert(const Texture& input, Texture& output) {
  shader_.SetUniform("y_scale", y_scale_);
  shader_.SetUniform("y_offset", y_offset_);
  DrawFullScreen(framebuffer_, shader_, quad_, input, output);
}

BilateralFilter::BilateralFilter()
    : shader_(kBilateralShader, kPassThroughVertexShader, std::string()) {
  glGenFramebuffers(1, &framebuffer_);
}

BilateralFilter::~BilateralFilter() { glDeleteFramebuffers(1, &framebuffer_); }

void BilateralFilter::Filter(const Texture& input, Texture& output) {
  // A sigma of 0 means the Gaussian's limit, where only an exact match counts; divided by, it would
  // make the centre's weight 0/0 and every pixel NaN. This one gives the limit exactly: any other
  // distance in the window, or intensity of 8-bit colours, weighs exp(-1e15) or less, which is 0.
  constexpr float kLimit = 1e-15f;
  shader_.SetUniform("sigma_d", std::max(sigma_d, kLimit));
  shader_.SetUniform("sigma_r", std::max(sigma_r, kLimit));
  DrawFullScreen(framebuffer_, shader_, quad_, input, output);
}

TextureScale::TextureScale() { glGenFramebuffers(1, &framebuffer_); }

TextureScale::~TextureScale() { glDeleteFramebuffers(1, &framebuffer_); }

// Unlike the other passes, the target keeps its size and is not cleared, so pixels the draw does
// not cover keep their earlier contents.
void TextureScale::Scale(const Texture& source, Texture& target, int fit_mode) {
  ViewportGuard viewport(target.size());
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.id(), 0);
  draw_.Draw(source, target.size(), fit_mode, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace vantisol
