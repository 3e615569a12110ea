// The range of all the volumes of a time series, read one volume at a time through ITK.
#include "io/itkimageio.h"
#include "io/itkreader.h"
#include "io/loadmessages.h"
#include "io/reasons.h"
#include "io/tailmark.h"
#include "io/volume.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>


bool seriesRange(const std::string &path, ImageFormat format, const Volume &shown, double &lowest, double &highest,
                 std::string &reason)
{
    int32_t current = 0;
    // The reason names the volume; the caller says what it means for the picture.
    auto unreadable = [&] {
        return fail(reason, "volume " + std::to_string(current + 1) + " of " + std::to_string(shown.timePoints)
                                + " cannot be read");
    };
    try {
        itk::ImageIOBase::Pointer io = makeImageIO(format);
        if (!io)
            return fail(reason, quoted(path) + " is not read through ITK.");
        io->SetFileName(path);
        io->ReadImageInformation();
        const unsigned dimensions = io->GetNumberOfDimensions();
        if (dimensions < 4)
            return true;
        const uint64_t n = uint64_t(shown.width) * uint64_t(shown.height) * uint64_t(shown.depth);
        io->SetUseStreamedReading(true);
        const SampleType type = sampleTypeOf(io->GetComponentType());
        const uint64_t componentSize = io->GetComponentSize();
        std::vector<char> scratch;
        for (int32_t t = 0; t < shown.timePoints; ++t) {
            if (t == shown.timePoint)
                continue;
            current = t;
            itk::ImageIORegion wanted(dimensions);
            for (unsigned i = 0; i < dimensions; ++i) {
                wanted.SetIndex(i, i == 3 ? t : 0);
                wanted.SetSize(i, i < 3 ? io->GetDimensions(i) : 1);
            }
            const itk::ImageIORegion region = io->GenerateStreamableReadRegionFromRequestedRegion(wanted);
            uint64_t pixels = 1;
            for (unsigned i = 0; i < region.GetImageDimension(); ++i)
                pixels = saturatingProduct(pixels, region.GetSize(i));
            scratch.resize(saturatingProduct(pixels, componentSize));
            const TailMark mark(scratch.data(), scratch.size(), componentSize);
            io->SetIORegion(region);
            io->Read(scratch.data());
            if (mark.survived())
                return unreadable();
            double lo = 0.0, hi = 0.0;
            if (sampleRange(scratch.data(), type, pixels, lo, hi) && !(lo == 0.0 && hi == 0.0 && pixels == 0)) {
                lowest = std::min(lowest, lo);
                highest = std::max(highest, hi);
            }
            // A reader that reads the whole file at once has given every volume in one go.
            if (pixels >= saturatingProduct(n, uint64_t(shown.timePoints)))
                break;
        }
    } catch (const std::bad_alloc &) {
        return fail(reason, "too little memory to read them once more");
    } catch (...) {
        // ITK's words for a failed read of part of a file run over several lines and say less.
        return unreadable();
    }
    return true;
}

