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
