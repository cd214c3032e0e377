#pragma once
// An ITK image over the voxels of a cube, read in place (no copy): x fastest,
// unit spacing, origin 0. For the benches that time ITK's filters beside ours.
#include <itkImage.h>
#include <itkImportImageFilter.h>

#include "containers/cubeT.h"

template <class T>
typename itk::Image<T, 3>::Pointer itkImageOver(cubeT<T>& cube)
{
    using Import = itk::ImportImageFilter<T, 3>;
    typename Import::Pointer import = Import::New();
    typename Import::SizeType size;
    size[0] = itk::SizeValueType(cube.w_), size[1] = itk::SizeValueType(cube.h_);
    size[2] = itk::SizeValueType(cube.d_);
    typename Import::IndexType start;
    start.Fill(0);
    typename Import::RegionType region;
    region.SetIndex(start);
    region.SetSize(size);
    import->SetRegion(region);
    const double origin[3] = {0, 0, 0}, spacing[3] = {1, 1, 1};
    import->SetOrigin(origin);
    import->SetSpacing(spacing);
    import->SetImportPointer(cube.data(), itk::SizeValueType(cube.count()), false);
    import->Update();
    typename itk::Image<T, 3>::Pointer image = import->GetOutput();
    image->DisconnectPipeline();
    return image;
}
