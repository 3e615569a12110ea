// The patient frame of the files read through ITK.
#include "io/itkpatientframe.h"

#include "io/fileaccess.h"
#include "io/volume.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// TIFF and VTK legacy files place their voxels in no patient.
bool hasPatientFrame(ImageFormat format)
{
    return format != ImageFormat::Tiff && format != ImageFormat::Vtk && format != ImageFormat::None;
}

} // namespace

void takePatientFrame(const itk::ImageIOBase &io, ImageFormat format, Volume &volume)
{
    // Cleared first, so that the early returns below leave no frame of an earlier load.
    volume.forgetPatientFrame();
    if (!hasPatientFrame(format))
        return;
    const unsigned dimensions = std::min(3u, io.GetNumberOfDimensions());
    double d[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (unsigned c = 0; c < dimensions; ++c) {
        const std::vector<double> axis = io.GetDirection(c);
        // Column c holds image axis c, row r its patient component; what a short axis lacks comes
        // from the identity.
        for (unsigned r = 0; r < 3; ++r)
            d[r][c] = r < axis.size() ? axis[r] : (r == c ? 1.0 : 0.0);
    }
    // The cross product of the first two columns: (1,0,0) and (0,1,0) give (0,0,1). Parallel axes
    // give a zero column, refused below.
    if (dimensions == 2) {
        d[0][2] = d[1][0] * d[2][1] - d[2][0] * d[1][1];
        d[1][2] = d[2][0] * d[0][1] - d[0][0] * d[2][1];
        d[2][2] = d[0][0] * d[1][1] - d[1][0] * d[0][1];
    }
    for (int c = 0; c < 3; ++c) {
        const double length = std::sqrt(d[0][c] * d[0][c] + d[1][c] * d[1][c] + d[2][c] * d[2][c]);
        if (!std::isfinite(length) || length < 1e-6)
            return;
        // Only the direction is kept, the length divided out: (0,3,4) becomes (0,0.6,0.8).
        for (int r = 0; r < 3; ++r)
            volume.direction[r][c] = d[r][c] / length;
    }
    for (unsigned i = 0; i < 3; ++i) {
        // An origin that is absent or not finite counts as 0 and does not cost the volume its
        // frame.
        const double o = i < io.GetNumberOfDimensions() ? io.GetOrigin(i) : 0.0;
        volume.origin[i] = std::isfinite(o) ? o : 0.0;
    }
    // Set last, once all three columns have passed.
    volume.patientFrame = true;
}


bool startsWithPreamble(const std::string &path)
{
    const int fd = openRegularFile(path, nullptr);
    if (fd < 0)
        return false;
    char head[132];
    // A file shorter than 132 bytes gives a short read and so counts as having no preamble.
    const bool whole = ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head);
    ::close(fd);
    return whole && hasDicomPreamble(head, sizeof head);
}

