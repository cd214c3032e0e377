#pragma once
// 4 x 4 single-precision matrices stored column by column: element 4c + r is
// row r of column c; elements 12 to 14 are the translation. Shared by the
// volume resampling of the cube templates and the 3-D views.

// result = the inverse of m by cofactors (the adjugate divided by the
// determinant); the identity when the determinant is exactly 0. result may be m.
inline void invertMatrix4x4(float result[16], const float m[16])
{
    auto at = [m](int r, int c) { return m[4 * c + r]; };
    // Determinant of the 3 x 3 minor left when row r and column c are removed.
    auto minor = [&](int r, int c) {
        int rows[3], cols[3];
        for (int i = 0, k = 0; i < 4; ++i)
            if (i != r)
                rows[k++] = i;
        for (int i = 0, k = 0; i < 4; ++i)
            if (i != c)
                cols[k++] = i;
        auto e = [&](int i, int j) { return at(rows[i], cols[j]); };
        return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
               e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
    };
    float cofactor[4][4];  // [row][column]
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            cofactor[r][c] = ((r + c) % 2 ? -1.0f : 1.0f) * minor(r, c);
    float det = 0;
    for (int c = 0; c < 4; ++c)
        det += at(0, c) * cofactor[0][c];
    if (det == 0.0f) {
        for (int i = 0; i < 16; ++i)
            result[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        return;
    }
    // The inverse's row r, column c is the cofactor of row c, column r.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            result[4 * c + r] = cofactor[c][r] / det;
}

// result = a x b: column j of the result is the sum over k of column k of a
// times b[j][k]. result may be a or b.
inline void matrixMultiply4x4(float result[16], const float a[16], const float b[16])
{
    float out[16];
    for (int j = 0; j < 4; ++j)
        for (int r = 0; r < 4; ++r) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[4 * k + r] * b[4 * j + k];
            out[4 * j + r] = s;
        }
    for (int i = 0; i < 16; ++i)
        result[i] = out[i];
}

// result = R x m, R the right-handed rotation by angle (radians) about the axis
// (x, y, z) made unit length; an axis of length 0 leaves R's axis terms 0.
// result may be m.
inline void matrix4Rotate(float result[16], const float m[16], float x, float y, float z, float angle)
{
    const float len = __builtin_sqrtf(x * x + y * y + z * z);
    if (len > 0) {
        x /= len;
        y /= len;
        z /= len;
    }
    const float c = __builtin_cosf(angle), s = __builtin_sinf(angle), t = 1 - c;
    const float r[16] = {t * x * x + c,     t * x * y + s * z, t * x * z - s * y, 0,
                         t * x * y - s * z, t * y * y + c,     t * y * z + s * x, 0,
                         t * x * z + s * y, t * y * z - s * x, t * z * z + c,     0,
                         0,                 0,                 0,                 1};
    matrixMultiply4x4(result, r, m);
}

// The identity.
inline void identityMatrix4x4(float result[16])
{
    for (int i = 0; i < 16; ++i)
        result[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}
