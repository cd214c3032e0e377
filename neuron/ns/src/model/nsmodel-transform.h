#pragma once
// Dragging the selected vertices of a model, or its selected spines, in the
// 2-D views: a translation or a rotation about the axis perpendicular to the
// view through their centre. Every step is applied to the start positions, so
// errors do not accumulate; the end commits the change or restores the start.
#include "neuron/ns/src/model/nsmodel-spines.h"

typedef NsMatrix44f* (*NsTransformRotationFunc)(NsMatrix44f* m, nsfloat angle);

enum { NS_TRANSFORM_AXIS_Z = 0, NS_TRANSFORM_AXIS_X = 1, NS_TRANSFORM_AXIS_Y = 2 };

// What a drag of either record keeps besides its items: their centre and
// extents, the rotation axis and its matrix function, the last point and the
// angle swept so far.
struct NsTransformDrag {
    NsVector4f center;
    nsuint32 axis;
    NsTransformRotationFunc rotation;
    NsVector4f last_point;
    nsfloat angle;
    nsfloat extents[3];
    nsint32 has_last_point;
    nsint32 active;
};

struct NsModelTransform : NsTransformDrag {
    NsList vertices;
    NsByteArray lines;  // per vertex: start and current position (4 floats each)
};

// One entry per selected spine.
struct NsSpinesTransformEntry {
    NsVector4f start_center, center;
    NsVector4f start_attach, attach;
    NsAABBox3d bounds;
};

struct NsSpinesTransform : NsTransformDrag {
    NsList spines;
    NsByteArray entries;
};

void ns_model_transform_construct(NsModelTransform* xfrm);
void ns_model_transform_destruct(NsModelTransform* xfrm);
nserror ns_model_transform_init(NsModelTransform* xfrm, NsModel* model);
nserror ns_model_transform_begin_translate(NsModelTransform* xfrm, NsModel* model);
void ns_model_transform_translate(NsModelTransform* xfrm, const NsVector3f* offset);
nserror ns_model_transform_begin_rotate(NsModelTransform* xfrm, NsModel* model, nsuint32 axis);
void ns_model_transform_rotate(NsModelTransform* xfrm, const NsPoint3f* point);
// touched: an NsList of nsuint64 automatic iteration numbers of the trees changed.
nserror ns_model_transform_end(NsModelTransform* xfrm, nsboolean commit, NsList* touched);
nserror ns_model_transform_end_translate(NsModelTransform* xfrm, nsboolean commit, NsList* touched);
nserror ns_model_transform_end_rotate(NsModelTransform* xfrm, nsboolean commit, NsList* touched);
nssize ns_model_transform_size(const NsModelTransform* xfrm);
void ns_model_transform_center(const NsModelTransform* xfrm, NsPoint3f* point);
void ns_model_transform_extents(const NsModelTransform* xfrm, NsVector3f* extents);

void ns_spines_transform_construct(NsSpinesTransform* xfrm);
void ns_spines_transform_destruct(NsSpinesTransform* xfrm);
nserror ns_spines_transform_init(NsSpinesTransform* xfrm, NsModel* model);
nserror ns_spines_transform_begin_translate(NsSpinesTransform* xfrm, NsModel* model);
void ns_spines_transform_translate(NsSpinesTransform* xfrm, const NsVector3f* offset);
nserror ns_spines_transform_begin_rotate(NsSpinesTransform* xfrm, NsModel* model, nsuint32 axis);
void ns_spines_transform_rotate(NsSpinesTransform* xfrm, const NsPoint3f* point);
void ns_spines_transform_end(NsSpinesTransform* xfrm, nsboolean commit);
void ns_spines_transform_end_translate(NsSpinesTransform* xfrm, nsboolean commit);
void ns_spines_transform_end_rotate(NsSpinesTransform* xfrm, nsboolean commit);
nssize ns_spines_transform_size(const NsSpinesTransform* xfrm);
void ns_spines_transform_center(const NsSpinesTransform* xfrm, NsPoint3f* point);
void ns_spines_transform_extents(const NsSpinesTransform* xfrm, NsVector3f* extents);
