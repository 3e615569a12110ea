#include <GL/glew.h>

#include "render/glwidget.h"

void GLWidget::writeScreenshot()
{
}
