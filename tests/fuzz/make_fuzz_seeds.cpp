// Writes the seed corpora of the format fuzz targets into DIR/<family>/: small volumes written by
// ITK itself in every type the fixture knows, 4D and colour images, a DICOM series file, and the
// crafted files of the refusal tests. Each seed starts with the byte that picks the file name's
// ending (see fuzz_imageformat.cpp), so no binary seed needs to live in the repository.
//
//   make_fuzz_seeds DIR
#include "tests/support/craftedfiles.h"
#include "tests/support/imagefixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string root;
std::string scratch;

bool writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int failures = 0;

void seed(const char *family, const std::string &name, unsigned char ending, const std::string &bytes)
{
    const std::string dir = root + "/" + family;
    ::mkdir(dir.c_str(), 0755);
    if (bytes.empty() || !writeFile(dir + "/" + name, std::string(1, char(ending)) + bytes)) {
        std::cerr << "make_fuzz_seeds: cannot write " << family << "/" << name << std::endl;
        ++failures;
    }
}

// A volume written by ITK under a scratch name with the given ending, as a seed.
void written(const char *family, const std::string &name, unsigned char ending, const char *suffix,
             const FixtureVolume &volume, FixtureType type, int kind = 0)
{
    const std::string path = scratch + "/seed" + suffix;
    const std::string problem = kind == 1   ? write4DFixture(path, volume, 2)
                                : kind == 2 ? writeRgbFixture(path, volume)
                                            : writeImageFixture(path, volume, type);
    if (!problem.empty()) {
        std::cerr << "make_fuzz_seeds: " << name << ": " << problem << std::endl;
        ++failures;
        return;
    }
    seed(family, name, ending, readFile(path));
    std::remove(path.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_seeds DIR" << std::endl;
        return 2;
    }
    root = argv[1];
    ::mkdir(root.c_str(), 0755);
    scratch = root + "/.scratch";
    ::mkdir(scratch.c_str(), 0755);

    // Small volumes keep every execution short.
    FixtureVolume v = asymmetricVolume();
    FixtureVolume tiny = v;
    tiny.width = tiny.height = tiny.depth = 2;
    tiny.values.assign(8, 3.0);
    tiny.values[5] = 9.0;

    struct Family {
        const char *name;
        const char *suffixes[2];
    };
    const Family families[] = {{"nifti", {".nii", ".nii.gz"}}, {"nrrd", {".nrrd", nullptr}},
                               {"metaimage", {".mha", nullptr}}, {"tiff", {".tif", nullptr}},
                               {"vtk", {".vtk", nullptr}}};
    for (const Family &f : families) {
        for (unsigned e = 0; e < 2 && f.suffixes[e]; ++e) {
            const std::string base = std::string("itk") + f.suffixes[e];
            written(f.name, base + "-int16", e, f.suffixes[e], v, FixtureType::Int16);
            written(f.name, base + "-uint8", e, f.suffixes[e], tiny, FixtureType::UInt8);
            written(f.name, base + "-float", e, f.suffixes[e], tiny, FixtureType::Float32);
        }
    }
    written("minc", "itk.mnc-int16", 0, ".mnc", v, FixtureType::Int16);
    written("minc", "itk.mnc-float", 0, ".mnc", tiny, FixtureType::Float32);
    written("hdf5", "itk.h5-int16", 0, ".h5", v, FixtureType::Int16);
    written("hdf5", "itk.h5-float", 0, ".h5", tiny, FixtureType::Float32);
    written("nifti", "itk-4d", 0, ".nii", tiny, FixtureType::Int16, 1);
    written("nrrd", "itk-4d", 0, ".nrrd", tiny, FixtureType::Int16, 1);
    written("metaimage", "itk-4d", 0, ".mha", tiny, FixtureType::Int16, 1);
    written("nifti", "itk-rgb", 0, ".nii", tiny, FixtureType::Int16, 2);
    written("metaimage", "itk-vector", 0, ".mha", tiny, FixtureType::Int16, 2);
    written("tiff", "itk-rgb", 0, ".tif", tiny, FixtureType::Int16, 2);

    // A detached header naming the data file the target writes beside it is not possible (one
    // input, one file), so the detached forms are given as headers over LOCAL-like data.
    seed("nrrd", "nhdr-self", 1,
         "NRRD0004\ntype: short\ndimension: 3\nsizes: 2 2 2\nencoding: raw\nendian: little\ndata file: input.nhdr\n"
         "byte skip: -1\n\n" + std::string(16, '\x05'));
    seed("metaimage", "mhd-local", 1,
         craftedMetaImage("ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\nElementType = MET_USHORT\n"
                          "ElementDataFile = LOCAL\n", 16));
    seed("metaimage", "mha-pattern", 0,
         craftedMetaImage("ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\nElementType = MET_UCHAR\n"
                          "ElementDataFile = input%d.raw 1 2 1\n", 0));

    const std::string dicomDir = scratch + "/dicom";
    ::mkdir(dicomDir.c_str(), 0755);
    if (writeDicomSeries(dicomDir, {"a.dcm"}, v, "1.2.826.0.1.3680043.2.1125.99").empty())
        seed("dicom", "itk-slice", 0, readFile(dicomDir + "/a.dcm"));
    std::remove((dicomDir + "/a.dcm").c_str());
    ::rmdir(dicomDir.c_str());
    seed("dicom", "no-pixel-data", 0, dicomWithoutPixelData());

    // Our own readers' files, built byte by byte (the ending byte: 0 MGH, 2 NIfTI-2).
    CraftedMgh mgh;
    mgh.values.assign(60, 5.0);
    mgh.values[7] = 300.0;
    seed("headerimage", "mgh-int16", 0, craftedMgh(mgh));
    mgh.type = 3;
    mgh.frames = 2;
    seed("headerimage", "mgh-float-2-frames", 0, craftedMgh(mgh));
    mgh.goodRas = 0;
    mgh.type = 0;
    seed("headerimage", "mgh-uint8-no-orientation", 0, craftedMgh(mgh));
    CraftedNifti2 nifti2;
    nifti2.values.assign(60, -3.0);
    nifti2.values[11] = 40.0;
    seed("headerimage", "nifti2-sform", 2, craftedNifti2(nifti2));
    nifti2.sformCode = 0;
    nifti2.qformCode = 1;
    nifti2.quatern[2] = 1.0;
    nifti2.bigEndian = true;
    nifti2.slope = -2.0;
    seed("headerimage", "nifti2-qform-big-endian", 2, craftedNifti2(nifti2));

    // The crafted files, valid and invalid: the fuzzer starts at the edges the checks guard.
    seed("tiff", "crafted-2-pages", 0, craftedTiff({CraftedTiffPage(), CraftedTiffPage()}));
    CraftedTiffPage described;
    described.description = "Stapel";
    seed("tiff", "crafted-description", 0, craftedTiff({described}));
    CraftedTiffPage wide;
    wide.width = 6;
    seed("tiff", "crafted-geometry", 0, craftedTiff({CraftedTiffPage(), wide}));
    CraftedTiffPage few;
    few.strips = 1;
    seed("tiff", "crafted-strips", 0, craftedTiff({few}));
    seed("tiff", "crafted-pages", 0, craftedTiffPages(40));

    seed("nifti", "crafted", 0, craftedNifti(CraftedNifti()));
    CraftedNifti far;
    far.voxOffset = 4000;
    far.dataBytes = 0;
    seed("nifti", "crafted-offset", 0, craftedNifti(far));

    seed("metaimage", "crafted-ndims", 0,
         craftedMetaImage("NDims = -2147483648\nDimSize = 2 2\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n", 4));

    CraftedDicom frames;
    frames.frames = 2;
    seed("dicom", "crafted-frames", 0, craftedDicom(frames));
    CraftedDicom bytes;
    bytes.bitsAllocated = 8;
    seed("dicom", "crafted-8bit", 0, craftedDicom(bytes));
    CraftedDicom nested;
    nested.extra = dicomElement(0x0040, 0x0275, "SQ",
                                dicomItem(dicomElement(0x0008, 0x1150, "UI", "1.2.3"), 0xffffffff)
                                    + std::string("\xfe\xff\x0d\xe0\0\0\0\0\xfe\xff\xdd\xe0\0\0\0\0", 16),
                                0xffffffff);
    seed("dicom", "crafted-sequence", 0, craftedDicom(nested));
    CraftedDicom cut;
    cut.pixelBytes = 10;
    cut.pixelLength = 40;
    seed("dicom", "crafted-cut", 0, craftedDicom(cut));

    ::rmdir(scratch.c_str());
    return failures == 0 ? 0 : 1;
}
