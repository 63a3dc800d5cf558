#pragma once

#include <QIcon>

namespace vantisol {

// Registers the interface's pictures, icons and font (":/..." paths); call once before building
// a form. Later calls do nothing.
void RegisterWidgetResources();

// The program's icon, in each of the sizes it is drawn at.
QIcon ProgramIcon();

}  // namespace vantisol
