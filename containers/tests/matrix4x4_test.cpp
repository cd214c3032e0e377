#include "containers/matrix4x4.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace {

void expectMatrix(const float* got, const float* want, float tol = 1e-6f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

TEST(Matrix4x4, ProductAppliesTheRightFactorFirst)
{
    // T translates by (1, 2, 3), S scales by (2, 3, 4); T x S scales first.
    const float T[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    const float S[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    float TS[16], ST[16];
    matrixMultiply4x4(TS, T, S);
    matrixMultiply4x4(ST, S, T);
    const float wantTS[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    const float wantST[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 6, 12, 1};
    expectMatrix(TS, wantTS);
    expectMatrix(ST, wantST);
    // The result may be one of the factors.
    float a[16];
    std::copy(T, T + 16, a);
    matrixMultiply4x4(a, a, S);
    expectMatrix(a, wantTS);
}

TEST(Matrix4x4, RotationIsRightHandedAboutTheUnitAxis)
{
    float I[16], R[16];
    identityMatrix4x4(I);
    const float quarter = float(std::numbers::pi / 2);
    // About z (given as length 2): x goes to y, y to -x.
    matrix4Rotate(R, I, 0, 0, 2, quarter);
    const float wantZ[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatrix(R, wantZ);
    // About x: y goes to z.
    matrix4Rotate(R, I, 1, 0, 0, quarter);
    const float wantX[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    expectMatrix(R, wantX);
    // R is applied after m: rotating a translation turns the translation.
    const float T[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1};
    matrix4Rotate(R, T, 0, 0, 1, quarter);
    EXPECT_NEAR(R[12], 0, 1e-6f);
    EXPECT_NEAR(R[13], 1, 1e-6f);
    // About an oblique axis and back again: the identity.
    float back[16];
    matrix4Rotate(R, I, 1, 2, 3, 0.7f);
    matrix4Rotate(back, R, 1, 2, 3, -0.7f);
    expectMatrix(back, I, 1e-5f);
    // An axis of length 0: only the cosine terms are left.
    matrix4Rotate(R, I, 0, 0, 0, quarter);
    const float degenerate[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    expectMatrix(R, degenerate);
}

} // namespace
