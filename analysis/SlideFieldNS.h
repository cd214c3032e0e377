#pragma once
// A window file's plain text field turned into a slide-text-edit field for
// whole numbers in a range, stepping by step per slide step.
class QLineEdit;
class SlideTextEditNS;

// Puts the slide field in the place, name and text of the plain field (which
// goes); none without a field.
SlideTextEditNS* integerSlideFieldInPlaceOf(QLineEdit* field, double low, double high, double step);
