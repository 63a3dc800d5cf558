#include "opengl/opengl.h"

#include <glbinding/Binding.h>
#include <glbinding/FunctionCall.h>
#include <glbinding/callbacks.h>
#include <glbinding/gl/gl.h>

#include <sstream>

#include "utils/logging.h"
#include "utils/utils.h"

using namespace gl;

namespace vantisol {

namespace {

// The one binding of every context. GLX hands out entry points that hold for any context, so one
// set serves them all; a binding per context added a slot to each of glbinding's functions for
// every context ever made (two more with each window a pipeline reset builds), and glbinding 2
// cannot give a slot back without dropping a neighbour's.
constexpr glbinding::ContextHandle kProgramBinding = 1;

}  // namespace

void InitializeOpenGl(bool debug) {
  // The first call resolves the entry points, with its context current; later ones find them.
  glbinding::Binding::initialize(kProgramBinding, true, true);
  // Every thread that draws selects the binding for itself.
  glbinding::Binding::useContext(kProgramBinding);
  if (!debug) return;
  glbinding::setCallbackMaskExcept(glbinding::CallbackMask::After, {"glGetError"});
  glbinding::setAfterCallback([](const glbinding::FunctionCall& call) {
    const std::string text = EscapeLineBreaks(call.toString());
    LOG(INFO) << "Executing OpenGL function '" << text << "'";
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
      std::ostringstream value;
      value << std::hex << error;
      LOG(WARNING) << "OpenGL error: " << text << " -> " << value.str();
    }
  });
}

}  // namespace vantisol
