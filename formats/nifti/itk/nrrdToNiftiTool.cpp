// kd-nrrd-to-nifti SOURCE TARGET: reads the NRRD volume SOURCE through ITK as
// a 3-D float volume and writes it as the NIfTI volume TARGET (compressed
// when its name ends in ".gz"). Exit status 0 when written; 1 with ITK's
// description of the failure on standard error; 2 for a wrong call.
#include <cstdio>
#include <exception>

#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkNiftiImageIOFactory.h>
#include <itkNrrdImageIOFactory.h>
#include <itkObjectFactoryBase.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: kd-nrrd-to-nifti SOURCE.nrrd TARGET.nii.gz\n", stderr);
        return 2;
    }
    using Volume = itk::Image<float, 3>;
    try {
        itk::ObjectFactoryBase::RegisterFactory(itk::NrrdImageIOFactory::New());
        itk::ObjectFactoryBase::RegisterFactory(itk::NiftiImageIOFactory::New());
        auto reader = itk::ImageFileReader<Volume>::New();
        reader->SetFileName(argv[1]);
        auto writer = itk::ImageFileWriter<Volume>::New();
        writer->SetFileName(argv[2]);
        writer->SetInput(reader->GetOutput());
        writer->Update();
    } catch (const itk::ExceptionObject& e) {
        std::fputs(e.GetDescription(), stderr);
        return 1;
    } catch (const std::exception& e) {
        std::fputs(e.what(), stderr);
        return 1;
    }
    return 0;
}
