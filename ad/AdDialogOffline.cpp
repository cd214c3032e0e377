#include "ad/AdDialogOffline.h"

AdDialogOffline::~AdDialogOffline() = default;
